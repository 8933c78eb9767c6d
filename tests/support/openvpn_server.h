#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/openvpn_process.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"

// What the server is made of: the settings a provider's service document announces, the CA
// it accepts client certificates from, and its own certificate and key.
struct TOpenVpnServerSettings {
    std::string proto;  // "tcp" or "udp"
    std::string dev = "tun";
    std::string cipher;
    std::string auth;
    std::string tlsCipher;
    std::string tlsVersionMin;
    std::string keepalive;
    std::string clientCaPem;
    TIssuedCertificate identity;
    // Log "client-serial=<decimal serial>" for each client certificate the server checks.
    bool logClientSerials = false;
    std::vector<std::string> pushed{};  // options pushed to every client ("dhcp-option DNS ...")
    // A second server beside a first (the other protocol) joins its network namespace and
    // takes another subnet for its tunnel.
    std::optional<pid_t> networkOf{};
    std::string subnet = "10.89.0.0";
};

// An OpenVPN 2.6 server on 127.0.0.1 port 1194 in a network namespace of its own (or of another
// server's), so its
// tun device and the small subnet behind it never appear on the machine. Clients join that
// namespace (TOpenVpnClient). Ready when the constructor returns; stopped by the destructor.
class TOpenVpnServer {
public:
    static constexpr int port = 1194;

    explicit TOpenVpnServer(const TOpenVpnServerSettings& settings);

    pid_t pid() const { return process_.pid(); }
    std::string log() const { return process_.log(); }
    bool waitForLog(std::string_view text, std::chrono::milliseconds limit) { return process_.waitForLog(text, limit); }

private:
    TTempFolder workDir_;
    TOpenVpnProcess process_;
};
