#pragma once

#include <chrono>
#include <string>

#include "support/openvpn_process.h"
#include "support/openvpn_server.h"
#include "support/temp_folder.h"

// `openvpn --config <profile> --route-noexec` with the profile file as the program wrote it.
//
// It runs in the server's network namespace and in a private mount namespace where /etc/hosts
// maps the gateway host to 127.0.0.1, /etc/resolv.conf is a file of the client's own and
// /etc/openvpn holds a stand-in for the resolver update script that a Linux profile runs.
// openvpn refuses to start at all when a profile's up script is missing ("Options error:
// --up script fails with ... No such file or directory"), and the real script would reach
// beyond the namespace through resolvconf; the stand-in only notes each call in the private
// resolver file, so a test can see that the profile's script lines ran.
class TOpenVpnClient {
public:
    // Which /etc/openvpn/update-resolv-conf a Linux profile runs.
    enum class TResolverHook {
        standIn,   // the stand-in above
        machines,  // the machine's own script; only where /sbin/resolvconf is missing, which makes it
                   // do nothing, as it would otherwise reach beyond the namespace
    };

    TOpenVpnClient(const std::string& profilePath, const std::string& gatewayHost, const TOpenVpnServer& server,
                   TResolverHook hook = TResolverHook::standIn);

    // Waits for "Initialization Sequence Completed"; false when openvpn ends first or `limit` passes.
    bool waitConnected(std::chrono::milliseconds limit);
    bool waitForLog(std::string_view text, std::chrono::milliseconds limit) { return process_.waitForLog(text, limit); }
    std::string log() const { return process_.log(); }
    // The private /etc/resolv.conf as the client's scripts left it.
    std::string resolverFileText() const { return workDir_.read("resolv.conf"); }
    void stop() { process_.stop(); }

    static constexpr std::string_view privateResolverFile = "# private resolver file of an OpenVPN test client\n";

private:
    TTempFolder workDir_;
    TOpenVpnProcess process_;
};
