#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/connection_store.h"

// The NetworkManager of the machine, asked over the system D-Bus through libnm.
//
// libnm dispatches its D-Bus traffic in a GLib main context. The client has one of its own,
// made the thread's default while the client lives, and runs it only while it waits for an
// answer, so it neither takes part in nor disturbs the window's main loop. Every wait, and
// releasing the client at the end, ends by one `deadline` shared by all of them.
class TNetworkManagerClient : public TConnectionStore {
public:
    using TDeadline = std::chrono::steady_clock::time_point;

    // Raises TStoreUnreachable: absent when the system bus cannot be reached or NetworkManager
    // is not running on it (the library's error as its cause), not absent when no answer came
    // by the deadline.
    explicit TNetworkManagerClient(TDeadline deadline);
    ~TNetworkManagerClient() override;
    TNetworkManagerClient(const TNetworkManagerClient&) = delete;
    TNetworkManagerClient& operator=(const TNetworkManagerClient&) = delete;

    // The OpenVPN connections this user may see and use (system-wide ones and those whose
    // permissions name the user), at most maxConnections of them.
    std::vector<TVpnConnection> openVpnConnections() override;

    // Waits for NetworkManager's answer to the permission question when it has not come yet.
    bool mayChangeOwnConnections() override;

    // Raises TAppError with NetworkManager's reason when it refuses (for example when polkit
    // gives no consent), TStoreUnreachable when it does not answer by the deadline.
    void changeCertificateFiles(const std::string& uuid, const std::string& certificatePath,
                                const std::string& keyPath) override;

    // Waits at most until the deadline for NetworkManager's answer.
    void saveConnection(NMConnection* connection, bool replace) override;

    static constexpr std::size_t maxConnections = 10000;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};
