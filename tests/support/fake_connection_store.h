#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "desktop/connection_store.h"

// NetworkManager as the desktop steps see it: a list of connections and its answers, with
// every change kept for the test to read.
class TFakeConnectionStore : public TConnectionStore {
public:
    // A connection as it was handed to saveConnection.
    struct TSaved {
        std::string uuid;
        std::string id;
        std::vector<std::string> permissions;  // as NetworkManager stores them: "user:NAME"
        std::string certificatePath;
        std::string keyPath;
        bool replace = false;
    };

    std::vector<TVpnConnection> connections;
    bool mayChange = true;
    // Raised as TAppError by every change when set.
    std::optional<std::string> refusal;
    // Raised as TStoreUnreachable (not absent) by every change when set.
    std::optional<std::string> silence;
    std::vector<std::array<std::string, 3>> changes;  // uuid, certificate, key
    std::vector<TSaved> saved;

    std::vector<TVpnConnection> openVpnConnections() override { return connections; }
    bool mayChangeOwnConnections() override { return mayChange; }
    void changeCertificateFiles(const std::string& uuid, const std::string& certificatePath,
                                const std::string& keyPath) override;
    void saveConnection(NMConnection* connection, bool replace) override;

private:
    void answer() const;
};
