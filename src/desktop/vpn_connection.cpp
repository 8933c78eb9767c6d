/*
 * Reads a file that a NetworkManager connection names, refusing any path with a symbolic link in
 * it, and reports what was found. readConnectionFile rejects relative paths and opens through
 * openWithoutLinks. It maps an open or fstat failure to a TFound value and checks the file's type
 * and size. It records the device and inode and whether the user owns and may write the file, then
 * reads the whole file under the size limit.
 */
#include "desktop/vpn_connection.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "profile/file_descriptor.h"

namespace {

// Opens `path` for reading without following a symbolic link anywhere in it. Where the kernel
// lacks openat2 (before Linux 5.6), the path must be its own canonical form, and the last
// name is opened without following a link.
int openWithoutLinks(const std::string& path) {
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    open_how how{};
    how.flags = static_cast<__u64>(flags);
    // A symbolic link in any part of the path, or a /proc-style magic link, makes openat2 fail
    // instead of following it.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    // Only ENOSYS falls back. Any other failure returns -1 with errno still set for the caller to
    // classify.
    if (opened >= 0 || errno != ENOSYS) return static_cast<int>(opened);
    const std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
    // Any difference from realpath's form, whether a link, ".", ".." or a doubled "/", is reported
    // as ELOOP. A path realpath cannot resolve goes on to open, which reports why.
    if (canonical && path != canonical.get()) {
        errno = ELOOP;
        return -1;
    }
    return ::open(path.c_str(), flags);
}

}  // namespace

TConnectionFile readConnectionFile(const std::string& path) {
    using TFound = TConnectionFile::TFound;
    TConnectionFile file;
    if (path.empty() || path.front() != '/') return file;
    // Non-blocking, so that opening a FIFO planted at the path cannot stall renewal.
    const TFileDescriptor descriptor(openWithoutLinks(path));
    if (!descriptor.valid()) {
        // ENOTDIR, where a name in the path is a plain file, counts as missing, like ENOENT.
        file.found = errno == ENOENT || errno == ENOTDIR ? TFound::missing
                     : errno == ELOOP || errno == EXDEV  ? TFound::link
                                                         : TFound::unreadable;
        return file;
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) {
        file.found = TFound::unreadable;
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.found = TFound::notRegular;
        return file;
    }
    if (status.st_size > static_cast<off_t>(maxCertificateFileBytes)) {
        file.found = TFound::tooLarge;
        return file;
    }
    file.identity = TFileIdentity{status.st_dev, status.st_ino};
    struct statvfs mounted {};
    const bool usersFile = status.st_uid == ::geteuid();
    // readOnly is set only for the user's own file, so another user's file on a read-only mount
    // stays false.
    file.readOnly = usersFile && ::fstatvfs(descriptor.get(), &mounted) == 0 && (mounted.f_flag & ST_RDONLY) != 0;
    // faccessat checks the path again after the open, with effective ids because of AT_EACCESS.
    file.usersOwn = usersFile && !file.readOnly && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(descriptor.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than taken as unreadable.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            file.found = TFound::unreadable;
            file.text.clear();
            return file;
        }
        if (got == 0) break;
        file.text.append(buffer, static_cast<std::size_t>(got));
        // The size is checked after each chunk, so a file that grew past 1048576 bytes since fstat
        // is refused, and its partial text is dropped.
        if (file.text.size() > maxCertificateFileBytes) {  // grew while being read
            file.found = TFound::tooLarge;
            file.text.clear();
            return file;
        }
    }
    file.found = TFound::readable;
    return file;
}
