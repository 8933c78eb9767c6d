#include "desktop/plugin_files_folder.h"

#include <NetworkManager.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "desktop/openvpn_plugin_import.h"
#include "desktop/private_temp_folder.h"
#include "desktop/user_folders.h"
#include "profile/trusted_path.h"

namespace {

// A CA block is all the plugin needs to write a file; its content is never read as a certificate.
constexpr const char* probeProfile =
    "client\nremote folder-probe.invalid\n<ca>\n-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n</ca>\n";

std::string parentOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Removes the plugin's copy of the probe's CA, found under the rule of the private-file writes.
void removeProbeFile(const std::string& path) {
    try {
        const TTrustedPlace place = trustedPlace(path, TLastLink::keep);
        if (!place.name.empty()) ::unlinkat(place.folder.get(), place.name.c_str(), 0);
    } catch (const TPathRefusal&) {
        // The folder is refused below, with its reason.
    }
}

// The plugin makes its folder with the modes of its version (0755 for both); only names of
// the user's connections are in it, which are nobody else's business.
void makePrivate(const std::string& folder) {
    makeOwnFolders(folder, 1);
    const TTrustedPlace place = trustedPlace(folder, TLastLink::follow);  // the folder itself
    if (!place.name.empty() || ((place.folderInfo.st_mode & 07777) != 0700 && ::fchmod(place.folder.get(), 0700) != 0)) {
        throw TAppError(
            formatText(tr("Unable to make \"{1}\" private: {2}"), quotedText(folder), std::strerror(errno)));
    }
}

}  // namespace

std::string pluginFilesFolder() {
    // A name of its own, so that the probe never meets a connection's files.
    const std::unique_ptr<char, decltype(&g_free)> name(nm_utils_uuid_generate(), &g_free);
    TPrivateTempFolder profiles;
    const TConnectionObject connection =
        importWithOpenVpnPlugin(profiles.write(std::string("folder-probe-") + name.get() + ".ovpn", probeProfile));
    NMSettingVpn* vpn = nm_connection_get_setting_vpn(connection.get());
    const char* written = vpn != nullptr ? nm_setting_vpn_get_data_item(vpn, "ca") : nullptr;
    if (written == nullptr || written[0] != '/') {
        throw TAppError(tr("NetworkManager's OpenVPN plugin keeps no files of its own"));
    }
    const std::string path = written;
    removeProbeFile(path);
    const std::string folder = parentOf(path);
    try {
        makePrivate(folder);
    } catch (const TPathRefusal& refusal) {
        throw TAppError(formatText(tr("Unable to make \"{1}\" private: {2}"), quotedText(folder), refusal.what()));
    }
    return folder;
}
