#include "desktop/desktop_renewal.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>

#include "core/app_error.h"
#include "core/quoted_text.h"
#include "desktop/certificate_identity.h"
#include "desktop/network_manager_client.h"
#include "desktop/profile_blocks.h"
#include "profile/private_file_write.h"

namespace {

// A file the user may rewrite without anyone's consent: their own, and writable.
bool usersOwnFile(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && status.st_uid == ::geteuid() &&
           ::access(path.c_str(), W_OK) == 0;
}

// Makes `folder` and the folders above it that are missing, readable by the user alone.
void makeFolder(const std::string& folder) {
    std::string made;
    for (std::size_t next = 0; next != std::string::npos;) {
        next = folder.find('/', next + 1);
        made = folder.substr(0, next);
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            throw TAppError("Unable to create folder \"" + quotedText(made) + "\": " + std::strerror(errno));
        }
    }
}

struct TNewPair {
    std::string certificate;
    std::string key;
};

// Rewrites one connection; raises TAppError with the reason when it cannot.
void renewConnection(const TVpnConnection& connection, const TNewPair& pair, const std::string& ownFolder,
                     const TConnectionChange& change, std::set<std::string>& written) {
    const auto writeOnce = [&written](const std::string& path, const std::string& text) {
        if (written.contains(path)) return;
        writePrivateFile(path, text);
        written.insert(path);
    };
    if (connection.certificatePath == connection.keyPath) {
        if (!usersOwnFile(connection.certificatePath)) {
            throw TAppError("its file holds certificate and key together and is not yours to write");
        }
        writeOnce(connection.certificatePath, pair.key + pair.certificate);
        return;
    }
    if (usersOwnFile(connection.certificatePath) && usersOwnFile(connection.keyPath)) {
        // The certificate first: should the key then fail, the connection holds the profile's
        // certificate, and the next renewal of the profile finds it and mends both.
        writeOnce(connection.certificatePath, pair.certificate);
        writeOnce(connection.keyPath, pair.key);
        return;
    }
    // The name comes from NetworkManager, which allows only UUIDs; a name that could lead out
    // of the folder is refused all the same.
    if (connection.uuid.empty() || connection.uuid.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos) {
        throw TAppError("it has no valid UUID");
    }
    makeFolder(ownFolder);
    const std::string base = ownFolder + "/" + connection.uuid;
    const std::string certificatePath = base + "-cert.pem";
    const std::string keyPath = base + "-key.pem";
    writePrivateFile(keyPath, pair.key);
    writePrivateFile(certificatePath, pair.certificate);
    try {
        change(connection, certificatePath, keyPath);
    } catch (...) {
        ::unlink(keyPath.c_str());
        ::unlink(certificatePath.c_str());
        throw;
    }
}

// The folder the OpenVPN plugin keeps its files in from version 1.12.2 on, under the user's
// data folder (XDG_DATA_HOME, or ~/.local/share). Read afresh each time, unlike GLib's cache.
std::string pluginCertificateFolder() {
    std::string data;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/') {
        data = dataHome;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        data = std::string(home) + "/.local/share";
    } else {
        const gchar* fallback = g_get_user_data_dir();
        data = fallback != nullptr ? fallback : "";
    }
    return data + "/networkmanagement/certificates/nm-openvpn";
}

}  // namespace

TDesktopRenewal renewConnections(const std::vector<TVpnConnection>& connections, std::string_view oldProfile,
                                 std::string_view newProfile, const std::string& ownFolder,
                                 const TConnectionChange& change) {
    TDesktopRenewal renewal;
    const std::optional<std::string> oldDer = profileCertificateDer(oldProfile);
    const std::optional<std::string> newDer = profileCertificateDer(newProfile);
    const std::optional<std::string_view> keyBlock = profileBlock(newProfile, "key");
    const std::optional<std::string_view> certificateBlock = profileBlock(newProfile, "cert");
    if (!oldDer || !newDer || *oldDer == *newDer || !keyBlock || !certificateBlock) return renewal;
    const TNewPair pair{pemFileText(*certificateBlock), pemFileText(*keyBlock)};

    // All are found before any file changes: connections may share files.
    std::vector<const TVpnConnection*> madeFromProfile;
    for (const TVpnConnection& connection : connections) {
        if (usesCertificate(connection, *oldDer)) madeFromProfile.push_back(&connection);
    }
    std::set<std::string> written;
    for (const TVpnConnection* found : madeFromProfile) {
        const TVpnConnection& connection = *found;
        try {
            renewConnection(connection, pair, ownFolder, change, written);
            renewal.updated.push_back(connection.id);
        } catch (const std::exception& error) {
            renewal.failures.push_back("The desktop connection \"" + quotedText(connection.id) +
                                       "\" could not be updated: " + error.what());
        }
    }
    return renewal;
}

TDesktopRenewal renewDesktopConnections(std::string_view oldProfile, std::string_view newProfile) {
    std::unique_ptr<TNetworkManagerClient> client;
    try {
        client = std::make_unique<TNetworkManagerClient>();
    } catch (const TAppError& unreachable) {
        TDesktopRenewal renewal;
        renewal.unavailable = unreachable.what();
        return renewal;
    }
    return renewConnections(
        client->openVpnConnections(), oldProfile, newProfile, pluginCertificateFolder(),
        [&client](const TVpnConnection& connection, const std::string& certificatePath, const std::string& keyPath) {
            client->changeCertificateFiles(connection.uuid, certificatePath, keyPath);
        });
}

TDesktopConnections desktopConnectionsOf(std::string_view profile) {
    std::unique_ptr<TNetworkManagerClient> client;
    try {
        client = std::make_unique<TNetworkManagerClient>();
    } catch (const TAppError& unreachable) {
        TDesktopConnections found;
        found.unavailable = unreachable.what();
        return found;
    }
    TDesktopConnections found;
    const std::optional<std::string> der = profileCertificateDer(profile);
    for (const TVpnConnection& connection : client->openVpnConnections()) {
        if (der && usesCertificate(connection, *der)) found.names.push_back(connection.id);
    }
    return found;
}
