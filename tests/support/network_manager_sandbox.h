#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/openvpn_process.h"
#include "support/temp_folder.h"

// A bus daemon configured as a system bus, on a socket in a folder of the test's own. Every
// client is allowed everything, as on a bus where polkit says yes. Clients reach it through
// DBUS_SYSTEM_BUS_ADDRESS (see address()).
class TPrivateSystemBus {
public:
    // Why it cannot run here (no dbus-daemon), or nothing.
    static std::optional<std::string> unavailableReason();

    explicit TPrivateSystemBus(const TTempFolder& folder);
    std::string address() const { return "unix:path=" + socketPath_; }
    const std::string& socketPath() const { return socketPath_; }

private:
    std::string socketPath_;
    TOpenVpnProcess process_;
};

// A real NetworkManager daemon with the OpenVPN plugin, started by a test and stopped with it.
//
// It runs in the network namespace of an OpenVPN server (so a VPN connection reaches the
// server on 127.0.0.1) or in one of its own, in a mount namespace of its own: /run,
// NetworkManager's state and configuration folders are empty memory file systems there, /sys
// shows the namespace's own devices, /etc/hosts maps the gateway host to 127.0.0.1, and
// /run/dbus/system_bus_socket leads to a private system bus, which the test's own clients reach
// through DBUS_SYSTEM_BUS_ADDRESS. Its connections are kept in the test's folder; the
// machine's own NetworkManager, bus and files are never touched. Stopping it stops the daemon
// (which stops its OpenVPN plugin and the openvpn it started) and then the bus.
class TNetworkManagerSandbox {
public:
    // Why it cannot run here (not root, a program missing, no namespaces), or nothing.
    static std::optional<std::string> unavailableReason();

    // In the network namespace of `networkOf`, or in a fresh one with only the loopback device.
    TNetworkManagerSandbox(std::optional<pid_t> networkOf, const std::string& gatewayHost);
    ~TNetworkManagerSandbox();
    TNetworkManagerSandbox(const TNetworkManagerSandbox&) = delete;
    TNetworkManagerSandbox& operator=(const TNetworkManagerSandbox&) = delete;

    std::string busAddress() const { return "unix:path=" + folder_.file("bus"); }
    // A folder that serves as the home of the user who imports and renews.
    std::string home() const { return folder_.file("home"); }
    std::string log() const { return process_.log(); }

    // Runs nmcli with `arguments` against this NetworkManager, as the user of home() would;
    // returns its exit status and what it wrote on standard output and error.
    struct TResult {
        int status;
        std::string output;
    };
    TResult nmcli(const std::vector<std::string>& arguments) const;

    // Holds the NetworkManager daemon stopped (SIGSTOP) while it lives, and continues it
    // (SIGCONT) when it goes: a daemon that hangs, keeping its name on the bus and answering
    // nothing. nmcli hangs against it too, so it is not run meanwhile.
    class TStopped {
    public:
        explicit TStopped(pid_t daemon);
        ~TStopped();
        TStopped(const TStopped&) = delete;
        TStopped& operator=(const TStopped&) = delete;

    private:
        pid_t daemon_;
    };
    TStopped stopDaemon() const { return TStopped(daemonPid()); }

private:
    pid_t daemonPid() const;

    void shutDown();

    TTempFolder folder_;
    TOpenVpnProcess process_;
    std::string mountNamespace_;  // the sandbox's, as /proc/PID/ns/mnt names it
};
