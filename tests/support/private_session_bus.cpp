/*
 * Starts dbus-daemon with a configuration written into its own temporary folder, listening on a
 * unix socket in that folder, and publishes the address once the socket file appears. --nofork
 * keeps the spawned pid as the daemon itself, so the destructor can send it SIGTERM and reap it.
 */
#include "support/private_session_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

TPrivateSessionBus::TPrivateSessionBus(const std::string& serviceFolder, std::vector<std::string> environment) {
    const std::string socket = folder_.file("bus");
    std::string text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=" +
        socket + "</listen>\n  <auth>EXTERNAL</auth>\n";
    // A servicedir element is added only for a non-empty serviceFolder.
    if (!serviceFolder.empty()) text += "  <servicedir>" + serviceFolder + "</servicedir>\n";
    // The default policy allows any send, any receive and ownership of any name on this bus.
    text +=
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\"/>\n"
        "    <allow receive_sender=\"*\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";
    const std::string config = folder_.write("session.conf", text);
    std::string daemon = "/usr/bin/dbus-daemon";
    std::string configOption = "--config-file=" + config;
    std::string noFork = "--nofork";
    char* argv[] = {daemon.data(), configOption.data(), noFork.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null, while standard error stays the test's own.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> envp;
    // envp points into `environment`, the constructor's own copy, which lives until after the
    // spawn.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // An empty environment list gives the daemon the test's own environment through environ.
    if (posix_spawn(&pid_, daemon.c_str(), &actions, nullptr, argv, environment.empty() ? environ : envp.data()) != 0) {
        // Resetting pid_ to -1 on failure means the destructor signals nothing and address_ stays
        // empty.
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) return;
    // The daemon is ready once its socket is there.
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Checks up to 500 times, 10 ms apart, for about 5 s in all. If the socket never appears,
        // address_ stays empty while the daemon runs on until the destructor.
        if (::access(socket.c_str(), F_OK) == 0) {
            address_ = "unix:path=" + socket;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TPrivateSessionBus::~TPrivateSessionBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}
