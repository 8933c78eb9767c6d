// The real window against a fake provider: beside the lists and beside the Renew buttons it
// says how long the client certificate in the editor lasts, in the user's locale.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/gtk_harness.h"
#include "profile/dns_hook_check.h"
#include "support/fake_provider.h"
#include "support/temp_folder.h"
#include "ui/Unit1.h"

namespace {

using namespace std::chrono_literals;

// The date as the German locale writes it ("%x" there is day.month.year), in local time.
std::string germanDate(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

class ValidityInTheWindow : public ::testing::Test {
protected:
    void SetUp() override {
        gui::startGtk();
        const char* before = std::setlocale(LC_TIME, nullptr);
        timeLocaleBefore_ = before != nullptr ? before : "C";
        ASSERT_NE(std::setlocale(LC_TIME, "de_DE.UTF-8"), nullptr) << "the German locale is not installed";
        window = TfrmMain::create(provider.settings());
        window->errorBoxHook = [this](const std::string&, const std::string& text) {
            errorBoxes.push_back(text);
            return TErrorBoxAnswer::ok;
        };
        window->fileDialogHook = [this](const TFileDialogRequest&) {
            auto answer = dialogAnswers.empty() ? std::nullopt : dialogAnswers.front();
            if (!dialogAnswers.empty()) dialogAnswers.pop_front();
            return answer;
        };
        ASSERT_TRUE(gui::showAndWait(*window));
    }

    void TearDown() override {
        window.reset();
        gui::drainEvents();
        std::setlocale(LC_TIME, timeLocaleBefore_.c_str());
    }

    Gtk::Label& label(const char* name) { return window->control<Gtk::Label>(name); }

    // Clicks the button and waits until `done` holds (the step may run in the background).
    void clickUntil(const char* button, const std::function<bool()>& done) {
        ASSERT_TRUE(window->control<Gtk::Widget>(button).get_sensitive()) << button;
        window->control<Gtk::Button>(button).clicked();
        ASSERT_TRUE(gui::runUntil(done, 10s)) << button;
        ASSERT_EQ(errorBoxes, std::vector<std::string>{}) << button;
    }

    // The label fits its place right of the other controls of its row, whole and unmoved.
    void expectInPlace(const char* name, const char* panel, int left, int height) {
        Gtk::Label& shown = label(name);
        Gtk::Widget& row = window->control<Gtk::Widget>(panel);
        ASSERT_TRUE(gui::runUntil([&] { return row.get_allocated_height() > 1; })) << panel << " is not laid out";
        const gui::TBox box = gui::boxIn(shown, row);
        EXPECT_EQ(box.x, left) << name;
        EXPECT_EQ(box.y, 0) << name;
        EXPECT_LE(box.height, height) << name;
        EXPECT_EQ(row.get_allocated_height(), height) << name;
        EXPECT_FALSE(pango_layout_is_ellipsized(shown.get_layout()->gobj())) << name << ": " << shown.get_text();
    }

    bool showsError(const char* name) { return label(name).get_style_context()->has_class("error"); }

    TFakeProvider provider;
    TTempFolder files;
    std::unique_ptr<TfrmMain> window;
    std::vector<std::string> errorBoxes;
    std::deque<std::optional<std::string>> dialogAnswers;

private:
    std::string timeLocaleBefore_;
};

TEST_F(ValidityInTheWindow, ShowsTheEndAndTheDaysLeftAfterGenerateLoadAndRenew) {
    EXPECT_EQ(label("lblProfileValidity").get_text(), "");
    EXPECT_EQ(label("lblRenewValidity").get_text(), "");

    // Generate: a certificate that lasts three days and a half.
    provider.setClientCertificateLifetime(72h + 30min);
    const auto issuedFrom = std::chrono::system_clock::now();
    const std::pair<const char*, const char*> steps[] = {{"btnGetProviderData", "btnGetCACertData"},
                                                         {"btnGetCACertData", "btnGetCapData"},
                                                         {"btnGetCapData", "btnGetCertData"},
                                                         {"btnGetCertData", "btnGenerate"}};
    for (const auto& [step, next] : steps) {
        ASSERT_NO_FATAL_FAILURE(clickUntil(step, [&] { return window->control<Gtk::Widget>(next).get_sensitive(); }));
    }
    const auto issuedUntil = std::chrono::system_clock::now();
    ASSERT_NO_FATAL_FAILURE(clickUntil("btnGenerate", [&] { return label("lblProfileValidity").get_text() != ""; }));
    const std::string generated = label("lblProfileValidity").get_text();
    EXPECT_TRUE(generated == "Certificate valid until " + germanDate(issuedFrom + 72h + 30min) + " (4 days left)" ||
                generated == "Certificate valid until " + germanDate(issuedUntil + 72h + 30min) + " (4 days left)")
        << generated;
    EXPECT_FALSE(showsError("lblProfileValidity"));
    expectInPlace("lblProfileValidity", "pnlProfile", 432, 23);

    // Load a profile whose certificate ended half an hour ago.
    const std::string expiredProfile = files.write(
        "expired.ovpn",
        "client\n<ca>\n" + provider.caCertificateText() + "</ca>\n<cert>\n" +
            provider.providerCa().issueClient("velmor-client-old", false, TClientKeyForm::rsa, -30min).certificatePem +
            "</cert>\n<key>\nOLD KEY\n</key>\n");
    const std::string endedOn = germanDate(std::chrono::system_clock::now() - 30min);
    window->bringToFront(TTab::TabSheet6);
    gui::drainEvents();
    ASSERT_TRUE(gui::clickWidgetUntil(window->control<Gtk::Widget>("Image1Box"),
                                      [&] { return window->control<Gtk::Widget>("TabSheet7").get_visible(); }));
    window->bringToFront(TTab::TabSheet7);
    dialogAnswers.push_back(expiredProfile);
    ASSERT_NO_FATAL_FAILURE(clickUntil("btnLoadProfile", [&] { return label("lblRenewValidity").get_text() != ""; }));
    EXPECT_EQ(label("lblRenewValidity").get_text(), "Certificate expired on " + endedOn);
    EXPECT_TRUE(showsError("lblRenewValidity"));
    expectInPlace("lblRenewValidity", "Panel1", 486, 24);

    // Renew: the new certificate lasts 84 days, and the error colour goes.
    provider.setClientCertificateLifetime(84 * 24h);
    ASSERT_NO_FATAL_FAILURE(clickUntil("btnRenewCert", [&] {
        return label("lblRenewValidity").get_text().raw().starts_with("Certificate valid until ");
    }));
    EXPECT_TRUE(label("lblRenewValidity").get_text().raw().ends_with(" (84 days left)"))
        << label("lblRenewValidity").get_text();
    EXPECT_FALSE(showsError("lblRenewValidity"));
    expectInPlace("lblRenewValidity", "Panel1", 486, 24);

    // A file without a certificate; the profile tab still shows its own.
    dialogAnswers.push_back(files.write("plain.ovpn", "client\nremote gw1.velmor.test 1194\n"));
    ASSERT_NO_FATAL_FAILURE(clickUntil(
        "btnLoadProfile", [&] { return label("lblRenewValidity").get_text() == "No client certificate found"; }));
    EXPECT_FALSE(showsError("lblRenewValidity"));
    EXPECT_EQ(label("lblProfileValidity").get_text(), generated);
}

TEST_F(ValidityInTheWindow, ALinuxProfileWhoseDnsLinesWouldDoNothingHereSaysSoBesideTheLists) {
    const std::pair<const char*, const char*> steps[] = {{"btnGetProviderData", "btnGetCACertData"},
                                                         {"btnGetCACertData", "btnGetCapData"},
                                                         {"btnGetCapData", "btnGetCertData"},
                                                         {"btnGetCertData", "btnGenerate"}};
    for (const auto& [step, next] : steps) {
        ASSERT_NO_FATAL_FAILURE(clickUntil(step, [&] { return window->control<Gtk::Widget>(next).get_sensitive(); }));
    }
    ASSERT_NO_FATAL_FAILURE(clickUntil("btnGenerate", [&] { return label("lblProfileValidity").get_text() != ""; }));
    const std::string validity = label("lblProfileValidity").get_text();
    ASSERT_TRUE(validity.starts_with("Certificate valid until ")) << validity;

    // The user picks Linux in the OS list, as a click on the entry would.
    auto& os = window->control<Gtk::ComboBoxText>("cmbOS");
    const auto pick = [&](const char* entry) {
        int row = 0;
        for (const auto& item : os.get_model()->children()) {
            Glib::ustring text;
            item.get_value(0, text);
            if (text == entry) os.set_active(row);
            ++row;
        }
        gui::drainEvents();
    };
    pick("Linux");
    const std::string profile = window->editorText(TEditor::profileMemo);
    ASSERT_TRUE(holdsResolvConfHook(profile));
    // What this machine lacks decides the note; where the hook works the label keeps the date.
    const std::optional<std::string> note = dnsHookNote(profile);
    if (note) {
        EXPECT_EQ(label("lblProfileValidity").get_text(), std::string(dnsHookShortNote));
        EXPECT_EQ(label("lblProfileValidity").get_tooltip_text(), *note + "\n\n" + validity);
        EXPECT_TRUE(label("lblProfileValidity").get_style_context()->has_class("warning"));
    } else {
        EXPECT_EQ(label("lblProfileValidity").get_text(), validity);
    }

    pick("Windows");
    EXPECT_EQ(label("lblProfileValidity").get_text(), validity);
    EXPECT_EQ(label("lblProfileValidity").get_tooltip_text(), validity);
    EXPECT_FALSE(label("lblProfileValidity").get_style_context()->has_class("warning"));
}

}  // namespace
