#include "profile/profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "profile/profile_encoding.h"
#include "core/app_error.h"

namespace {

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd = -1) : fd_(fd) {}
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    ~TFileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a late write error can show up here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// A temporary file that is removed again unless it was renamed into place.
class TTemporaryFile {
public:
    // `pattern` ends in "XXXXXX"; the file is made with mode 0600.
    explicit TTemporaryFile(std::string pattern)
        : path_(std::move(pattern)), file_(::mkostemp(path_.data(), O_CLOEXEC)) {
        if (file_.get() < 0) path_.clear();
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;
    ~TTemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return file_.get(); }
    bool close() { return file_.close(); }
    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;  // made before the file: mkostemp fills in its last six characters
    TFileDescriptor file_;
};

[[noreturn]] void failCreate(const std::string& path, int error) {
    throw TAppError("Unable to create file \"" + path + "\": " + std::strerror(error));
}

[[noreturn]] void failOpen(const std::string& path, int error) {
    throw TAppError("Unable to open file \"" + path + "\": " + std::strerror(error));
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save really replaces: symbolic links followed to their end, which need not exist yet.
std::string saveTarget(const std::string& path) {
    std::string target = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return target;
        }
        if (hops == 40) failCreate(path, ELOOP);
        std::array<char, PATH_MAX> link{};
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0) failCreate(path, errno);
        const std::string pointsTo(link.data(), static_cast<std::size_t>(length));
        target = pointsTo.starts_with('/') ? pointsTo : folderOf(target) + "/" + pointsTo;
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool flockWithoutWaiting(int fd, int operation) {
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

void writeProfileFile(const std::string& path, const std::string& editorText, TFileForm form) {
    const std::string bytes = encodeProfileBytes(editorText, form);
    const std::string target = saveTarget(path);

    // The old file stays open and locked until the new one has taken its place, so a program
    // that respects the lock never sees a half-written profile. Opening it for writing also
    // keeps the rule that a file the user may not write is not replaced.
    TFileDescriptor existing(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat existingInfo {};
    if (existing.get() >= 0) {
        if (!flockWithoutWaiting(existing.get(), LOCK_EX) || ::fstat(existing.get(), &existingInfo) != 0) {
            failCreate(path, errno);
        }
    } else if (errno != ENOENT) {
        failCreate(path, errno);
    }

    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    TTemporaryFile temporary(folderOf(target) + "/." + base + ".XXXXXX");
    if (temporary.fd() < 0) {
        failCreate(path, errno);
    }
    flockWithoutWaiting(temporary.fd(), LOCK_EX);
    // A new file is readable by its owner only (it holds a private key); mkostemp made it 0600.
    if (existing.get() >= 0) {
        if (existingInfo.st_uid != ::geteuid() || existingInfo.st_gid != ::getegid()) {
            // Only possible with the right to do so; otherwise the file becomes the saver's.
            [[maybe_unused]] const int ignored = ::fchown(temporary.fd(), existingInfo.st_uid, existingInfo.st_gid);
        }
        if (::fchmod(temporary.fd(), existingInfo.st_mode & 07777) != 0) {
            failCreate(path, errno);
        }
    }

    if (!writeAll(temporary.fd(), bytes) || ::fsync(temporary.fd()) != 0 || !temporary.close()) {
        throw TAppError("Stream write error");
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        failCreate(path, errno);
    }
    temporary.keep();
    TFileDescriptor folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());  // the rename itself reaches the disk; a failure here loses nothing
    }
}

TLoadedProfile readProfileFile(const std::string& path) {
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || !flockWithoutWaiting(file.get(), LOCK_SH)) {
        failOpen(path, errno);
    }
    std::string bytes;
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));  // a file that grows meanwhile still reads whole
    }
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            failOpen(path, errno);
        }
        if (got == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }

    return decodeProfileBytes(std::move(bytes));
}

void saveEditorToFile(TMainView& view, TEditor editor, const std::string& proposedName) {
    const std::optional<std::string> path = view.chooseSaveFile(proposedName);
    if (!path) {
        return;
    }
    writeProfileFile(*path, view.editorText(editor), view.editorFileForm(editor));
}

void loadFileIntoEditor(TMainView& view, TEditor editor, const std::string& path) {
    TLoadedProfile loaded = readProfileFile(path);
    view.setEditorText(editor, loaded.text);
    view.setEditorFileForm(editor, loaded.form);
}
