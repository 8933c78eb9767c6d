/*
 * Implements the fake store's changes. Each change first goes through answer(), which throws the
 * configured silence or refusal before anything is recorded. A change that passes is logged for
 * the test and then applied to the connection list that openVpnConnections() returns.
 */
#include "support/fake_connection_store.h"

#include <NetworkManager.h>

#include "core/app_error.h"

void TFakeConnectionStore::answer() const {
    // Silence is checked first, so when both are set the store appears unreachable.
    if (silence) throw TStoreUnreachable(*silence, false);
    if (refusal) throw TAppError(*refusal);
}

void TFakeConnectionStore::changeCertificateFiles(const std::string& uuid, const std::string& certificatePath,
                                                  const std::string& keyPath) {
    answer();
    // The change is logged even when no connection has this uuid; every connection with a matching
    // uuid is updated.
    changes.push_back({uuid, certificatePath, keyPath});
    for (TVpnConnection& connection : connections) {
        if (connection.uuid == uuid) {
            connection.certificatePath = certificatePath;
            connection.keyPath = keyPath;
        }
    }
}

void TFakeConnectionStore::saveConnection(NMConnection* connection, bool replace) {
    answer();
    NMSettingConnection* general = nm_connection_get_setting_connection(connection);
    NMSettingVpn* vpn = nm_connection_get_setting_vpn(connection);
    // Null strings from libnm become empty strings.
    const auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
    TSaved made{text(nm_connection_get_uuid(connection)), text(nm_connection_get_id(connection)), {}, {}, {}, replace};
    for (guint i = 0; general != nullptr && i < nm_setting_connection_get_num_permissions(general); ++i) {
        const char* type = nullptr;
        const char* item = nullptr;
        if (nm_setting_connection_get_permission(general, i, &type, &item, nullptr))
            made.permissions.push_back(text(type) + ":" + text(item));
    }
    if (vpn != nullptr) {
        made.certificatePath = text(nm_setting_vpn_get_data_item(vpn, "cert"));
        made.keyPath = text(nm_setting_vpn_get_data_item(vpn, "key"));
    }
    saved.push_back(made);
    // The scope follows the number of permissions: one entry is private to its user, none is
    // system-wide, and two or more are shared.
    const TConnectionScope scope = made.permissions.size() == 1 ? TConnectionScope::privateToUser
                                   : made.permissions.empty()  ? TConnectionScope::systemWide
                                                               : TConnectionScope::sharedWithOthers;
    const TVpnConnection listed{made.id, made.uuid, made.certificatePath, made.keyPath, scope};
    // A known uuid is replaced in place and keeps its position; a new uuid is appended at the end.
    for (TVpnConnection& known : connections) {
        if (known.uuid == made.uuid) {
            known = listed;
            return;
        }
    }
    connections.push_back(listed);
}
