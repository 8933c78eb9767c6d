// A click on the notice of a failed renewal makes the desktop start the program through D-Bus
// activation and run its action "open-window", or "open-profile" with the profile's path. Here
// the test's own session bus starts the built program from the service file the package
// installs, and the window must appear on the X display, once, however often it is asked; asked
// for a profile, a screen reader must find it on the Renew tab, ready for Renew certificate.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_commands.h"
#include "support/fake_provider.h"
#include "support/private_session_bus.h"
#include "support/temp_folder.h"
#if __has_include(<atspi/atspi.h>)
#include "gui/accessibility_bus.h"
#include "support/screen_reader.h"
#define VELMOR_SCREEN_READER 1
#endif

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

// The test's session bus with the service file the package installs, which starts the built
// program (first on the search path) in this process's environment; `accessible` leaves the
// program on the accessibility bus that environment names.
struct TActivationBus {
    explicit TActivationBus(bool accessible) {
        std::filesystem::copy_file(VELMOR_SOURCE_DIR "/data/org.velmor2ovpn.VelmorVpnToOpenVpn.service",
                                   services.file("org.velmor2ovpn.VelmorVpnToOpenVpn.service"));
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            if (!variable.starts_with("PATH=") && !variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
                environment.push_back(variable);
            }
        }
        if (!accessible) environment.push_back("NO_AT_BRIDGE=1");  // no accessibility bus to offer
        const char* path = std::getenv("PATH");
        environment.push_back(std::string("PATH=") + VELMOR_BINARY_DIR "/src/app:" +
                              (path != nullptr ? path : "/usr/bin"));
        bus = std::make_unique<TPrivateSessionBus>(services.path(), environment);
        if (bus->address().empty()) return;
        connection.reset(g_dbus_connection_new_for_address_sync(
            bus->address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    }

    // What the shell sends for a click on the notice: the notice's default action, with its target.
    bool activate(const char* action, GVariant* target = nullptr) const {
        GVariantBuilder platform;
        g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
        GVariant* targets = target != nullptr ? g_variant_new_variant(target) : nullptr;
        return call(connection.get(), "ActivateAction",
                    g_variant_new("(s@ava{sv})", action,
                                  g_variant_new_array(G_VARIANT_TYPE_VARIANT, &targets, targets != nullptr ? 1 : 0),
                                  &platform));
    }

    // The process that owns the program's name; 0 when none does.
    pid_t program() const {
        GVariant* owner = g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                      g_variant_new("(s)", applicationId), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owner == nullptr) return 0;
        guint32 pid = 0;
        g_variant_get(owner, "(u)", &pid);
        g_variant_unref(owner);
        return static_cast<pid_t>(pid);
    }

    const TTempFolder services{"velmor-services"};
    std::unique_ptr<TPrivateSessionBus> bus;
    TConnection connection{nullptr, &g_object_unref};
};

#ifdef VELMOR_SCREEN_READER
// One accessibility bus for the test program, as a session has one: its registry starts once.
const gui::TAccessibilityBus& accessibilityBus() {
    static const gui::TAccessibilityBus bus;
    return bus;
}
#endif

// The bus started the program; it ends with the test.
void endProgram(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int attempt = 0; attempt < 100 && ::kill(pid, 0) == 0; ++attempt) {
        std::this_thread::sleep_for(50ms);
    }
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
}

TEST(NotificationAction, OpensTheWindowThroughDBusActivation) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/dbus-daemon (Debian: dbus-daemon)";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool to look at the display";

    const TActivationBus activation(false);
    ASSERT_TRUE(activation.connection) << "dbus-daemon did not start";
    ASSERT_TRUE(activation.activate("open-window"));
    const pid_t pid = activation.program();
    ASSERT_NE(pid, 0) << "the program did not take its name";
    const TConnection& connection = activation.connection;
    GVariantBuilder platform;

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

    endProgram(pid);
}

// The notice of one profile: its click opens the window on the Renew tab with that profile
// loaded, as a screen reader finds it, and Renew certificate can be pressed.
TEST(NotificationAction, OpensTheRenewTabWithTheNoticesProfileLoaded) {
#ifndef VELMOR_SCREEN_READER
    GTEST_SKIP() << "no AT-SPI client library to read the window (Debian: libatspi2.0-dev)";
#else
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/dbus-daemon (Debian: dbus-daemon)";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    const gui::TAccessibilityBus& accessibility = accessibilityBus();
    if (!accessibility.missing().empty()) GTEST_SKIP() << accessibility.missing();

    const TTempFolder files("velmor-notice");
    const std::string profile = files.file("expiring.ovpn");
    {
        TFakeProvider provider;
        std::ostringstream out;
        std::ostringstream err;
        ASSERT_EQ(runCommandLine({"velmor-vpn-to-openvpn", "generate", "--output", profile},
                                 TConsoleContext{provider.settings(), out, err}),
                  0)
            << err.str();
    }
    const std::string text = TTempFolder::readFile(profile);

    const TActivationBus activation(true);
    ASSERT_TRUE(activation.connection) << "dbus-daemon did not start";
    ASSERT_TRUE(activation.activate("open-profile", g_variant_new_string(profile.c_str())));
    const pid_t pid = activation.program();
    ASSERT_NE(pid, 0) << "the program did not take its name";
    ASSERT_EQ(atspi_init(), 0);

    const reader::TAccessible tab = reader::waitForObject(pid, reader::named(ATSPI_ROLE_PAGE_TAB, "Renew"));
    ASSERT_TRUE(tab) << "no Renew tab";
    EXPECT_TRUE(reader::waitFor([&] { return reader::hasState(tab.get(), ATSPI_STATE_SELECTED); }))
        << "the Renew tab is not in front";
    // The editor on the Renew tab, showing the profile as the file holds it.
    const reader::TAccessible editor = reader::waitForObject(pid, [&](AtspiAccessible* object) {
        return reader::roleOf(object) == ATSPI_ROLE_TEXT && reader::hasState(object, ATSPI_STATE_SHOWING) &&
               reader::textOf(object) == text;
    });
    EXPECT_TRUE(editor) << "the profile is not in a shown editor";
    const reader::TAccessible renew =
        reader::waitForObject(pid, reader::named(ATSPI_ROLE_PUSH_BUTTON, "Renew certificate"));
    ASSERT_TRUE(renew);
    EXPECT_TRUE(reader::hasState(renew.get(), ATSPI_STATE_ENABLED)) << "Renew certificate cannot be pressed";
    EXPECT_TRUE(reader::hasState(renew.get(), ATSPI_STATE_SHOWING));
    const reader::TAccessible validity =
        reader::waitForObject(pid, reader::named(ATSPI_ROLE_LABEL, "Certificate validity of the loaded profile"));
    ASSERT_TRUE(validity);
    EXPECT_NE(reader::textOf(validity.get()).find(" days (until "), std::string::npos) << reader::textOf(validity.get());
    endProgram(pid);
#endif
}

// A profile moved or deleted since the notice: the desktop's request has its answer at once, and
// a plain message with one button names the file and the reason; the box for faults stays away.
TEST(NotificationAction, SaysPlainlyThatTheNoticesProfileIsGone) {
#ifndef VELMOR_SCREEN_READER
    GTEST_SKIP() << "no AT-SPI client library to read the window (Debian: libatspi2.0-dev)";
#else
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/dbus-daemon (Debian: dbus-daemon)";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    const gui::TAccessibilityBus& accessibility = accessibilityBus();
    if (!accessibility.missing().empty()) GTEST_SKIP() << accessibility.missing();

    const TTempFolder files("velmor-notice");
    const std::string profile = files.file("moved.ovpn");
    const TActivationBus activation(true);
    ASSERT_TRUE(activation.connection) << "dbus-daemon did not start";
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(activation.activate("open-profile", g_variant_new_string(profile.c_str())));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the request waited for the message's answer";
    const pid_t pid = activation.program();
    ASSERT_NE(pid, 0) << "the program did not take its name";
    const int client = atspi_init();
    ASSERT_TRUE(client == 0 || client == 1) << "the AT-SPI client did not start";  // 1: started before

    const reader::TAccessible message = reader::waitForObject(pid, [](AtspiAccessible* object) {
        const AtspiRole role = reader::roleOf(object);
        return (role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_DIALOG) && reader::hasState(object, ATSPI_STATE_SHOWING);
    });
    ASSERT_TRUE(message) << "no message";
    std::string said;
    int buttons = 0;
    reader::findUnder(message.get(), [&](AtspiAccessible* object) {
        if (reader::roleOf(object) == ATSPI_ROLE_LABEL) said += reader::textOf(object) + "\n";
        if (reader::roleOf(object) == ATSPI_ROLE_PUSH_BUTTON && reader::hasState(object, ATSPI_STATE_SHOWING)) ++buttons;
        return false;
    });
    EXPECT_NE(said.find(profile), std::string::npos) << said;
    EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;
    EXPECT_EQ(said.find("Abort"), std::string::npos) << said;
    EXPECT_EQ(said.find("data corruption"), std::string::npos) << said;
    EXPECT_EQ(buttons, 1) << said;
    const reader::TAccessible ok = reader::findUnder(message.get(), [](AtspiAccessible* object) {
        return reader::roleOf(object) == ATSPI_ROLE_PUSH_BUTTON && reader::hasState(object, ATSPI_STATE_SHOWING);
    });
    ASSERT_TRUE(ok);
    EXPECT_TRUE(reader::act(ok.get(), "click"));
    EXPECT_TRUE(reader::waitFor([&] { return !reader::hasState(message.get(), ATSPI_STATE_SHOWING); }))
        << "the message stayed";
    endProgram(pid);
#endif
}

}  // namespace
