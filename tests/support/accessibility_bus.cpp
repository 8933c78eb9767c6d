#include "support/accessibility_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// This process's environment without the display, for the session bus: the accessibility bus
// launcher it starts would otherwise put its address on the display the test run shares (the
// root window's AT_SPI_BUS, which outlives it) and name its socket after the display, the same
// for every test on it.
std::vector<std::string> environmentWithoutDisplay() {
    std::vector<std::string> kept;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) kept.push_back(entry);
    }
    return kept;
}

// Starts `arguments` with its standard output into a new pipe, in `environment` (this
// process's own when empty); the child and the pipe's reading end, or -1.
pid_t startReading(std::vector<std::string> arguments, int& output, std::vector<std::string> environment = {}) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environment.empty() ? environ : envp.data()) !=
        0) {
        child = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    output = pipeEnds[0];
    return child;
}

// What the pipe gives until it closes or `limit` has passed, at most 64 KiB.
std::string readAll(int output, std::chrono::milliseconds limit, bool untilLineEnd) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text.size() < 65536 && !(untilLineEnd && text.find('\n') != std::string::npos)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd watch{output, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The accessibility bus's address, asked of the session bus (which starts its launcher).
std::optional<std::string> accessibilityBusAddress() {
    int output = -1;
    const pid_t asking = startReading({"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                       "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                                      output);
    if (asking < 0) {
        return std::nullopt;
    }
    std::string reply = readAll(output, std::chrono::seconds{20}, false);
    ::close(output);
    int status = 0;
    ::waitpid(asking, &status, 0);
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == ' ')) reply.pop_back();
    const std::size_t start = reply.find_first_not_of(' ');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || start == std::string::npos) {
        return std::nullopt;
    }
    return reply.substr(start);
}

}  // namespace

TAccessibilityBus::TAccessibilityBus()
    : sessionBefore_(environmentValue("DBUS_SESSION_BUS_ADDRESS")),
      accessibilityBefore_(environmentValue("AT_SPI_BUS_ADDRESS")) {
    int output = -1;
    sessionBus_ = startReading({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, output,
                               environmentWithoutDisplay());
    if (sessionBus_ < 0) {
        failure_ = "dbus-daemon cannot be started (Debian: dbus)";
        return;
    }
    std::string address = readAll(output, std::chrono::seconds{10}, true);
    ::close(output);
    if (address.find('\n') == std::string::npos) {
        failure_ = "dbus-daemon gave no address";
        return;
    }
    address.resize(address.find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    const std::optional<std::string> accessibility = accessibilityBusAddress();
    if (!accessibility) {
        failure_ = "the session bus started no accessibility bus (Debian: at-spi2-core)";
        return;
    }
    setenv("AT_SPI_BUS_ADDRESS", accessibility->c_str(), 1);
}

TAccessibilityBus::~TAccessibilityBus() {
    if (sessionBus_ > 0) {
        ::kill(sessionBus_, SIGTERM);
        ::waitpid(sessionBus_, nullptr, 0);
    }
    restore("DBUS_SESSION_BUS_ADDRESS", sessionBefore_);
    restore("AT_SPI_BUS_ADDRESS", accessibilityBefore_);
}
