#include "support/openvpn_client.h"

#include <filesystem>

namespace {

const std::string resolverScriptStandIn =
    "#!/bin/sh\n"
    "echo \"# $script_type $dev\" >> /etc/resolv.conf\n";

TOpenVpnLaunch clientLaunch(const TTempFolder& workDir, const std::string& profilePath, const std::string& gatewayHost,
                            const TOpenVpnServer& server, TOpenVpnClient::TResolverHook hook) {
    std::filesystem::create_directory(workDir.file("etc-openvpn"));
    workDir.write("etc-openvpn/update-resolv-conf", resolverScriptStandIn, 0755);
    TOpenVpnLaunch launch{
        .arguments = {"--config", profilePath, "--route-noexec"},
        .workingDirectory = workDir.path(),
        .logPath = workDir.file("client.log"),
        .networkOf = server.pid(),
        .bindMounts = {
            {workDir.write("hosts", "127.0.0.1 localhost\n127.0.0.1 " + gatewayHost + "\n", 0644), "/etc/hosts"},
            {workDir.write("resolv.conf", std::string(TOpenVpnClient::privateResolverFile), 0644), "/etc/resolv.conf"},
        }};
    if (hook == TOpenVpnClient::TResolverHook::standIn) {
        launch.bindMounts.emplace_back(workDir.file("etc-openvpn"), "/etc/openvpn");
    }
    return launch;
}

}  // namespace

// workDir_ is declared before process_, so the folder exists when clientLaunch writes into it.
TOpenVpnClient::TOpenVpnClient(const std::string& profilePath, const std::string& gatewayHost,
                               const TOpenVpnServer& server, TResolverHook hook)
    : process_(clientLaunch(workDir_, profilePath, gatewayHost, server, hook)) {}

bool TOpenVpnClient::waitConnected(std::chrono::milliseconds limit) {
    return process_.waitForLog("Initialization Sequence Completed", limit);
}
