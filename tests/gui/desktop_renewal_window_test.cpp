// The Renew tab's Save brings the desktop's VPN connections made from the saved profile up to
// its certificate in the background, and says what that did in a mark beside the certificate
// validity, which stays: a success plainly, a connection it may not update or a NetworkManager
// that does not answer as a warning, never in the error box. Without NetworkManager the window
// shows nothing more than before.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "core/c_release.h"
#include "gui/accessibility_bus.h"
#include "gui/gtk_harness.h"
#include "gui/settled_layout.h"
#include "profile/pem_certificate.h"
#include "profile/profile_blocks.h"
#include "support/fake_provider.h"
#include "support/network_manager_sandbox.h"
#include "support/temp_folder.h"
#include "ui/Unit1.h"

namespace {

using namespace std::chrono_literals;

// An environment variable set, or removed, for the life of the object; its old value comes
// back afterwards.
class TEnvironmentSetting {
public:
    TEnvironmentSetting(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~TEnvironmentSetting() {
        if (before_) {
            ::setenv(name_, before_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    TEnvironmentSetting(const TEnvironmentSetting&) = delete;
    TEnvironmentSetting& operator=(const TEnvironmentSetting&) = delete;

private:
    const char* name_;
    std::optional<std::string> before_;
};

// GTK joins the accessibility bus once, when it starts: the bus is there before GTK, for every
// test of the program, so that any of them can reach the window as an assistive tool does.
const gui::TAccessibilityBus& accessibilityBus() {
    static const gui::TAccessibilityBus bus;
    return bus;
}

// Stands in for a NetworkManager that hangs: it owns NetworkManager's name on a test's own
// system bus and takes every call without ever answering. GDBus reads the bus on a thread of
// its own, so calls are taken (and counted) however busy the test's thread is.
class TSilentNetworkManager {
public:
    explicit TSilentNetworkManager(const std::string& busAddress) {
        GError* error = nullptr;
        const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        connection_.reset(g_dbus_connection_new_for_address_sync(busAddress.c_str(), flags, nullptr, nullptr, &error));
        if (!connection_) throw std::runtime_error("the stand-in cannot reach the bus: " + taken(error));
        filter_ = g_dbus_connection_add_filter(connection_.get(), &swallowCalls, &calls_, nullptr);
        constexpr guint32 doNotQueue = 4;
        constexpr guint32 primaryOwner = 1;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.NetworkManager", doNotQueue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr) throw std::runtime_error("the stand-in cannot own the name: " + taken(error));
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        if (result != primaryOwner) throw std::runtime_error("the stand-in did not get NetworkManager's name");
    }
    ~TSilentNetworkManager() {
        // Closed first: the filter runs on GDBus's reading thread, which reads nothing more
        // once the connection is closed, so it no longer touches the counter when it goes.
        g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
        g_dbus_connection_remove_filter(connection_.get(), filter_);
    }
    TSilentNetworkManager(const TSilentNetworkManager&) = delete;
    TSilentNetworkManager& operator=(const TSilentNetworkManager&) = delete;

    // The calls taken and left unanswered so far.
    int calls() const { return calls_.load(); }

private:
    static GDBusMessage* swallowCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer calls) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        ++*static_cast<std::atomic<int>*>(calls);
        g_object_unref(message);
        return nullptr;
    }

    static std::string taken(GError*& error) {
        std::string text = error != nullptr ? error->message : "no reason given";
        g_clear_error(&error);
        return text;
    }

    std::unique_ptr<GDBusConnection, TRelease<g_object_unref>> connection_;
    guint filter_ = 0;
    std::atomic<int> calls_{0};
};

class DesktopRenewalInTheWindow : public ::testing::Test {
protected:
    void SetUp() override {
        accessibilityBus();
        gui::startGtk();
        std::ostringstream out;
        std::ostringstream err;
        ASSERT_EQ(runCommandLine({"velmor-vpn-to-openvpn", "generate", "-o", profile_},
                                 TConsoleContext{provider_.settings(), out, err}),
                  0)
            << err.str();
    }

    void TearDown() override {
        window_.reset();
        gui::drainEvents();
    }

    void openWindow() {
        window_ = TfrmMain::create(provider_.settings());
        window_->errorBoxHook = [this](const std::string&, const std::string& text) {
            errorBoxes_.push_back(text);
            return TErrorBoxAnswer::ok;
        };
        window_->fileDialogHook = [this](const TFileDialogRequest&) {
            ++fileDialogs_;
            return std::optional<std::string>{profile_};
        };
        ASSERT_TRUE(gui::showAndWait(*window_));
    }

    void useSystemBus(const std::string& address) { systemBus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address); }

    Gtk::Label& validity() { return window_->control<Gtk::Label>("lblRenewValidity"); }
    std::string validityText() { return validity().get_text().raw(); }
    std::string validityTooltip() { return validity().get_tooltip_text().raw(); }
    bool validityInErrorColour() { return validity().get_style_context()->has_class("error"); }
    // The mark beside the validity: a spinner while the steps after a save run, then their result.
    Gtk::Widget* markPart(const std::string& name) {
        for (Gtk::Widget* child : window_->control<Gtk::Fixed>("Panel1").get_children()) {
            if (child->get_name() == name && child->get_visible()) return child;
        }
        return nullptr;
    }
    bool stepsRunning() { return markPart("lblRenewValidityRunning") != nullptr; }
    // The result's line as a screen reader reads it, "" without one.
    std::string resultLine() {
        Gtk::Widget* result = markPart("lblRenewValidityResult");
        return result != nullptr ? gui::accessibleName(*result) : "";
    }
    std::string resultDetails() {
        Gtk::Widget* result = markPart("lblRenewValidityResult");
        return result != nullptr ? result->get_tooltip_text().raw() : "";
    }

    // Load and Renew certificate on the Renew tab, as a user clicks them; Save is left to the test.
    void loadAndRenew() {
        gui::clickWidget(window_->control<Gtk::Widget>("Image1Box"));
        ASSERT_TRUE(window_->control<Gtk::Widget>("TabSheet7").get_visible());
        window_->bringToFront(TTab::TabSheet7);
        window_->control<Gtk::Button>("btnLoadProfile").clicked();
        ASSERT_TRUE(gui::runUntil([&] { return validityText() != ""; }, 10s));
        const std::string loaded = window_->editorText(TEditor::renewMemo);
        window_->control<Gtk::Button>("btnRenewCert").clicked();
        ASSERT_TRUE(gui::runUntil([&] { return window_->editorText(TEditor::renewMemo) != loaded; }, 10s));
        ASSERT_TRUE(
            gui::runUntil([&] { return window_->control<Gtk::Widget>("btnSaveProfile").get_sensitive(); }, 10s));
    }

    // Save new profile; returns once the desktop step has ended, and checks that the profile
    // was saved with the new certificate whatever the desktop step did.
    void save() {
        window_->control<Gtk::Button>("btnSaveProfile").clicked();
        ASSERT_TRUE(gui::runUntil([&] { return !stepsRunning(); }, 45s));
        ASSERT_NO_FATAL_FAILURE(expectSavedWithTheNewCertificate());
    }
    void expectSavedWithTheNewCertificate() {
        gui::drainEvents();
        ASSERT_EQ(profileCertificateDer(TTempFolder::readFile(profile_)),
                  firstCertificateDer(provider_.issuedCertificates().back()));
    }

    // A key of its own for every certificate, so that a key file written anew can be told apart.
    TFakeProvider provider_{TFakeProviderOptions{.freshClientKeys = true}};
    TTempFolder files_;
    // The record of connections and new certificate files go into the test's folder.
    const TEnvironmentSetting stateHome_{"XDG_STATE_HOME", files_.file("state")};
    const TEnvironmentSetting dataHome_{"XDG_DATA_HOME", files_.file("data")};
    // The system bus the program asks NetworkManager on, set by each test before its first Save.
    std::optional<TEnvironmentSetting> systemBus_;
    std::string profile_ = files_.file("gw1.ovpn");
    std::unique_ptr<TfrmMain> window_;
    std::vector<std::string> errorBoxes_;
    int fileDialogs_ = 0;
};

// A connection imported with nmcli by this user (root here) is system-wide. Its copies of the
// certificate and key are rewritten in place when they are the user's own files; when they
// belong to another account, nothing of it is written and it is named as not updated.
struct TImportedCase {
    const char* name;
    bool filesOfAnotherAccount;
    const char* line;
    const char* tooltip;
    bool failure;
};

class ImportedConnection : public DesktopRenewalInTheWindow, public ::testing::WithParamInterface<TImportedCase> {};

// One item of nmcli's terse `vpn.data`: "cert = /path, key = /path, ...".
std::string vpnDataItem(const std::string& data, const std::string& name) {
    const std::string start = name + " = ";
    for (std::size_t item = 0; item < data.size();) {
        const std::size_t end = std::min(data.find_first_of(",\n", item), data.size());
        if (data.compare(item, start.size(), start) == 0) {
            return data.substr(item + start.size(), end - item - start.size());
        }
        item = data.find_first_not_of(' ', end + 1);
    }
    return {};
}

TEST_P(ImportedConnection, SaveSaysBesideTheValidityWhatBecameOfIt) {
    const TImportedCase& row = GetParam();
    if (const auto why = TNetworkManagerSandbox::unavailableReason()) {
        GTEST_SKIP() << "NetworkManager cannot run here: " << *why;
    }
    const TNetworkManagerSandbox networkManager(std::nullopt, "gw1.velmor.test");
    const auto [status, output] = networkManager.nmcli({"connection", "import", "type", "openvpn", "file", profile_});
    ASSERT_EQ(status, 0) << output << networkManager.log();
    const auto vpnData = [&] {
        const auto [shown, data] =
            networkManager.nmcli({"--terse", "--get-values", "vpn.data", "connection", "show", "gw1"});
        EXPECT_EQ(shown, 0) << data;
        return data;
    };
    const std::string importedData = vpnData();
    const std::string certificatePath = vpnDataItem(importedData, "cert");
    const std::string keyPath = vpnDataItem(importedData, "key");
    ASSERT_NE(certificatePath, "") << importedData;
    ASSERT_NE(keyPath, "") << importedData;
    ASSERT_NE(certificatePath, keyPath) << importedData;
    const std::string certificateBefore = TTempFolder::readFile(certificatePath);
    const std::string keyBefore = TTempFolder::readFile(keyPath);
    if (row.filesOfAnotherAccount) {
        constexpr uid_t nobody = 65534;
        ASSERT_EQ(::chown(certificatePath.c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(keyPath.c_str(), nobody, nobody), 0);
    }

    useSystemBus(networkManager.busAddress());
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(loadAndRenew());
    ASSERT_NO_FATAL_FAILURE(save());
    EXPECT_EQ(errorBoxes_, std::vector<std::string>{});
    EXPECT_EQ(resultLine(), row.line);
    EXPECT_EQ(resultDetails(), row.tooltip);
    EXPECT_EQ(gui::accessibleDescription(*markPart("lblRenewValidityResult")), row.tooltip);
    // The validity stays beside it, with the profile's state as the window asks it in its tooltip.
    EXPECT_NE(validityText().find(" days (until "), std::string::npos) << validityText();
    EXPECT_TRUE(validityTooltip().starts_with("Certificate valid until ")) << validityTooltip();
    EXPECT_FALSE(validityInErrorColour());
    // The connection still names the files it was imported with.
    EXPECT_EQ(vpnData(), importedData);
    if (row.filesOfAnotherAccount) {
        EXPECT_EQ(TTempFolder::readFile(certificatePath), certificateBefore);
        EXPECT_EQ(TTempFolder::readFile(keyPath), keyBefore);
    } else {
        EXPECT_EQ(firstCertificateDer(TTempFolder::readFile(certificatePath)),
                  firstCertificateDer(provider_.issuedCertificates().back()))
            << certificatePath;
        const std::string saved = TTempFolder::readFile(profile_);
        EXPECT_EQ(TTempFolder::readFile(keyPath), pemFileText(profileBlock(saved, "key").value_or(""))) << keyPath;
        EXPECT_NE(TTempFolder::readFile(keyPath), keyBefore) << keyPath;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SystemWide, ImportedConnection,
    ::testing::Values(
        TImportedCase{"FilesOfTheUsersOwn", false, "Desktop connection updated: \"gw1\"",
                      "The desktop connection \"gw1\" was updated.", false},
        TImportedCase{"FilesOfAnotherAccount", true,
                      "The desktop connection \"gw1\" could not be updated: it belongs to another account; import the "
                      "profile again to keep it renewed",
                      "The desktop connection \"gw1\" could not be updated: it belongs to another account; import the "
                      "profile again to keep it renewed.",
                      true}),
    [](const ::testing::TestParamInfo<TImportedCase>& info) { return std::string(info.param.name); });

// No system bus, or one without NetworkManager: Save says nothing more than the validity.
TEST_F(DesktopRenewalInTheWindow, WithoutNetworkManagerSaveShowsNothingMore) {
    for (const bool withBus : {false, true}) {
        SCOPED_TRACE(withBus ? "a system bus without NetworkManager" : "no system bus");
        std::optional<TTempFolder> busFolder;
        std::optional<TPrivateSystemBus> bus;
        if (withBus) {
            if (const auto why = TPrivateSystemBus::unavailableReason()) {
                GTEST_SKIP() << *why;
            }
            bus.emplace(busFolder.emplace("velmor-bus"));
            useSystemBus(bus->address());
        } else {
            useSystemBus("unix:path=" + files_.file("no-system-bus"));
        }
        ASSERT_NO_FATAL_FAILURE(openWindow());
        ASSERT_NO_FATAL_FAILURE(loadAndRenew());
        ASSERT_NO_FATAL_FAILURE(save());
        EXPECT_EQ(errorBoxes_, std::vector<std::string>{});
        EXPECT_NE(validityText().find(" days (until "), std::string::npos) << validityText();
        EXPECT_EQ(resultLine(), "");
        EXPECT_FALSE(validityInErrorColour());
        window_.reset();
        gui::drainEvents();
    }
}

// While NetworkManager takes the desktop step's calls and never answers, the window stays usable:
// a spinner beside the validity says that the step runs, another tab's step fetches, and only
// what would change the same profile (Renew certificate, another Save of it) is refused with the
// reason. At the step's deadline the mark says that the connections are unknown, as a warning,
// and the validity is still there.
TEST_F(DesktopRenewalInTheWindow, StaysUsableWhileNetworkManagerDoesNotAnswer) {
    if (const auto why = TPrivateSystemBus::unavailableReason()) {
        GTEST_SKIP() << *why;
    }
    TTempFolder busFolder("velmor-bus");
    const TPrivateSystemBus bus(busFolder);
    const TSilentNetworkManager networkManager(bus.address());
    useSystemBus(bus.address());
    ASSERT_NO_FATAL_FAILURE(openWindow());
    std::vector<std::string> plainMessages;
    window_->plainMessageHook = [&](const std::string& text) { plainMessages.push_back(text); };
    ASSERT_NO_FATAL_FAILURE(loadAndRenew());
    const std::size_t issuedBefore = provider_.issuedCertificates().size();
    const std::string validityBefore = validityText();

    const auto start = std::chrono::steady_clock::now();
    window_->control<Gtk::Button>("btnSaveProfile").clicked();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the click waited for the desktop step";
    ASSERT_NO_FATAL_FAILURE(expectSavedWithTheNewCertificate());
    const std::string saved = TTempFolder::readFile(profile_);
    ASSERT_TRUE(gui::runUntil([&] { return networkManager.calls() > 0; }, 10s)) << "NetworkManager was not asked";
    EXPECT_TRUE(stepsRunning());
    EXPECT_EQ(validityText(), validityBefore);
    EXPECT_FALSE(window_->get_window()->get_cursor()) << "no busy pointer";

    // Another tab takes a click and its step fetches.
    window_->bringToFront(TTab::TabSheet2);
    gui::drainEvents();
    gui::clickWidget(window_->control<Gtk::Widget>("btnGetProviderData"));
    EXPECT_TRUE(gui::runUntil([&] { return window_->control<Gtk::Widget>("btnGetCACertData").get_sensitive(); }, 10s))
        << "the provider step did not run";

    // The same profile waits: Renew certificate and another Save are refused, saying why.
    window_->bringToFront(TTab::TabSheet7);
    gui::drainEvents();
    gui::clickWidget(window_->control<Gtk::Widget>("btnRenewCert"));
    gui::clickWidget(window_->control<Gtk::Widget>("btnSaveProfile"));
    gui::runUntil([&] { return plainMessages.size() >= 2; }, 2s);
    EXPECT_EQ(provider_.issuedCertificates().size(), issuedBefore);
    EXPECT_EQ(TTempFolder::readFile(profile_), saved);
    ASSERT_EQ(plainMessages.size(), 2u);
    EXPECT_EQ(plainMessages[0], "Not renewed: the desktop steps after the last save of \"" + profile_ +
                                    "\" are still running. Renew once they have ended.");
    EXPECT_EQ(plainMessages[1], "Not saved: the desktop steps after the last save of \"" + profile_ +
                                    "\" are still running. Save again once they have ended.");
    EXPECT_EQ(errorBoxes_, std::vector<std::string>{});

    ASSERT_TRUE(gui::runUntil([&] { return !stepsRunning(); }, 45s)) << "the deadline ends the wait";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 45s);
    EXPECT_EQ(resultLine(), "Desktop connections: unknown, NetworkManager did not answer within 30 s");
    EXPECT_EQ(validityText(), validityBefore);
    EXPECT_EQ(errorBoxes_, std::vector<std::string>{});

    // Once the step has ended, the same profile can be renewed again.
    gui::clickWidget(window_->control<Gtk::Widget>("btnRenewCert"));
    EXPECT_TRUE(gui::runUntil([&] { return provider_.issuedCertificates().size() > issuedBefore; }, 10s));
}

}  // namespace
