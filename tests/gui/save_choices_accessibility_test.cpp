// The save dialog's two choices as a screen reader meets them: two window processes of the
// program, each through the provider steps against a fake provider, worked from this process
// through the accessibility bus alone. The real GtkFileChooserDialog opens; its check boxes are
// found by their names once they are on the screen inside it, ticked, and the dialog confirmed.
// A real NetworkManager in a sandbox takes the connection where the test may start one (root);
// the session bus of the test has no service manager, so switching renewal on fails, and that
// failure must stand beside the validity, in a mark of its own that leaves the validity readable,
// never in a box; the next save replaces it. Download is pressed through the bus too: the action
// answers at once, so the dialog it opens can be read. Both windows keep their choices in the
// same settings file, and each dialog shows what the other kept last.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "gui/gtk_harness.h"
#include "support/screen_reader.h"
#include "gui/settled_layout.h"
#include "support/accessibility_bus.h"
#include "support/fake_provider.h"
#include "support/network_manager_sandbox.h"
#include "support/temp_folder.h"
#include "ui/Unit1.h"

namespace {

using namespace std::chrono_literals;
using reader::TAccessible;

constexpr const char* addChoice = "Add to the desktop's VPN connections";
constexpr const char* renewChoice = "Renew automatically";
constexpr const char* gatewayHost = "gw1.velmor.test";
// As add-to-desktop names the connection of a TCP profile for the first gateway.
constexpr const char* connectionName = "gw1.velmor.test (TCP)";
constexpr const char* noManager = "Automatic renewal not switched on: no user service manager answers";
constexpr const char* unknownRenewal = "Automatic renewal: unknown, no user service manager answers.";

bool readable(int descriptor, int milliseconds = 0) {
    pollfd watch{descriptor, POLLIN, 0};
    return ::poll(&watch, 1, milliseconds) > 0;
}

std::string readLine(int descriptor) {
    std::string line;
    char byte = 0;
    while (line.size() < 4096 && ::read(descriptor, &byte, 1) == 1 && byte != '\n') line += byte;
    return line;
}

// ---- A window's process: the provider steps and Generate, then the main loop until told to end.

struct TWindowEnds {
    int setup;  // reads: NetworkManager's system bus address, then the user's home
    int ready;  // writes one byte once the profile is in the editor
    int command;  // 'Q': end
};

int runWindow(const TWindowEnds& ends, const std::string& folder) {
    const std::string systemBus = readLine(ends.setup);
    const std::string home = readLine(ends.setup);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.c_str(), 1);
    // The connection's files, the record of connections, and nothing outside the test's folders.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    // The save dialog opens in the working folder.
    if (::chdir(folder.c_str()) != 0) return 1;

    TFakeProvider provider;
    gui::startGtk();
    auto window = TfrmMain::create(provider.settings());
    int errorBoxes = 0;
    window->errorBoxHook = [&](const std::string&, const std::string& text) {
        std::fprintf(stderr, "error box: %s\n", text.c_str());
        ++errorBoxes;
        return TErrorBoxAnswer::ok;
    };
    if (!gui::showAndWait(*window)) return 1;
    for (const char* step : {"btnGetProviderData", "btnGetCACertData", "btnGetCapData", "btnGetCertData"}) {
        window->control<Gtk::Button>(step).clicked();
    }
    window->control<Gtk::Button>("btnGenerate").clicked();
    if (!gui::runUntil([&] { return !window->editorText(TEditor::profileMemo).empty(); }, 60s) || errorBoxes > 0) {
        std::fprintf(stderr, "the window did not get to a profile\n");
        return 1;
    }
    window->bringToFront(TTab::TabSheet5);
    gui::waitForSettledLayout(*window);
    if (::write(ends.ready, "R", 1) != 1) return 1;
    gui::runUntil([&] { return readable(ends.command); }, 600s);
    window.reset();
    gui::drainEvents();
    return errorBoxes == 0 ? 0 : 3;
}

// ---- The screen reader's side.

struct TWindowProcess {
    pid_t pid = -1;
    int setup = -1;
    int command = -1;
    int ready = -1;
};

class SaveDialogChoices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr) {
            skipped_ = "no X server (run the tests under xvfb-run)";
            return;
        }
        folder_ = std::make_unique<TTempFolder>("velmor-choices");
        for (const char* part : {"a", "b", "config", "home"}) ::mkdir(folder_->file(part).c_str(), 0700);
        // Both windows keep their choices in this one settings file.
        ::setenv("XDG_CONFIG_HOME", folder_->file("config").c_str(), 1);
        bus_ = std::make_unique<TAccessibilityBus>();
        if (!bus_->failure().empty()) {
            skipped_ = bus_->failure();
            return;
        }
        // Forked before this process starts any thread: each window lives in a child.
        for (std::size_t i = 0; i < windows_.size(); ++i) {
            int setup[2];
            int ready[2];
            int command[2];
            if (::pipe(setup) != 0 || ::pipe(ready) != 0 || ::pipe(command) != 0) {
                setUpFailure_ = "no pipe";
                return;
            }
            const pid_t pid = ::fork();
            if (pid == 0) {
                std::_Exit(runWindow(TWindowEnds{setup[0], ready[1], command[0]}, folder_->file(i == 0 ? "a" : "b")));
            }
            ::close(setup[0]);
            ::close(ready[1]);
            ::close(command[0]);
            windows_[i] = TWindowProcess{pid, setup[1], command[1], ready[0]};
        }
        std::string systemBus = "unix:path=" + folder_->file("no-system-bus");
        std::string home = folder_->file("home");
        if (const auto why = TNetworkManagerSandbox::unavailableReason()) {
            withoutNetworkManager_ = *why;
        } else {
            networkManager_ = std::make_unique<TNetworkManagerSandbox>(std::nullopt, gatewayHost);
            systemBus = networkManager_->busAddress();
            home = networkManager_->home();
        }
        for (TWindowProcess& window : windows_) {
            const std::string setup = systemBus + "\n" + home + "\n";
            char ready = 0;
            if (::write(window.setup, setup.data(), setup.size()) != static_cast<ssize_t>(setup.size()) ||
                !readable(window.ready, 120000) || ::read(window.ready, &ready, 1) != 1) {
                setUpFailure_ = "a window did not get through the provider steps to a profile";
                return;
            }
        }
        if (atspi_init() != 0) setUpFailure_ = "the AT-SPI client did not start";
    }

    static void TearDownTestSuite() {
        for (TWindowProcess& window : windows_) {
            if (window.pid <= 0) continue;
            (void)!::write(window.command, "Q", 1);
            int status = 0;
            if (!reader::waitFor([&] { return ::waitpid(window.pid, &status, WNOHANG) == window.pid; }, 30s)) {
                ::kill(window.pid, SIGKILL);
                ::waitpid(window.pid, &status, 0);
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a window showed an error box or failed";
            for (int end : {window.setup, window.command, window.ready}) ::close(end);
            window = TWindowProcess{};
        }
        networkManager_.reset();
        bus_.reset();
        folder_.reset();
    }

    void SetUp() override {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        ASSERT_EQ(setUpFailure_, "");
    }

    struct TSaveDialog {
        TAccessible chooser;
        TAccessible add;
        TAccessible renew;
    };

    // Download pressed through the bus, and the save dialog once its two choices are on the
    // screen inside it. The action answers at once: the dialog's loop does not run inside it.
    static TSaveDialog openSaveDialog(std::size_t index) {
        TSaveDialog dialog;
        const pid_t window = windows_[index].pid;
        const TAccessible download =
            reader::waitForObject(window, reader::named(ATSPI_ROLE_PUSH_BUTTON, "Download OpenVPN Profile"));
        EXPECT_TRUE(download && reader::hasState(download.get(), ATSPI_STATE_ENABLED)) << "Download cannot be pressed";
        if (!download) return dialog;
        const auto pressed = std::chrono::steady_clock::now();
        EXPECT_TRUE(reader::act(download.get(), "click"));
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2s) << "the click waited for the dialog";
        dialog.chooser = reader::waitForObject(window, [](AtspiAccessible* object) {
            return reader::roleOf(object) == ATSPI_ROLE_FILE_CHOOSER && reader::hasState(object, ATSPI_STATE_SHOWING);
        });
        EXPECT_TRUE(dialog.chooser) << "no file chooser appeared";
        if (!dialog.chooser) return dialog;
        const auto settled = [&](TAccessible& box, const char* name) {
            return reader::waitFor([&] {
                box = reader::findUnder(dialog.chooser.get(), reader::named(ATSPI_ROLE_CHECK_BOX, name));
                return box && reader::hasState(box.get(), ATSPI_STATE_SHOWING) &&
                       reader::inside(reader::extentsOf(box.get()), reader::extentsOf(dialog.chooser.get()));
            });
        };
        EXPECT_TRUE(settled(dialog.add, addChoice)) << "no check box \"" << addChoice << "\" on the screen in the dialog";
        EXPECT_TRUE(settled(dialog.renew, renewChoice)) << "no check box \"" << renewChoice << "\" on the screen in the dialog";
        for (AtspiAccessible* box : {dialog.add.get(), dialog.renew.get()}) {
            if (box == nullptr) continue;
            EXPECT_TRUE(reader::hasState(box, ATSPI_STATE_ENABLED)) << reader::nameOf(box);
            EXPECT_TRUE(reader::hasState(box, ATSPI_STATE_FOCUSABLE)) << reader::nameOf(box);
            EXPECT_NE(reader::descriptionOf(box), "") << reader::nameOf(box) << " says nothing of what it does";
        }
        return dialog;
    }

    static bool checked(AtspiAccessible* box) { return reader::hasState(box, ATSPI_STATE_CHECKED); }

    static void choose(AtspiAccessible* box, bool on) {
        if (box == nullptr || checked(box) == on) return;
        ASSERT_TRUE(reader::act(box, "click")) << reader::nameOf(box);
        EXPECT_TRUE(reader::waitFor([&] { return checked(box) == on; })) << reader::nameOf(box);
    }

    // One of the dialog's buttons ("Save", "Cancel"), pressed; returns once the dialog has gone.
    static void press(pid_t window, TSaveDialog& dialog, const char* button) {
        const TAccessible pressed =
            reader::findUnder(dialog.chooser.get(), reader::named(ATSPI_ROLE_PUSH_BUTTON, button));
        ASSERT_TRUE(pressed) << "the dialog has no button " << button;
        ASSERT_TRUE(reader::act(pressed.get(), "click"));
        dialog = TSaveDialog{};
        EXPECT_TRUE(reader::waitFor([&] {
            return reader::waitForObject(window, [](AtspiAccessible* object) {
                       return reader::roleOf(object) == ATSPI_ROLE_FILE_CHOOSER &&
                              reader::hasState(object, ATSPI_STATE_SHOWING);
                   }, 0ms) == nullptr;
        })) << "the dialog stayed";
    }

    // The line beside the profile's validity: its text and its tooltip.
    static std::pair<std::string, std::string> validity(pid_t window) {
        const TAccessible label = reader::waitForObject(
            window, reader::named(ATSPI_ROLE_LABEL, "Certificate validity of the profile"), 5s);
        if (!label) return {"(no validity label)", ""};
        return {reader::textOf(label.get()), reader::descriptionOf(label.get())};
    }

    // The mark beside it with what the last save's steps did: its name and its description;
    // nothing while no mark shows.
    static std::pair<std::string, std::string> saveResult(pid_t window) {
        const TAccessible mark = reader::waitForObject(
            window,
            [](AtspiAccessible* object) {
                return reader::roleOf(object) == ATSPI_ROLE_ICON && reader::hasState(object, ATSPI_STATE_SHOWING) &&
                       !reader::nameOf(object).empty();
            },
            0ms);
        if (!mark) return {};
        return {reader::nameOf(mark.get()), reader::descriptionOf(mark.get())};
    }

    static bool showsTheValidity(pid_t window) { return validity(window).first.find(" days (until ") != std::string::npos; }

    static std::string settingsText() { return TTempFolder::readFile(folder_->file("config/velmor-vpn-to-openvpn/settings")); }

    std::vector<std::string> vpnConnectionNames() const {
        const auto [status, output] = networkManager_->nmcli({"--terse", "--fields", "TYPE,NAME", "connection", "show"});
        EXPECT_EQ(status, 0) << output;
        std::vector<std::string> names;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("vpn:")) names.push_back(line.substr(4));
        }
        return names;
    }

    static inline std::string skipped_;
    static inline std::string setUpFailure_;
    static inline std::string withoutNetworkManager_;
    static inline std::unique_ptr<TTempFolder> folder_;
    static inline std::unique_ptr<TAccessibilityBus> bus_;
    static inline std::unique_ptr<TNetworkManagerSandbox> networkManager_;
    static inline std::array<TWindowProcess, 2> windows_;
};

TEST_F(SaveDialogChoices, AreNamedInTheSaveDialogAndDoWhatTheCommandLineDoes) {
    const pid_t window = windows_[0].pid;
    TSaveDialog dialog = openSaveDialog(0);
    ASSERT_TRUE(dialog.add && dialog.renew);
    ASSERT_NO_FATAL_FAILURE(choose(dialog.add.get(), true));
    ASSERT_NO_FATAL_FAILURE(choose(dialog.renew.get(), true));
    ASSERT_NO_FATAL_FAILURE(press(window, dialog, "Save"));

    const std::string profile = folder_->file(std::string("a/") + gatewayHost + ".ovpn");
    std::string line;
    std::string tooltip;
    if (networkManager_) {
        const std::string named = std::string("\"") + connectionName + "\"";
        line = noManager;
        tooltip = "The profile was added to the desktop's VPN connections as " + named + ".\n" + noManager + ".";
        // What is known of the saved file follows the validity's own sentence in its tooltip.
        EXPECT_TRUE(reader::waitFor([&] {
            return validity(window).second.ends_with("\n\n" + std::string(unknownRenewal) + "\nDesktop connections: " +
                                                     named + " (current)");
        })) << validity(window).second;
    } else {
        std::cerr << "No NetworkManager takes the connection: " << withoutNetworkManager_ << "\n";
        line = "Not added to the desktop's VPN connections: ";
    }
    EXPECT_TRUE(reader::waitFor([&] {
        const auto [text, details] = saveResult(window);
        return text.starts_with(line) && (tooltip.empty() || details == tooltip);
    })) << "the result did not come beside the validity";
    const auto [text, details] = saveResult(window);
    EXPECT_TRUE(showsTheValidity(window)) << validity(window).first;
    if (networkManager_) {
        EXPECT_EQ(text, line);
        EXPECT_EQ(details, tooltip);
        const std::vector<std::string> names = vpnConnectionNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), connectionName), 1) << networkManager_->log();
    } else {
        EXPECT_TRUE(text.starts_with(line)) << text;
        EXPECT_NE(details.find(noManager), std::string::npos) << details;
    }
    EXPECT_NE(TTempFolder::readFile(profile).find("<cert>"), std::string::npos) << profile;
    const std::string settings = settingsText();
    EXPECT_NE(settings.find("AddToDesktop=true"), std::string::npos) << settings;
    EXPECT_NE(settings.find("RenewAutomatically=true"), std::string::npos) << settings;

    // A save with nothing chosen has nothing to tell: the last save's result goes.
    dialog = openSaveDialog(0);
    ASSERT_TRUE(dialog.add && dialog.renew);
    ASSERT_NO_FATAL_FAILURE(choose(dialog.add.get(), false));
    ASSERT_NO_FATAL_FAILURE(choose(dialog.renew.get(), false));
    ASSERT_NO_FATAL_FAILURE(press(window, dialog, "Save"));
    EXPECT_TRUE(reader::waitFor([&] { return saveResult(window).first.empty(); })) << saveResult(window).first;
    EXPECT_TRUE(showsTheValidity(window)) << validity(window).first;
}

// A choice kept by one window is what the next dialog of another shows, and the other way round.
TEST_F(SaveDialogChoices, AreRememberedForTheNextDialogOfAnotherWindow) {
    const pid_t first = windows_[0].pid;
    const pid_t second = windows_[1].pid;
    TSaveDialog dialog = openSaveDialog(0);
    ASSERT_TRUE(dialog.add && dialog.renew);
    ASSERT_NO_FATAL_FAILURE(choose(dialog.add.get(), false));
    ASSERT_NO_FATAL_FAILURE(choose(dialog.renew.get(), true));
    ASSERT_NO_FATAL_FAILURE(press(first, dialog, "Save"));
    EXPECT_TRUE(reader::waitFor([&] { return saveResult(first).first == noManager; })) << saveResult(first).first;

    dialog = openSaveDialog(1);
    ASSERT_TRUE(dialog.add && dialog.renew);
    EXPECT_FALSE(checked(dialog.add.get()));
    EXPECT_TRUE(checked(dialog.renew.get()));
    ASSERT_NO_FATAL_FAILURE(choose(dialog.renew.get(), false));
    ASSERT_NO_FATAL_FAILURE(press(second, dialog, "Save"));
    // Nothing chosen: the validity stays, and its tooltip tells what is known of the saved file.
    EXPECT_TRUE(reader::waitFor([&] { return validity(second).second.find("\nDesktop connections: none") != std::string::npos; }))
        << validity(second).second;
    const auto [text, details] = validity(second);
    EXPECT_NE(text.find(" days (until "), std::string::npos) << text;
    EXPECT_EQ(saveResult(second).first, "");
    EXPECT_NE(details.find(std::string("\n\n") + unknownRenewal + "\n"), std::string::npos) << details;

    dialog = openSaveDialog(0);
    ASSERT_TRUE(dialog.add && dialog.renew);
    EXPECT_FALSE(checked(dialog.add.get()));
    EXPECT_FALSE(checked(dialog.renew.get()));
    // A cancelled dialog keeps nothing.
    ASSERT_NO_FATAL_FAILURE(choose(dialog.add.get(), true));
    ASSERT_NO_FATAL_FAILURE(press(first, dialog, "Cancel"));
    const std::string settings = settingsText();
    EXPECT_NE(settings.find("AddToDesktop=false"), std::string::npos) << settings;
    EXPECT_NE(settings.find("RenewAutomatically=false"), std::string::npos) << settings;
}

}  // namespace
