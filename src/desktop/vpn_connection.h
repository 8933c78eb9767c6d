#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "profile/private_file_write.h"

// Who may use a connection of NetworkManager, from its permissions.
enum class TConnectionScope {
    systemWide,     // no permissions: every user of the machine
    privateToUser,  // the user of this program alone
    sharedWithOthers,
};

// An OpenVPN connection of NetworkManager as far as renewal cares: its name, who may use it,
// and the files its "cert" and "key" data point to (empty when it has none).
struct TVpnConnection {
    std::string id;
    std::string uuid;
    std::string certificatePath;
    std::string keyPath;
    TConnectionScope scope = TConnectionScope::systemWide;
};

// A certificate or key file is read up to this size; a larger one holds no client certificate.
inline constexpr std::size_t maxCertificateFileBytes = 1 << 20;

// A file a connection names, as it was found: read through no symbolic link, neither in its
// own name nor in a folder above it.
struct TConnectionFile {
    enum class TFound {
        readable,
        missing,
        link,        // the path leads through a symbolic link
        notRegular,  // a folder, a FIFO, a device
        tooLarge,
        unreadable,  // another user's file that this one may not read, or an I/O error
    };
    TFound found = TFound::missing;
    std::string text;
    // A regular file the user owns and may write: theirs to rewrite without anyone's consent.
    bool usersOwn = false;
    // A regular file the user owns on a file system mounted read-only: the user's, but not
    // writable for now.
    bool readOnly = false;
    // The file that was read, so that a write replaces it only while it is still that file.
    std::optional<TFileIdentity> identity = std::nullopt;
};

TConnectionFile readConnectionFile(const std::string& path);
