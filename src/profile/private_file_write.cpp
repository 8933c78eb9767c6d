#include "profile/private_file_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "profile/file_descriptor.h"

namespace {

[[noreturn]] void failCreate(const std::string& path, const std::string& reason) {
    throw TAppError(formatText(tr("Unable to create file \"{1}\": {2}"), path, reason));
}

[[noreturn]] void failCreate(const std::string& path, int error) { failCreate(path, std::strerror(error)); }

[[noreturn]] void failWrite() { throw TAppError(tr("Stream write error")); }

std::string folderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string nameOf(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

// Open for syncing the rename to disk when the folder may be read; otherwise only as a place.
TFileDescriptor openFolder(const std::string& folder) {
    TFileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES) {
        fd = TFileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return fd;
}

std::string procPath(const TFileDescriptor& file) { return "/proc/self/fd/" + std::to_string(file.get()); }

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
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

bool lockWithoutWaiting(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// A temporary file in the target's folder, made 0600 and removed again unless renamed into place.
class TTemporaryFile {
public:
    TTemporaryFile(int folder, const std::string& targetName) : folder_(folder) {
        // Room for ".", the dot before the suffix and the suffix within the longest file name.
        const std::string stem = "." + targetName.substr(0, NAME_MAX - 8) + ".";
        std::random_device random;
        constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = stem;
            for (int i = 0; i < 6; ++i) name_ += letters[random() % letters.size()];
            // O_EXCL: never an existing file and never through a link.
            file_ = TFileDescriptor(
                ::openat(folder, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
            error_ = errno;
            if (file_.valid() || error_ != EEXIST) break;
        }
        if (!file_.valid()) name_.clear();
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;
    ~TTemporaryFile() {
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }

    bool valid() const { return file_.valid(); }
    int error() const { return error_; }  // why it could not be made
    int fd() const { return file_.get(); }
    bool close() { return file_.close(); }
    const std::string& name() const { return name_; }
    void keep() { name_.clear(); }

private:
    int folder_;
    std::string name_;
    TFileDescriptor file_;
    int error_ = 0;
};

// A save finds its target to write it; a check finds it the same way to learn whether a save
// could go through, and makes nothing.
enum class TTargetUse { save, check };

// The file a save replaces: its folder, its name there and, when it exists, the file itself.
struct TSaveTarget {
    TFileDescriptor folder;
    std::string name;
    TFileDescriptor existing;  // open for writing and locked; not valid for a new file
    struct stat info {};       // of `existing`
    bool madeByThisSave = false;
};

// The kernel's protected-symlinks rule, kept whatever the system's setting: in a sticky folder
// that everyone may write, a link is only followed when the user or the folder's owner made it.
// Otherwise any local user could plant a link under the name the user is about to save to and
// send the private key into a file of their choice.
void refusePlantedLink(const std::string& path, const TFileDescriptor& folder, const struct stat& link) {
    struct stat folderInfo {};
    if (::fstat(folder.get(), &folderInfo) != 0) failCreate(path, errno);
    const bool shared = (folderInfo.st_mode & S_ISVTX) != 0 && (folderInfo.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != ::geteuid() && link.st_uid != folderInfo.st_uid) {
        failCreate(path, plantedLinkRefusal);
    }
}

// Lets the kernel follow the link `target.name`, then points `target` at the file it leads to.
// Returns that file, open as a place only; not valid when a check meets a link to nothing yet.
TFileDescriptor followLink(const std::string& path, TSaveTarget& target, TTargetUse use) {
    TFileDescriptor file(::openat(target.folder.get(), target.name.c_str(), O_PATH | O_CLOEXEC));
    if (!file.valid() && errno == ENOENT && use == TTargetUse::check) {
        return file;  // a check makes nothing: the save will make the file the link leads to
    }
    if (!file.valid() && errno == ENOENT) {
        // A link to a file that is not there yet: the kernel makes it, empty and private.
        file = TFileDescriptor(::openat(target.folder.get(), target.name.c_str(),
                                        O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
        target.madeByThisSave = file.valid();
    }
    if (!file.valid()) failCreate(path, errno);

    // The temporary file must go into the folder of the file itself, not of the link.
    std::array<char, PATH_MAX> where{};
    const ssize_t length = ::readlink(procPath(file).c_str(), where.data(), where.size());
    if (length < 0) failCreate(path, errno);
    if (static_cast<std::size_t>(length) == where.size()) failCreate(path, ENAMETOOLONG);
    const std::string_view real(where.data(), static_cast<std::size_t>(length));
    target.folder = openFolder(folderOf(real));
    if (!target.folder.valid()) failCreate(path, errno);
    target.name = nameOf(real);

    struct stat reached {};
    struct stat named {};
    if (::fstat(file.get(), &reached) != 0) failCreate(path, errno);
    if (::fstatat(target.folder.get(), target.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(reached, named)) {
        failCreate(path, tr("the file was moved during the save"));
    }
    return file;
}

TSaveTarget findTarget(const std::string& path, TTargetUse use) {
    TSaveTarget target;
    target.folder = openFolder(folderOf(path));
    if (!target.folder.valid()) failCreate(path, errno);
    target.name = nameOf(path);
    if (target.name.empty() || target.name == "." || target.name == "..") failCreate(path, EISDIR);

    // Whatever is there, as a place only: nothing is opened for reading or writing before it is
    // known to be a regular file, so neither a device nor a FIFO sees an open.
    TFileDescriptor entry(::openat(target.folder.get(), target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid()) {
        if (errno != ENOENT) failCreate(path, errno);
        // A new file needs a folder that takes one.
        if (use == TTargetUse::check && ::faccessat(target.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
            failCreate(path, errno);
        }
        return target;
    }
    if (::fstat(entry.get(), &target.info) != 0) failCreate(path, errno);
    if (S_ISLNK(target.info.st_mode)) {
        refusePlantedLink(path, target.folder, target.info);
        entry = followLink(path, target, use);
        if (!entry.valid()) return target;
        if (::fstat(entry.get(), &target.info) != 0) failCreate(path, errno);
    }
    if (S_ISDIR(target.info.st_mode)) failCreate(path, EISDIR);
    if (!S_ISREG(target.info.st_mode)) failCreate(path, tr("Not a regular file"));

    // Opening the very file checked above for writing keeps the rule that a file the user may
    // not write is not replaced. It stays open and locked until the new content has taken its
    // place, so a program that respects the lock never sees a half-written profile.
    target.existing = TFileDescriptor(::open(procPath(entry).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!target.existing.valid() || !lockWithoutWaiting(target.existing.get())) failCreate(path, errno);
    return target;
}

// Rewriting in place gives up atomicity: a failure part-way (a full disk, a crash) leaves the
// file cut short, and a reader that ignores the lock may see it half-written. It is done only
// for the user's own file, where the other way would be no save at all or one that cuts the
// file off from its other hard links, and never for another user's file, which its owner could
// read.
void rewriteInPlace(TSaveTarget& target, const std::string& path, std::string_view bytes, TFileMode mode) {
    if (mode == TFileMode::ownerOnly && ::fchmod(target.existing.get(), 0600) != 0) failCreate(path, errno);
    if (::ftruncate(target.existing.get(), 0) != 0) failCreate(path, errno);
    if (!writeAll(target.existing.get(), bytes) || ::fsync(target.existing.get()) != 0 || !target.existing.close()) {
        failWrite();
    }
}

void replaceByRename(TSaveTarget& target, const std::string& path, std::string_view bytes, bool ownsFile,
                     TFileMode fileMode) {
    TTemporaryFile temporary(target.folder.get(), target.name);
    if (!temporary.valid()) {
        const int error = temporary.error();
        if (ownsFile && (error == EACCES || error == EPERM)) {
            rewriteInPlace(target, path, bytes, fileMode);
            return;
        }
        failCreate(path, error);
    }
    lockWithoutWaiting(temporary.fd());
    if (!writeAll(temporary.fd(), bytes) || ::fsync(temporary.fd()) != 0) failWrite();

    // Only now, with the content complete and on disk, may the file get a wider mode: the old
    // file's when it is the user's own, otherwise readable by the user alone.
    mode_t mode = ownsFile && fileMode == TFileMode::keepOwnersMode ? target.info.st_mode & 07777 : 0600;
    if (ownsFile && target.info.st_gid != ::getegid() && ::fchown(temporary.fd(), -1, target.info.st_gid) != 0) {
        mode &= ~mode_t{070};  // the group bits would open the file to a group the old one did not have
    }
    if (::fchmod(temporary.fd(), mode) != 0) failCreate(path, errno);
    if (!temporary.close()) failWrite();
    // A failed rename never falls back to an in-place write: the file may be another user's.
    if (::renameat(target.folder.get(), temporary.name().c_str(), target.folder.get(), target.name.c_str()) != 0) {
        failCreate(path, errno);
    }
    temporary.keep();
    ::fsync(target.folder.get());  // the rename itself reaches the disk; a failure here loses nothing
}

}  // namespace

void checkPrivateFileTarget(const std::string& path) { findTarget(path, TTargetUse::check); }

void writePrivateFile(const std::string& path, std::string_view bytes, TFileMode mode) {
    TSaveTarget target = findTarget(path, TTargetUse::save);
    const bool ownsFile = target.existing.valid() && target.info.st_uid == ::geteuid();
    try {
        if (ownsFile && target.info.st_nlink > 1) {
            rewriteInPlace(target, path, bytes, mode);
        } else {
            replaceByRename(target, path, bytes, ownsFile, mode);
        }
    } catch (...) {
        // A file made through a dangling link for this save goes again when the save fails.
        struct stat now {};
        if (target.madeByThisSave &&
            ::fstatat(target.folder.get(), target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(now, target.info) && now.st_size == 0) {
            ::unlinkat(target.folder.get(), target.name.c_str(), 0);
        }
        throw;
    }
}
