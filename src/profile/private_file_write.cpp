#include "profile/private_file_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "profile/file_descriptor.h"
#include "profile/trusted_path.h"

namespace {

[[noreturn]] void failCreate(const std::string& path, const std::string& reason) {
    throw TAppError(formatText(tr("Unable to create file \"{1}\": {2}"), path, reason));
}

[[noreturn]] void failCreate(const std::string& path, int error) { failCreate(path, std::strerror(error)); }

[[noreturn]] void failWrite() { throw TAppError(tr("Stream write error")); }

std::string procPath(const TFileDescriptor& file) { return "/proc/self/fd/" + std::to_string(file.get()); }

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool sameFile(const struct stat& one, const TFileIdentity& other) {
    return one.st_dev == other.device && one.st_ino == other.inode;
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
};

TSaveTarget findTarget(const std::string& path, TTargetUse use, const std::optional<TFileIdentity>& checked) {
    TSaveTarget target;
    try {
        TTrustedPlace place = trustedPlace(path, TLastLink::follow);
        target.folder = std::move(place.folder);
        target.name = std::move(place.name);
    } catch (const TPathRefusal& refusal) {
        failCreate(path, refusal.what());
    }
    if (target.name.empty()) failCreate(path, EISDIR);

    // Whatever is there, as a place only: nothing is opened for reading or writing before it is
    // known to be a regular file, so neither a device nor a FIFO sees an open.
    TFileDescriptor entry(::openat(target.folder.get(), target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid()) {
        if (errno != ENOENT) failCreate(path, errno);
        if (checked) failCreate(path, tr("it is no longer the file that was checked"));
        // A new file needs a folder that takes one.
        if (use == TTargetUse::check && ::faccessat(target.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
            failCreate(path, errno);
        }
        return target;
    }
    if (::fstat(entry.get(), &target.info) != 0) failCreate(path, errno);
    // The walk found no link under this name a moment ago: one put there since is no one's to follow.
    if (S_ISLNK(target.info.st_mode)) failCreate(path, tr("the file was moved during the save"));
    if (checked && !sameFile(target.info, *checked)) failCreate(path, tr("it is no longer the file that was checked"));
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

// The new file takes the name only while the name still holds the file found before: the two
// change places in one step, and what left the name is looked at. Anything else there (a link,
// a file swapped in by whoever may write the folder) goes back, and nothing is written through
// it. A failed rename never falls back to an in-place write: the file may be another user's.
void putInPlace(TSaveTarget& target, TTemporaryFile& temporary, const std::string& path) {
    const int folder = target.folder.get();
    const char* name = target.name.c_str();
    if (!target.existing.valid()) {
        if (::renameat(folder, temporary.name().c_str(), folder, name) != 0) failCreate(path, errno);
        temporary.keep();
        return;
    }
    if (::renameat2(folder, temporary.name().c_str(), folder, name, RENAME_EXCHANGE) == 0) {
        struct stat left {};
        if (::fstatat(folder, temporary.name().c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(left, target.info)) {
            return;  // the old file now has the temporary name, and goes with it
        }
        if (::renameat2(folder, temporary.name().c_str(), folder, name, RENAME_EXCHANGE) != 0) temporary.keep();
        failCreate(path, tr("the file was moved during the save"));
    }
    if (errno != EINVAL && errno != ENOSYS) failCreate(path, errno);
    // A file system that cannot exchange names: the name is looked at just before the rename.
    struct stat now {};
    if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, target.info)) {
        failCreate(path, tr("the file was moved during the save"));
    }
    if (::renameat(folder, temporary.name().c_str(), folder, name) != 0) failCreate(path, errno);
    temporary.keep();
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
    putInPlace(target, temporary, path);
    ::fsync(target.folder.get());  // the rename itself reaches the disk; a failure here loses nothing
}

}  // namespace

void checkPrivateFileTarget(const std::string& path) { findTarget(path, TTargetUse::check, std::nullopt); }

void writePrivateFile(const std::string& path, std::string_view bytes, TFileMode mode,
                      const std::optional<TFileIdentity>& checked) {
    TSaveTarget target = findTarget(path, TTargetUse::save, checked);
    const bool ownsFile = target.existing.valid() && target.info.st_uid == ::geteuid();
    if (ownsFile && target.info.st_nlink > 1) {
        rewriteInPlace(target, path, bytes, mode);
    } else {
        replaceByRename(target, path, bytes, ownsFile, mode);
    }
}
