#pragma once

// A private accessibility bus for one window test program, as the desktop starts one for a
// session: GTK puts the program's windows on it, and the accessible_action tool reaches them
// through it as a screen reader does. Made before GTK starts; stopped with the object.

#include <glibmm.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/gtk_harness.h"

namespace gui {

class TAccessibilityBus {
public:
    TAccessibilityBus() {
        const std::string config = "/usr/share/defaults/at-spi2/accessibility.conf";
        if (!std::filesystem::exists(config) || !std::filesystem::exists(registry) ||
            Glib::find_program_in_path("dbus-daemon").empty()) {
            missing_ = "no accessibility bus here (Debian: dbus-daemon at-spi2-core)";
            return;
        }
        // Without the display, so that the bus and the registry it starts leave the display's
        // own accessibility setting alone.
        std::vector<std::string> environment;
        for (const std::string& name : Glib::listenv()) {
            if (name != "DISPLAY") environment.push_back(name + "=" + Glib::getenv(name));
        }
        const std::string address =
            start({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, environment, bus_);
        if (address.empty()) {
            missing_ = "the accessibility bus did not start";
            return;
        }
        setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
        // The registry, which lists the programs on the bus, started here rather than by the
        // bus, which would start it without the bus's address. It says so once it is listening.
        environment.push_back("AT_SPI_BUS_ADDRESS=" + address);
        if (start({registry}, environment, registry_).empty()) {
            missing_ = "the accessibility registry did not start";
        }
    }
    ~TAccessibilityBus() {
        for (const Glib::Pid pid : {registry_, bus_}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    TAccessibilityBus(const TAccessibilityBus&) = delete;
    TAccessibilityBus& operator=(const TAccessibilityBus&) = delete;

    // Why there is no bus, or "" when there is one.
    const std::string& missing() const { return missing_; }

private:
    static constexpr const char* registry = "/usr/libexec/at-spi2-registryd";

    // Starts `program` and returns the first line it writes, "" when it writes none.
    static std::string start(const std::vector<std::string>& program, const std::vector<std::string>& environment,
                             Glib::Pid& pid) {
        int output = -1;
        Glib::spawn_async_with_pipes("/", program, environment, Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD,
                                     Glib::SlotSpawnChildSetup{}, &pid, nullptr, &output, nullptr);
        std::string line;
        char byte = 0;
        while (line.size() < 4096 && read(output, &byte, 1) == 1 && byte != '\n') line += byte;
        close(output);
        return line;
    }

    Glib::Pid bus_ = 0;
    Glib::Pid registry_ = 0;
    std::string missing_;
};

// Runs `program` while the main loop goes on, until it ends or `limit` passes; its exit
// status, or -1 when it was stopped at the limit.
inline int runProgram(const std::vector<std::string>& program,
                      std::chrono::milliseconds limit = std::chrono::milliseconds{20000}) {
    Glib::Pid pid = 0;
    Glib::spawn_async("/", program, Glib::SPAWN_DO_NOT_REAP_CHILD, Glib::SlotSpawnChildSetup{}, &pid);
    int status = 0;
    const bool ended = runUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace gui
