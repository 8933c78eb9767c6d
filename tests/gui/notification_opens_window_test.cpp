// A click on the notice of a failed renewal makes the desktop start the program through D-Bus
// activation and run its action "open-window". Here the test's own session bus starts the
// built program from the service file the package installs, and the window must appear on
// the X display, once, however often it is asked.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/private_session_bus.h"
#include "support/temp_folder.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* applicationId = "org.velmor2ovpn.VelmorVpnToOpenVpn";
constexpr const char* objectPath = "/org/velmor2ovpn/VelmorVpnToOpenVpn";

using TConnection = std::unique_ptr<GDBusConnection, decltype(&g_object_unref)>;

std::vector<std::string> commandLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) return lines;
    char line[256];
    while (std::fgets(line, sizeof line, output) != nullptr) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(text);
    }
    ::pclose(output);
    return lines;
}

// The windows of the process on the display whose title is the program's, as a second program
// sees them. xdotool's name search also finds the process's tooltip windows, whose own name is
// the program's file name, so each title is compared whole.
std::vector<std::string> programWindows(pid_t pid) {
    std::vector<std::string> windows;
    for (const std::string& window :
         commandLines("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name . 2>/dev/null")) {
        const std::vector<std::string> title = commandLines("xdotool getwindowname " + window + " 2>/dev/null");
        if (title == std::vector<std::string>{"Velmor VPN to OpenVPN"}) windows.push_back(window);
    }
    return windows;
}

bool call(GDBusConnection* bus, const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, applicationId, objectPath, "org.freedesktop.Application", method,
                                                  arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (error != nullptr) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
}

TEST(NotificationAction, OpensTheWindowThroughDBusActivation) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/dbus-daemon (Debian: dbus-daemon)";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool to look at the display";

    // The installed service file, with the built program first on the search path.
    const TTempFolder services("velmor-services");
    std::filesystem::copy_file(VELMOR_SOURCE_DIR "/data/org.velmor2ovpn.VelmorVpnToOpenVpn.service",
                               services.file("org.velmor2ovpn.VelmorVpnToOpenVpn.service"));
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (!variable.starts_with("PATH=") && !variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            environment.push_back(variable);
        }
    }
    environment.push_back("NO_AT_BRIDGE=1");  // the test bus has no accessibility bus to offer
    const char* path = std::getenv("PATH");
    environment.push_back(std::string("PATH=") + VELMOR_BINARY_DIR "/src/app:" + (path != nullptr ? path : "/usr/bin"));
    const TPrivateSessionBus bus(services.path(), environment);
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const TConnection connection(g_dbus_connection_new_for_address_sync(
                                     bus.address().c_str(),
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, nullptr),
                                 &g_object_unref);
    ASSERT_TRUE(connection);

    // What the shell sends for a click on the notice: the notice's default action.
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    ASSERT_TRUE(call(connection.get(), "ActivateAction",
                     g_variant_new("(s@ava{sv})", "open-window",
                                   g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0), &platform)));

    GVariant* owner = g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", applicationId), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(owner, nullptr) << "the program did not take its name";
    guint32 pid = 0;
    g_variant_get(owner, "(u)", &pid);
    g_variant_unref(owner);

    const auto waitForWindows = [&](std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (programWindows(static_cast<pid_t>(pid)).size() != count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
        }
        return programWindows(static_cast<pid_t>(pid)).size();
    };
    EXPECT_EQ(waitForWindows(1), 1u);

    // A second click, and a plain activation, bring the same window forward.
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    EXPECT_TRUE(call(connection.get(), "Activate", g_variant_new("(a{sv})", &platform)));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(programWindows(static_cast<pid_t>(pid)).size(), 1u);

    // The bus started the program; it ends with the test.
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    for (int attempt = 0; attempt < 100 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++attempt) {
        std::this_thread::sleep_for(50ms);
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace
