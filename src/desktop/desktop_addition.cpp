#include "desktop/desktop_addition.h"

#include <NetworkManager.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "desktop/connection_record.h"
#include "desktop/desktop_renewal.h"
#include "desktop/network_manager_client.h"
#include "desktop/openvpn_plugin_import.h"
#include "desktop/pem_contents.h"
#include "desktop/plugin_files_folder.h"
#include "desktop/private_temp_folder.h"
#include "desktop/user_folders.h"
#include "profile/file_descriptor.h"
#include "profile/pem_certificate.h"
#include "profile/profile_blocks.h"
#include "profile/profile_file.h"

namespace {

std::string dataItem(NMSettingVpn* vpn, const char* key) {
    const char* value = nm_setting_vpn_get_data_item(vpn, key);
    return value != nullptr ? value : "";
}

// The copies the plugin made of the profile's files: they are named after the profile's copy,
// "<uuid>.ovpn". A file the profile names itself (a "ca" line that points at a page the user
// publishes) is not among them.
std::vector<std::string> pluginCopies(NMSettingVpn* vpn, const std::string& uuid) {
    std::vector<std::string> copies;
    for (const char* key : {"ca", "cert", "key", "ta", "tls-crypt", "tls-crypt-v2"}) {
        const std::string path = dataItem(vpn, key);
        if (path.empty() || path.front() != '/') continue;
        if (path.substr(path.rfind('/') + 1).starts_with(uuid + "-")) copies.push_back(path);
    }
    return copies;
}

// The plugin writes the copies with the modes of its version; a key file is the user's alone
// whatever they are.
void keepCopiesPrivate(const std::vector<std::string>& copies) {
    for (const std::string& path : copies) {
        const TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat status {};
        if (file.valid() && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == ::geteuid() && ::fchmod(file.get(), 0600) != 0) {
            throw TAppError(
                formatText(tr("Unable to make \"{1}\" private: {2}"), quotedText(path), std::strerror(errno)));
        }
    }
}

// The profile's text and certificate, once it is known that a connection made from it can work.
struct TCheckedProfile {
    std::string text;
    std::string certificateDer;
};

TCheckedProfile checkedProfile(const std::string& profilePath) {
    TCheckedProfile profile{readProfileFile(profilePath).text, {}};
    const std::optional<std::string> der = profileCertificateDer(profile.text);
    if (!der)
        throw TAppError(formatText(tr("The profile \"{1}\" holds no client certificate"), quotedText(profilePath)));
    const std::optional<std::string_view> key = profileBlock(profile.text, "key");
    const std::string keyPublic = key ? privateKeyPublic(*key) : std::string();
    if (keyPublic.empty() || keyPublic != certificatePublicKey(*der)) {
        throw TAppError(formatText(tr("The private key in the profile \"{1}\" does not belong to its certificate"),
                                   quotedText(profilePath)));
    }
    profile.certificateDer = *der;
    return profile;
}

void checkName(const std::string& name) {
    if (name.empty()) throw TAppError(tr("The connection's name is empty"));
    if (name.size() > maxConnectionNameBytes) {
        throw TAppError(formatText(tr("The connection's name is too long: at most {1} bytes are allowed"),
                                   std::to_string(maxConnectionNameBytes)));
    }
}

// Whether the connection's certificate file still starts with a certificate the profile has had.
bool holdsCertificateOf(const TVpnConnection& connection, const TProfileHistory& history) {
    const TConnectionFile file = readConnectionFile(connection.certificatePath);
    if (file.found != TConnectionFile::TFound::readable) return false;
    const TPemContents contents = pemContents(file.text);
    return !contents.certificates.empty() && history.has(sha256Hex(contents.certificates.front()));
}

// Where the connection goes: the recorded private connection that still holds the profile's
// certificate, or a new one.
struct TTarget {
    std::string uuid;
    TDesktopAddition addition;
};

TTarget targetOf(const std::vector<TVpnConnection>& connections, const TConnectionRecord& record) {
    TTarget target;
    for (const TVpnConnection& connection : connections) {
        const bool recorded = std::find(record.connections.begin(), record.connections.end(), connection.uuid) !=
                              record.connections.end();
        if (!recorded || connection.scope != TConnectionScope::privateToUser || !target.uuid.empty()) continue;
        if (!holdsCertificateOf(connection, record.history)) {
            target.addition.leftAlone = connection.id;
            continue;
        }
        target.uuid = connection.uuid;
        target.addition.name = connection.id;
        target.addition.updated = true;
    }
    if (target.uuid.empty()) {
        const std::unique_ptr<char, decltype(&g_free)> made(nm_utils_uuid_generate(), &g_free);
        target.uuid = made.get();
    }
    return target;
}

// Saves the connection with the record entry written first: should the store take the
// connection and the answer get lost, the next add finds it and updates it rather than making a
// second. When the store refuses a new connection, the copies and the entry go again.
void saveRecorded(TConnectionStore& store, NMConnection* connection, const TAdditionRequest& request,
                  TConnectionRecord record, const std::string& uuid, const std::vector<std::string>& copies,
                  bool updated) {
    const TConnectionRecord before = record;
    if (!updated) record.connections.push_back(uuid);
    try {
        writeConnectionRecord(request.recordPath, request.profilePath, record);
        store.saveConnection(connection, updated);
    } catch (const TStoreUnreachable&) {
        throw;  // the store may still make the connection: it stays on record, with its files
    } catch (...) {
        if (!updated) {
            for (const std::string& copy : copies) ::unlink(copy.c_str());
            try {
                writeConnectionRecord(request.recordPath, request.profilePath, before);
            } catch (const TAppError&) {
                // The refusal is what the user must hear; a stale entry only costs a later lookup.
            }
        }
        throw;
    }
}

}  // namespace

std::string defaultConnectionName(const std::string& remote, bool tcp) {
    // "host:port" or "host:port:proto", several of them separated by commas or spaces.
    std::string host = remote.substr(0, remote.find_first_of(", "));
    if (std::count(host.begin(), host.end(), ':') <= 2) host = host.substr(0, host.find(':'));
    if (host.empty()) host = "VPN";
    return host + (tcp ? " (TCP)" : " (UDP)");
}

TDesktopAddition addProfileToStore(TConnectionStore& store, const TAdditionRequest& request) {
    const TCheckedProfile profile = checkedProfile(request.profilePath);
    if (request.name) checkName(*request.name);
    TConnectionRecord record = readConnectionRecord(request.recordPath);
    record.history.publicKeys[sha256Hex(profile.certificateDer)] =
        sha256Hex(certificatePublicKey(profile.certificateDer));
    const std::vector<TVpnConnection> connections = store.openVpnConnections();
    TTarget target = targetOf(connections, record);
    TDesktopAddition& addition = target.addition;

    // The plugin names its files after the profile file: a copy named after the connection's
    // UUID gives every connection files of its own, however alike the profiles' names are. They
    // go into the plugin's folder, which is private before the key arrives there.
    pluginFilesFolder();
    TPrivateTempFolder folder;
    const TConnectionObject connection = importWithOpenVpnPlugin(folder.write(target.uuid + ".ovpn", profile.text));
    NMSettingConnection* general = nm_connection_get_setting_connection(connection.get());
    NMSettingVpn* vpn = nm_connection_get_setting_vpn(connection.get());
    if (general == nullptr || vpn == nullptr)
        throw TAppError(tr("NetworkManager's OpenVPN plugin made no VPN connection"));
    const std::vector<std::string> copies = pluginCopies(vpn, target.uuid);
    try {
        keepCopiesPrivate(copies);
        addition.name = request.name      ? *request.name
                        : addition.updated ? addition.name
                                           : defaultConnectionName(dataItem(vpn, "remote"),
                                                                   dataItem(vpn, "proto-tcp") == "yes");
        checkName(addition.name);
    } catch (...) {
        if (!addition.updated)
            for (const std::string& copy : copies) ::unlink(copy.c_str());
        throw;
    }
    addition.nameTaken = std::any_of(connections.begin(), connections.end(), [&](const TVpnConnection& other) {
        return other.uuid != target.uuid && other.id == addition.name;
    });
    g_object_set(general, NM_SETTING_CONNECTION_UUID, target.uuid.c_str(), NM_SETTING_CONNECTION_ID,
                 addition.name.c_str(), nullptr);
    nm_setting_connection_add_permission(general, "user", request.userName.c_str(), nullptr);
    saveRecorded(store, connection.get(), request, std::move(record), target.uuid, copies, addition.updated);
    return addition;
}

TDesktopAddition addProfileToDesktop(const std::string& profilePath, const std::optional<std::string>& name,
                                     TDesktopDeadline deadline) {
    TNetworkManagerClient client(deadline);
    return addProfileToStore(client, {profilePath, name, connectionRecordPath(profilePath), userName()});
}
