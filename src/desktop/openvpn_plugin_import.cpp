/*
 * Turns an OpenVPN profile file into a NetworkManager connection the way the desktop's own tools
 * do. libnm loads the list of installed VPN plugins, the OpenVPN one is picked by its service
 * name, and the profile's path goes to its editor part's import. Each failure becomes a TAppError
 * carrying the library's quoted reason.
 */
#include "desktop/openvpn_plugin_import.h"

#include <NetworkManager.h>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"

namespace {

constexpr const char* openVpnService = "org.freedesktop.NetworkManager.openvpn";

struct TPluginListFree {
    // Drops the list's reference on each plugin info and frees the list itself.
    void operator()(GSList* list) const { g_slist_free_full(list, g_object_unref); }
};
struct TUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes over the GError and frees it; a null error or message gives the translated fallback, and
// the text goes through quotedText with 500.
std::string errorText(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : tr("no reason given");
    g_clear_error(&error);
    return quotedText(text, 500);
}

}  // namespace

void TConnectionUnref::operator()(NMConnection* connection) const { g_object_unref(connection); }

TConnectionObject importWithOpenVpnPlugin(const std::string& profilePath) {
    // libnm takes only the plugins' description files that root owns and nobody else may write.
    const std::unique_ptr<GSList, TPluginListFree> plugins(nm_vpn_plugin_info_list_load());
    // The info found belongs to the list, so it is used only while `plugins` lives.
    NMVpnPluginInfo* info = nm_vpn_plugin_info_list_find_by_service(plugins.get(), openVpnService);
    if (info == nullptr) {
        throw TAppError(tr("NetworkManager's OpenVPN plugin is not installed (Debian: network-manager-openvpn)"));
    }
    GError* error = nullptr;
    // The plugin keeps its editor part; the reference is the list's.
    NMVpnEditorPlugin* editor = nm_vpn_plugin_info_load_editor_plugin(info, &error);
    if (editor == nullptr)
        throw TAppError(formatText(tr("NetworkManager's OpenVPN plugin cannot be loaded: {1}"), errorText(error)));
    // `error` is still null here because the editor loaded, so the import may set it afresh.
    NMConnection* connection = nm_vpn_editor_plugin_import(editor, profilePath.c_str(), &error);
    if (connection == nullptr) {
        throw TAppError(
            formatText(tr("NetworkManager's OpenVPN plugin does not take the profile: {1}"), errorText(error)));
    }
    // The caller owns this reference; TConnectionUnref drops it when the object goes.
    return TConnectionObject(connection);
}
