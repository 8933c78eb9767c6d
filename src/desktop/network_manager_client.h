#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/vpn_connection.h"

// The NetworkManager of the machine, asked over the system D-Bus through libnm.
//
// libnm dispatches its D-Bus traffic in a GLib main context. The client has one of its own,
// made the thread's default while the client lives, and runs it only while it waits for an
// answer, so it neither takes part in nor disturbs the window's main loop. Every wait is
// bounded by `answerLimit`.
class TNetworkManagerClient {
public:
    static constexpr std::chrono::seconds answerLimit{25};

    // Raises TAppError with the reason when NetworkManager cannot be reached: "the system bus
    // cannot be reached (...)", "NetworkManager is not running".
    TNetworkManagerClient();
    ~TNetworkManagerClient();
    TNetworkManagerClient(const TNetworkManagerClient&) = delete;
    TNetworkManagerClient& operator=(const TNetworkManagerClient&) = delete;

    // The OpenVPN connections this user may see and change (system-wide ones and the user's
    // private ones), at most maxConnections of them.
    std::vector<TVpnConnection> openVpnConnections() const;

    // Points the connection's "cert" and "key" data at other files and saves the connection.
    // Raises TAppError with NetworkManager's reason when it refuses (for example when polkit
    // gives no consent).
    void changeCertificateFiles(const std::string& uuid, const std::string& certificatePath,
                                const std::string& keyPath);

    static constexpr std::size_t maxConnections = 10000;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};
