// The Renew tab's Save renews the desktop's VPN connections made from the loaded profile as
// well, and says which in the place of the certificate validity; without NetworkManager the
// window shows nothing more than before.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "desktop/certificate_identity.h"
#include "gui/gtk_harness.h"
#include "support/system_bus_address.h"
#include "support/fake_provider.h"
#include "support/network_manager_sandbox.h"
#include "support/temp_folder.h"
#include "ui/Unit1.h"

namespace {

using namespace std::chrono_literals;

class DesktopRenewalInTheWindow : public ::testing::Test {
protected:
    void SetUp() override {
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
        window_->fileDialogHook = [this](const TFileDialogRequest&) { return std::optional<std::string>{profile_}; };
        ASSERT_TRUE(gui::showAndWait(*window_));
    }

    Gtk::Label& validity() { return window_->control<Gtk::Label>("lblRenewValidity"); }

    // Load, Renew certificate and Save new profile over the loaded file, as a user clicks them.
    void loadRenewAndSave() {
        gui::clickWidget(window_->control<Gtk::Widget>("Image1Box"));
        ASSERT_TRUE(window_->control<Gtk::Widget>("TabSheet7").get_visible());
        window_->bringToFront(TTab::TabSheet7);
        window_->control<Gtk::Button>("btnLoadProfile").clicked();
        ASSERT_TRUE(gui::runUntil([&] { return validity().get_text() != ""; }, 10s));
        const std::string loaded = window_->editorText(TEditor::renewMemo);
        window_->control<Gtk::Button>("btnRenewCert").clicked();
        ASSERT_TRUE(gui::runUntil([&] { return window_->editorText(TEditor::renewMemo) != loaded; }, 10s));
        ASSERT_TRUE(
            gui::runUntil([&] { return window_->control<Gtk::Widget>("btnSaveProfile").get_sensitive(); }, 10s));
        window_->control<Gtk::Button>("btnSaveProfile").clicked();
        gui::drainEvents();
        ASSERT_EQ(errorBoxes_, std::vector<std::string>{});
        ASSERT_EQ(profileCertificateDer(TTempFolder::readFile(profile_)),
                  firstCertificateDer(provider_.issuedCertificates().back()));
    }

    TFakeProvider provider_;
    TTempFolder files_;
    std::string profile_ = files_.file("gw1.ovpn");
    std::unique_ptr<TfrmMain> window_;
    std::vector<std::string> errorBoxes_;
};

TEST_F(DesktopRenewalInTheWindow, SaveNamesTheDesktopConnectionItUpdatedWhereTheValidityStands) {
    if (const auto why = TNetworkManagerSandbox::unavailableReason()) {
        GTEST_SKIP() << "NetworkManager cannot run here: " << *why;
    }
    const TNetworkManagerSandbox networkManager(std::nullopt, "gw1.velmor.test");
    const auto [status, output] = networkManager.nmcli({"connection", "import", "type", "openvpn", "file", profile_});
    ASSERT_EQ(status, 0) << output << networkManager.log();
    const auto [shown, data] =
        networkManager.nmcli({"--terse", "--get-values", "vpn.data", "connection", "show", "gw1"});
    ASSERT_EQ(shown, 0) << data;
    const auto certStart = data.find("cert = ");
    ASSERT_NE(certStart, std::string::npos) << data;
    const std::string certificatePath =
        data.substr(certStart + 7, data.find_first_of(",\n", certStart) - certStart - 7);

    const TSystemBusAddress bus(networkManager.busAddress());
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(loadRenewAndSave());
    EXPECT_EQ(validity().get_text(), "Desktop connection updated: \"gw1\"");
    EXPECT_EQ(validity().get_tooltip_text(), "Desktop connection updated: \"gw1\"");
    EXPECT_EQ(firstCertificateDer(TTempFolder::readFile(certificatePath)),
              firstCertificateDer(provider_.issuedCertificates().back()))
        << certificatePath;
}

TEST_F(DesktopRenewalInTheWindow, WithoutNetworkManagerSaveShowsNothingMore) {
    const TSystemBusAddress bus("unix:path=" + files_.file("no-bus-here"));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(loadRenewAndSave());
    EXPECT_TRUE(validity().get_text().raw().starts_with("Certificate valid until ")) << validity().get_text();
}

}  // namespace
