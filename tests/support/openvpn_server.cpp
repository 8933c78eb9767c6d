/*
 * Runs an OpenVPN server for tests. It writes the certificates, the key, a helper script and the
 * configuration into the work folder, starts the program through TOpenVpnProcess, and waits until
 * the log shows the server ready. workDir_ is declared before process_, so the folder exists when
 * serverLaunch fills it during member initialisation.
 */
#include "support/openvpn_server.h"

#include <stdexcept>

namespace {

std::string pushedLines(const std::vector<std::string>& options) {
    std::string lines;
    for (const std::string& option : options) lines += "push \"" + option + "\"\n";
    return lines;
}

std::string serverConfig(const TOpenVpnServerSettings& settings) {
    // For TCP the server needs tcp-server, and other values such as udp pass through unchanged.
    const std::string proto = settings.proto == "tcp" ? "tcp-server" : settings.proto;
    return "server " + settings.subnet + " 255.255.255.248\n"
           "topology subnet\n"
           "proto " +
           proto +
           "\n"
           "local 127.0.0.1\n"
           "port " +
           std::to_string(TOpenVpnServer::port) +
           "\n"
           "dev " +
           settings.dev +
           "\n"
           "ca client-ca.pem\n"
           "cert server.pem\n"
           "key server-key.pem\n"
           "dh none\n"
           "data-ciphers " +
           settings.cipher +
           "\n"
           "cipher " +
           settings.cipher +
           "\n"
           "auth " +
           settings.auth +
           "\n"
           "tls-cipher " +
           settings.tlsCipher +
           "\n"
           "tls-version-min " +
           settings.tlsVersionMin +
           "\n"
           "keepalive " +
           settings.keepalive +
           "\n"
           "verb 3\n" +
           (settings.logClientSerials ? "script-security 2\ntls-verify ./client-serial.sh\n" : "") +
           pushedLines(settings.pushed);
}

TOpenVpnLaunch serverLaunch(const TTempFolder& workDir, const TOpenVpnServerSettings& settings) {
    workDir.write("client-ca.pem", settings.clientCaPem, 0600);
    workDir.write("server.pem", settings.identity.certificatePem, 0600);
    workDir.write("server-key.pem", settings.identity.privateKeyPem, 0600);
    // OpenVPN calls it for each certificate of the chain, the client's own at depth 0.
    workDir.write("client-serial.sh", "#!/bin/sh\n[ \"$1\" = 0 ] && echo \"client-serial=$tls_serial_0\"\nexit 0\n",
                  0700);
    TOpenVpnLaunch launch;
    // The configuration is written last, and write returns its full path for --config.
    launch.arguments = {"--config", workDir.write("server.conf", serverConfig(settings), 0600)};
    launch.workingDirectory = workDir.path();
    launch.logPath = workDir.file("server.log");
    // Without networkOf the server gets a namespace of its own; with it, the server joins that
    // process's namespace.
    launch.ownNetwork = !settings.networkOf;
    launch.networkOf = settings.networkOf;
    return launch;
}

}  // namespace

TOpenVpnServer::TOpenVpnServer(const TOpenVpnServerSettings& settings) : process_(serverLaunch(workDir_, settings)) {
    // A server that exits, or does not report ready within 20 s, makes the constructor throw with
    // its log. The members already built are then destroyed, which stops the process.
    if (!process_.waitForLog("Initialization Sequence Completed", std::chrono::seconds(20))) {
        throw std::runtime_error("the OpenVPN server did not start:\n" + process_.log());
    }
}
