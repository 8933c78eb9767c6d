#pragma once

#include <string>
#include <vector>

#include "core/app_error.h"
#include "desktop/vpn_connection.h"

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
};

// The store cannot be asked. `absent`: there is none on this machine (no system bus, no
// NetworkManager running), which is no failure. Otherwise it is there and did not answer in
// time, or answered with an error: the state of the connections is unknown.
class TStoreUnreachable : public TAppError {
public:
    TStoreUnreachable(const std::string& message, bool absent, std::string cause = {})
        : TAppError(message, std::move(cause)), absent_(absent) {}
    bool absent() const { return absent_; }

private:
    bool absent_;
};
