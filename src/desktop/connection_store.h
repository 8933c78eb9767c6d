#pragma once

#include <string>
#include <vector>

#include "desktop/store_unreachable.h"
#include "desktop/vpn_connection.h"

typedef struct _NMConnection NMConnection;

// Where the desktop keeps its VPN connections: NetworkManager, or a test's stand-in.
class TConnectionStore {
public:
    virtual ~TConnectionStore() = default;

    // The OpenVPN connections this user may see and use.
    virtual std::vector<TVpnConnection> openVpnConnections() = 0;
    // Whether the store lets this user change connections private to them; false only when it
    // says no outright (it may still ask the user for consent when the change is made).
    virtual bool mayChangeOwnConnections() = 0;
    // Points the connection's "cert" and "key" data at other files and saves it; raises
    // TAppError with the store's reason when it refuses.
    virtual void changeCertificateFiles(const std::string& uuid, const std::string& certificatePath,
                                        const std::string& keyPath) = 0;
    // Adds `connection` to the saved connections, or, when `replace` is set, replaces the
    // settings of the one with its UUID. Raises TAppError with the store's reason when it
    // refuses, TStoreUnreachable when it does not answer in time.
    virtual void saveConnection(NMConnection* connection, bool replace) = 0;
};
