#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One run of Debian's openvpn program, started by a test and always stopped by it.
//
// The process gets its namespaces before openvpn starts, so nothing it does can reach the
// machine: its tun device and addresses live in a network namespace of the test's own, and
// files it must not touch (/etc/hosts, /etc/resolv.conf, /etc/openvpn) are covered by bind
// mounts in a private mount namespace. Standard output and error go to a log file.

// Why openvpn cannot be run here (not root, no /dev/net/tun, no openvpn program), or nothing.
std::optional<std::string> openVpnUnavailableReason();

struct TOpenVpnLaunch {
    std::vector<std::string> arguments;  // after the program name
    std::string workingDirectory;
    std::string logPath;
    // A fresh network namespace with only the loopback interface, up.
    bool ownNetwork = false;
    // Or the network namespace of this running process (joined, not copied).
    std::optional<pid_t> networkOf;
    // Source and target paths, bound in a private mount namespace; none: the machine's mounts.
    std::vector<std::pair<std::string, std::string>> bindMounts;
    // Another program to run the same way (a bus daemon, a NetworkManager sandbox); none: openvpn.
    std::optional<std::string> program = std::nullopt;
};

class TOpenVpnProcess {
public:
    explicit TOpenVpnProcess(const TOpenVpnLaunch& launch);
    ~TOpenVpnProcess();
    TOpenVpnProcess(const TOpenVpnProcess&) = delete;
    TOpenVpnProcess& operator=(const TOpenVpnProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string log() const;
    bool running();

    // Waits until the log holds `text`; false when the process ends first or `limit` passes.
    bool waitForLog(std::string_view text, std::chrono::milliseconds limit);

    // SIGTERM, so openvpn closes its tunnel and runs its down script; SIGKILL when it takes
    // longer than a few seconds. Reaps the process. Safe to call more than once.
    void stop();

private:
    std::string logPath_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};
