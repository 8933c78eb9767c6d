/*
 * Starts and stops the helpers that the private bus and the sandbox classes need: it fills the bus
 * and NetworkManager configuration templates into a temporary folder, builds a TOpenVpnLaunch that
 * runs either dbus-daemon alone or unshare with a shell script, and hands it to TOpenVpnProcess.
 * The script writes its own pid and those of the bus and NetworkManager into the folder, and the
 * sandbox reads them back to find its mount namespace and the daemon. Shutting down turns
 * networking off through nmcli, stops the process, then waits for every process left in that mount
 * namespace and kills any that linger.
 */
#include "support/network_manager_sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* busConfigText =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=@SOCKET@</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
)";

// No polkit: every request is granted, as polkit does for an administrator.
constexpr const char* networkManagerConfig =
    "[main]\n"
    "auth-polkit=false\n"
    "plugins=keyfile\n"
    "dns=none\n"
    "rc-manager=unmanaged\n"
    "[keyfile]\n"
    "path=@FOLDER@/connections\n"
    "[logging]\n"
    "level=INFO\n";

// Run in the sandbox's private mount namespace; $1 is the sandbox's folder. A TERM (which
// unshare passes on when it is told to end) stops NetworkManager, then the bus.
constexpr const char* sandboxScript = R"(set -e
work=$1
# The test's own address for the bus ("disabled:" in every test program) is no place for the
# daemons, the plugin and the helper openvpn runs: they use the sandbox's bus.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
echo "$$" >"$work/sandbox.pid"
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/dbus /run/NetworkManager
ln -s "$work/bus" /run/dbus/system_bus_socket
for folder in /var/lib/NetworkManager /etc/NetworkManager; do
  if [ -d "$folder" ]; then mount -t tmpfs -o mode=0755 tmpfs "$folder"; fi
done
mount -t sysfs -o ro sysfs /sys
mount --bind "$work/hosts" /etc/hosts
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile &
bus=$!
echo "$bus" >"$work/bus.pid"
until [ -S "$work/bus" ]; do sleep 0.05; done
NetworkManager --debug --config="$work/NetworkManager.conf" --config-dir="$work/empty" \
  --system-config-dir="$work/empty" --intern-config="$work/intern.conf" --state-file="$work/state" \
  --pid-file=/run/NetworkManager/pid &
manager=$!
echo "$manager" >"$work/NetworkManager.pid"
trap 'kill "$manager" 2>/dev/null; wait "$manager"; kill "$bus" 2>/dev/null; wait "$bus"; exit 0' TERM INT
wait
)";

// Replaces every occurrence of mark. The search resumes after the inserted value, so a value that
// itself contains the mark is not expanded again: mark "@X@" with value "a@X@" in "@X@" gives
// "a@X@" after one replacement.
std::string replaced(std::string text, const std::string& mark, const std::string& value) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
    }
    return text;
}

// Returns the first executable match, trying the four folders in the listed order; callers fall
// back to the bare name when nothing matches, and unavailableReason reports the empty result as a
// missing program.
std::optional<std::string> findProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string candidate = std::string(folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The configuration is written before the launch, and the string that write returns is passed as
// --config-file. With --nofork the daemon stays the launched process itself.
TOpenVpnLaunch busLaunch(const TTempFolder& folder, const std::string& socketPath) {
    TOpenVpnLaunch launch;
    launch.program = findProgram("dbus-daemon").value_or("dbus-daemon");
    launch.arguments = {"--config-file=" + folder.write("bus.conf", replaced(busConfigText, "@SOCKET@", socketPath)),
                        "--nofork", "--nopidfile"};
    launch.workingDirectory = folder.path();
    launch.logPath = folder.file("bus.log");
    return launch;
}

TOpenVpnLaunch sandboxLaunch(const TTempFolder& folder, std::optional<pid_t> networkOf,
                             const std::string& gatewayHost) {
    // Every file the script reads from $work exists before the launch: bus.conf with its socket at
    // folder/bus, the NetworkManager configuration whose keyfile path points into the folder, and
    // hosts.
    folder.write("bus.conf", replaced(busConfigText, "@SOCKET@", folder.file("bus")));
    folder.write("NetworkManager.conf", replaced(networkManagerConfig, "@FOLDER@", folder.path()));
    // The plugin's helper that openvpn runs may no longer be root when it reaches the bus.
    ::chmod(folder.path().c_str(), 0755);
    folder.write("hosts", "127.0.0.1 localhost " + gatewayHost + "\n");
    ::mkdir(folder.file("empty").c_str(), 0755);
    ::mkdir(folder.file("home").c_str(), 0700);
    TOpenVpnLaunch launch;
    // Under sh -c the word "sandbox" becomes the script's $0 and the folder path its $1, which the
    // script takes as work.
    launch.program = findProgram("unshare").value_or("unshare");
    // No PID namespace: NetworkManager asks the bus for the process of every request it
    // authorizes, and a process outside such a namespace would have none there.
    launch.arguments = {"--mount", "--fork", "--kill-child=SIGTERM", "--propagation", "private",
                        "/bin/sh", "-c",     sandboxScript,          "sandbox",       folder.path()};
    launch.workingDirectory = folder.path();
    launch.logPath = folder.file("sandbox.log");
    // The two fields are always opposite: networkOf names a process whose network namespace is
    // joined, and without it ownNetwork is set.
    launch.networkOf = networkOf;
    launch.ownNetwork = !networkOf;
    return launch;
}

// A process that has ended but not been collected yet (a zombie) counts as gone.
bool processRunning(pid_t pid) {
    // The stat text reads "PID (name) S ...", and the name may itself contain ')', so the last ')'
    // is used; the state letter sits two places after it. Without any ')', as with an empty read,
    // the result is false.
    const std::string stat = TTempFolder::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::string mountNamespaceOf(pid_t pid) {
    // readlink does not end the text with a zero, so its returned length builds the string; a
    // failed read gives an empty name, which processesIn matches against nothing.
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/mnt";
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

// The running processes whose mount namespace is `mountNamespace` ("mnt:[4026532...]").
std::vector<pid_t> processesIn(const std::string& mountNamespace) {
    std::vector<pid_t> found;
    if (mountNamespace.empty()) return found;
    std::error_code error;
    // An error while listing /proc ends the scan with what was found so far instead of throwing;
    // entries whose names are not all digits are not processes.
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // A process that ends between the listing and these reads yields a different namespace
        // name or a zombie state and is left out.
        if (mountNamespaceOf(pid) == mountNamespace && processRunning(pid)) found.push_back(pid);
    }
    return found;
}

// The OpenVPN plugin's service program as its description file names it: Debian 12 keeps it in
// /usr/lib/NetworkManager, Debian 13 in /usr/libexec. Any line past the first 200 of a file is
// no description libnm would take either.
std::optional<std::string> openVpnServiceProgram() {
    // Folders are scanned in the listed order, and the first .name file whose service is the
    // OpenVPN one and that names a program wins; a missing folder sets the error code and is
    // skipped.
    for (const char* folder : {"/etc/NetworkManager/VPN", "/usr/lib/NetworkManager/VPN"}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() != ".name") continue;
            std::ifstream file(entry.path());
            std::string line;
            std::string service;
            std::string program;
            // A later key line overrides an earlier one; substr(8) drops the eight-character key,
            // so "program=/x/y" gives "/x/y".
            for (int count = 0; count < 200 && std::getline(file, line); ++count) {
                if (line.starts_with("service=")) service = line.substr(8);
                if (line.starts_with("program=")) program = line.substr(8);
            }
            if (service == "org.freedesktop.NetworkManager.openvpn" && !program.empty()) return program;
        }
    }
    return std::nullopt;
}

// Polls every 20 ms and only checks that the path exists, not that the daemon accepts connections
// yet.
bool waitForSocket(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

std::optional<std::string> TPrivateSystemBus::unavailableReason() {
    if (!findProgram("dbus-daemon")) return "the dbus-daemon program is not installed";
    return std::nullopt;
}

// socketPath_ is declared before process_, so it is filled in before busLaunch reads it. The
// constructor then waits up to ten seconds for the socket and throws with the bus log when it does
// not appear.
TPrivateSystemBus::TPrivateSystemBus(const TTempFolder& folder)
    : socketPath_(folder.file("system_bus_socket")), process_(busLaunch(folder, socketPath_)) {
    if (!waitForSocket(socketPath_, 10s)) throw std::runtime_error("the bus daemon did not start:\n" + process_.log());
}

std::optional<std::string> TNetworkManagerSandbox::unavailableReason() {
    // Checks run in order and the first failing one is reported.
    if (const auto why = openVpnUnavailableReason()) return why;
    for (const char* program : {"NetworkManager", "nmcli", "dbus-daemon", "unshare"}) {
        if (!findProgram(program)) return std::string(program) + " is not installed";
    }
    const std::optional<std::string> plugin = openVpnServiceProgram();
    // The plugin counts only when its description names a program and that program is executable.
    if (!plugin || ::access(plugin->c_str(), X_OK) != 0) {
        return "NetworkManager's OpenVPN plugin (network-manager-openvpn) is not installed";
    }
    return std::nullopt;
}

TNetworkManagerSandbox::TNetworkManagerSandbox(std::optional<pid_t> networkOf, const std::string& gatewayHost)
    : folder_("velmor-nm"), process_(sandboxLaunch(folder_, networkOf, gatewayHost)) {
    // The script's pid is read whether or not startup completed within 30 seconds, so the failure
    // path below can still find the processes in the sandbox's mount namespace and end them before
    // throwing.
    const bool started = process_.waitForLog("startup complete", 30s);
    mountNamespace_ = mountNamespaceOf(static_cast<pid_t>(std::atoi(folder_.read("sandbox.pid").c_str())));
    if (!started) {
        // The log is copied before shutDown so the message holds what was written up to the
        // failure.
        const std::string log = process_.log();
        shutDown();
        throw std::runtime_error("NetworkManager did not start:\n" + log);
    }
}

TNetworkManagerSandbox::~TNetworkManagerSandbox() { shutDown(); }

void TNetworkManagerSandbox::shutDown() {
    // Connections go down first, so the OpenVPN plugin ends its openvpn in the usual way.
    try {
        // An exception from nmcli, for example when it cannot be started, is swallowed so the rest
        // of the shutdown still runs.
        nmcli({"networking", "off"});
    } catch (const std::exception&) {
    }
    process_.stop();
    // Whatever the sandbox started (the bus, NetworkManager, the plugin, openvpn) lives in its
    // mount namespace: all of it is waited for, and ended by force when it lingers.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 50 ms until no process is left in the namespace; once ten seconds have passed,
    // each remaining one is sent SIGKILL on every later pass until the list is empty.
    for (std::vector<pid_t> left = processesIn(mountNamespace_); !left.empty(); left = processesIn(mountNamespace_)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            for (const pid_t pid : left) ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(50ms);
    }
}

pid_t TNetworkManagerSandbox::daemonPid() const {
    // The script writes this pid after starting NetworkManager; a non-positive value or an ended
    // process throws.
    const pid_t daemon = static_cast<pid_t>(std::atoi(folder_.read("NetworkManager.pid").c_str()));
    if (daemon <= 0 || !processRunning(daemon)) throw std::runtime_error("NetworkManager is not running");
    return daemon;
}

TNetworkManagerSandbox::TStopped::TStopped(pid_t daemon) : daemon_(daemon) {
    // When the signal cannot be sent this throws, so no TStopped exists whose destructor would
    // continue a daemon it never stopped.
    if (::kill(daemon_, SIGSTOP) != 0) throw std::runtime_error("NetworkManager cannot be stopped");
}

// Continuing the daemon here lets the nmcli call in shutDown reach it again.
TNetworkManagerSandbox::TStopped::~TStopped() { ::kill(daemon_, SIGCONT); }

// argv and envp hold pointers into argumentTexts and environment, which outlive posix_spawn. The
// four variables set here replace inherited ones of the same name; every other inherited variable
// is passed on.
TNetworkManagerSandbox::TResult TNetworkManagerSandbox::nmcli(const std::vector<std::string>& arguments) const {
    // The OpenVPN plugin writes an import's files under the home (1.10) or the data folder
    // (1.12): both are the sandbox's, so an import never lands in the test's own folders.
    std::vector<std::string> environment{"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(), "HOME=" + home(),
                                         "XDG_DATA_HOME=" + home() + "/.local/share", "LC_ALL=C"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (!variable.starts_with("DBUS_SYSTEM_BUS_ADDRESS=") && !variable.starts_with("HOME=") &&
            !variable.starts_with("XDG_DATA_HOME=") && !variable.starts_with("LC_ALL=")) {
            environment.push_back(variable);
        }
    }
    std::vector<std::string> argumentTexts{"nmcli"};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);

    const std::string outputPath = folder_.file("nmcli.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to nmcli.out, truncated on each run, and standard error is made a copy
    // of it, so output holds both in the order written.
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    const std::string program = findProgram("nmcli").value_or("nmcli");
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("nmcli cannot be started");
    int status = 0;
    // waitpid is retried for as long as it fails, as when a signal interrupts it.
    while (::waitpid(child, &status, 0) < 0) {
    }
    // An end by signal reports status -1; the output file is read only after the child has ended,
    // so it is complete.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, TTempFolder::readFile(outputPath)};
}
