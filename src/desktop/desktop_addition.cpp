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
#include "profile/file_descriptor.h"
#include "profile/pem_certificate.h"
#include "profile/profile_file.h"

namespace {

std::string dataItem(NMSettingVpn* vpn, const char* key) {
    const char* value = nm_setting_vpn_get_data_item(vpn, key);
    return value != nullptr ? value : "";
}

// The plugin writes the certificates and keys with the modes of its version; a key file is
// the user's alone whatever they are. Only the copies it made are changed: they are named after
// the profile's copy, "<uuid>.ovpn". A file the profile names itself (a "ca" line that points
// at a page the user publishes) keeps its mode.
void keepCopiesPrivate(NMSettingVpn* vpn, const std::string& uuid) {
    for (const char* key : {"ca", "cert", "key", "ta", "tls-crypt", "tls-crypt-v2"}) {
        const std::string path = dataItem(vpn, key);
        if (path.empty() || path.front() != '/') continue;
        if (!path.substr(path.rfind('/') + 1).starts_with(uuid + "-")) continue;
        const TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat status {};
        if (file.valid() && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == ::geteuid() && ::fchmod(file.get(), 0600) != 0) {
            throw TAppError(
                formatText(tr("Unable to make \"{1}\" private: {2}"), quotedText(path), std::strerror(errno)));
        }
    }
}

std::string userName() {
    const gchar* name = g_get_user_name();
    return name != nullptr ? name : "";
}

}  // namespace

std::string defaultConnectionName(const std::string& remote, bool tcp) {
    // "host:port" or "host:port:proto", several of them separated by commas or spaces.
    std::string host = remote.substr(0, remote.find_first_of(", "));
    if (std::count(host.begin(), host.end(), ':') <= 2) host = host.substr(0, host.find(':'));
    if (host.empty()) host = "VPN";
    return host + (tcp ? " (TCP)" : " (UDP)");
}

TDesktopAddition addProfileToDesktop(const std::string& profilePath, const std::optional<std::string>& name,
                                     TDesktopDeadline deadline) {
    const std::string text = readProfileFile(profilePath).text;
    const std::optional<std::string> der = profileCertificateDer(text);
    if (!der)
        throw TAppError(formatText(tr("The profile \"{1}\" holds no client certificate"), quotedText(profilePath)));

    TNetworkManagerClient client(deadline);
    const std::string recordPath = connectionRecordPath(profilePath);
    TConnectionRecord record = readConnectionRecord(recordPath);

    TDesktopAddition addition;
    std::string uuid;
    std::string existingName;
    for (const TVpnConnection& connection : client.openVpnConnections()) {
        const bool recorded =
            std::find(record.connections.begin(), record.connections.end(), connection.uuid) != record.connections.end();
        if (recorded && connection.scope == TConnectionScope::privateToUser) {
            uuid = connection.uuid;
            existingName = connection.id;
            addition.updated = true;
            break;
        }
    }
    if (uuid.empty()) {
        const std::unique_ptr<char, decltype(&g_free)> made(nm_utils_uuid_generate(), &g_free);
        uuid = made.get();
    }

    // The plugin names its files after the profile file: a copy named after the connection's
    // UUID gives every connection files of its own, however alike the profiles' names are. They
    // go into the plugin's folder, which is private before the key arrives there.
    pluginFilesFolder();
    TPrivateTempFolder folder;
    const TConnectionObject connection = importWithOpenVpnPlugin(folder.write(uuid + ".ovpn", text));
    NMSettingConnection* general = nm_connection_get_setting_connection(connection.get());
    NMSettingVpn* vpn = nm_connection_get_setting_vpn(connection.get());
    if (general == nullptr || vpn == nullptr)
        throw TAppError(tr("NetworkManager's OpenVPN plugin made no VPN connection"));
    keepCopiesPrivate(vpn, uuid);
    addition.name = name ? *name
                    : addition.updated ? existingName
                                       : defaultConnectionName(dataItem(vpn, "remote"), dataItem(vpn, "proto-tcp") == "yes");
    g_object_set(general, NM_SETTING_CONNECTION_UUID, uuid.c_str(), NM_SETTING_CONNECTION_ID, addition.name.c_str(),
                 nullptr);
    nm_setting_connection_add_permission(general, "user", userName().c_str(), nullptr);

    // Recorded first: should NetworkManager take the connection and the answer get lost, the
    // next add finds it and updates it rather than making a second.
    if (!addition.updated) record.connections.push_back(uuid);
    record.history.publicKeys[sha256Hex(*der)] = sha256Hex(certificatePublicKey(*der));
    writeConnectionRecord(recordPath, profilePath, record);
    client.saveConnection(connection.get(), addition.updated);
    return addition;
}
