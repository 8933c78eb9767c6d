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
#include "gui/settled_layout.h"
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
    std::string tooltip(const char* name) { return label(name).get_tooltip_text().raw(); }

    // Clicks the button and waits until `done` holds (the step may run in the background).
    void clickUntil(const char* button, const std::function<bool()>& done) {
        ASSERT_TRUE(window->control<Gtk::Widget>(button).get_sensitive()) << button;
        window->control<Gtk::Button>(button).clicked();
        ASSERT_TRUE(gui::runUntil(done, 10s)) << button;
        ASSERT_EQ(errorBoxes, std::vector<std::string>{}) << button;
    }

    // Once GTK has laid the tab out again, the label keeps its place right of the other controls
    // of its row, and the row and the editor below keep theirs. The label is one line of at least
    // the theme's small text, never cut short, with the whole sentence in its tooltip.
    void expectInPlace(const char* name, const char* panel, const char* editor, int left, int height) {
        Gtk::Label& shown = label(name);
        Gtk::Widget& row = window->control<Gtk::Widget>(panel);
        Gtk::Widget& below = window->control<Gtk::Widget>(editor);
        ASSERT_TRUE(gui::waitForSettledLayout(*window)) << "the window drew no new frame";
        const gui::TBox box = gui::boxIn(shown, row);
        EXPECT_EQ(box.x, left) << name;
        EXPECT_EQ(box.y, 0) << name;
        EXPECT_LE(box.height, height) << name;
        EXPECT_EQ(row.get_allocated_height(), height) << name;
        const gui::TBox editorBox = gui::boxIn(below, *row.get_parent());
        EXPECT_EQ(editorBox.y, height) << editor;
        EXPECT_EQ(editorBox.y + editorBox.height, row.get_parent()->get_allocated_height()) << editor;

        PangoLayout* layout = shown.get_layout()->gobj();
        EXPECT_EQ(pango_layout_get_line_count(layout), 1) << name << ": " << shown.get_text();
        EXPECT_GE(fontPixels(shown.get_style_context()->get_font()), smallTextPixels() - 0.01) << name;
        const Glib::RefPtr<Pango::Layout> whole = shown.create_pango_layout(shown.get_text());
        int wholeWidth = 0;
        int wholeHeight = 0;
        whole->get_pixel_size(wholeWidth, wholeHeight);
        EXPECT_FALSE(pango_layout_is_ellipsized(layout)) << name << ": " << shown.get_text();
        EXPECT_LE(wholeWidth, shown.get_allocated_width())
            << name << ": " << shown.get_text() << ", " << wholeWidth << " px in " << shown.get_allocated_width();
    }

    // A font's height in pixels on this screen.
    static double fontPixels(const Pango::FontDescription& font) {
        const double size = static_cast<double>(font.get_size()) / PANGO_SCALE;
        if (font.get_size_is_absolute()) {
            return size;
        }
        const double resolution = Gdk::Screen::get_default()->get_resolution();
        return size * (resolution > 0 ? resolution : 96.0) / 72.0;
    }

    // The theme's small text: the desktop's font one CSS step ("small") down.
    static double smallTextPixels() {
        const Pango::FontDescription desktop(Gtk::Settings::get_default()->property_gtk_font_name().get_value());
        return fontPixels(desktop) / 1.2;
    }

    // The four steps and Generate, with the certificate the provider issues now.
    void generateProfile() {
        const std::pair<const char*, const char*> steps[] = {{"btnGetProviderData", "btnGetCACertData"},
                                                             {"btnGetCACertData", "btnGetCapData"},
                                                             {"btnGetCapData", "btnGetCertData"},
                                                             {"btnGetCertData", "btnGenerate"}};
        for (const auto& [step, next] : steps) {
            ASSERT_NO_FATAL_FAILURE(
                clickUntil(step, [&] { return window->control<Gtk::Widget>(next).get_sensitive(); }));
        }
        ASSERT_NO_FATAL_FAILURE(
            clickUntil("btnGenerate", [&] { return label("lblProfileValidity").get_text() != ""; }));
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
    ASSERT_NO_FATAL_FAILURE(generateProfile());
    const auto issuedUntil = std::chrono::system_clock::now();
    const std::string generated = label("lblProfileValidity").get_text();
    EXPECT_TRUE(generated == "4 days (until " + germanDate(issuedFrom + 72h + 30min) + ")" ||
                generated == "4 days (until " + germanDate(issuedUntil + 72h + 30min) + ")")
        << generated;
    const std::string sentence = tooltip("lblProfileValidity");
    EXPECT_TRUE(sentence == "Certificate valid until " + germanDate(issuedFrom + 72h + 30min) + " (4 days left)" ||
                sentence == "Certificate valid until " + germanDate(issuedUntil + 72h + 30min) + " (4 days left)")
        << sentence;
    EXPECT_FALSE(showsError("lblProfileValidity"));
    expectInPlace("lblProfileValidity", "pnlProfile", "profileMemoScroller", 432, 23);

    // Load a profile whose certificate ended half an hour ago.
    const std::string expiredProfile = files.write(
        "expired.ovpn",
        "client\n<ca>\n" + provider.caCertificateText() + "</ca>\n<cert>\n" +
            provider.providerCa().issueClient("velmor-client-old", false, TClientKeyForm::rsa, -30min).certificatePem +
            "</cert>\n<key>\nOLD KEY\n</key>\n");
    const std::string endedOn = germanDate(std::chrono::system_clock::now() - 30min);
    window->bringToFront(TTab::TabSheet6);
    gui::drainEvents();
    gui::clickWidget(window->control<Gtk::Widget>("Image1Box"));
    ASSERT_TRUE(window->control<Gtk::Widget>("TabSheet7").get_visible());
    window->bringToFront(TTab::TabSheet7);
    dialogAnswers.push_back(expiredProfile);
    ASSERT_NO_FATAL_FAILURE(clickUntil("btnLoadProfile", [&] { return label("lblRenewValidity").get_text() != ""; }));
    EXPECT_EQ(label("lblRenewValidity").get_text(), "Expired on " + endedOn);
    EXPECT_TRUE(tooltip("lblRenewValidity").starts_with("Certificate expired on " + endedOn)) << tooltip("lblRenewValidity");
    EXPECT_TRUE(showsError("lblRenewValidity"));
    expectInPlace("lblRenewValidity", "Panel1", "renewMemoScroller", 486, 24);

    // Renew: the new certificate lasts 84 days, and the error colour goes.
    provider.setClientCertificateLifetime(84 * 24h);
    ASSERT_NO_FATAL_FAILURE(clickUntil("btnRenewCert", [&] {
        return label("lblRenewValidity").get_text().raw().starts_with("84 days (until ");
    }));
    EXPECT_FALSE(showsError("lblRenewValidity"));
    expectInPlace("lblRenewValidity", "Panel1", "renewMemoScroller", 486, 24);

    // A file without a certificate; the profile tab still shows its own.
    dialogAnswers.push_back(files.write("plain.ovpn", "client\nremote gw1.velmor.test 1194\n"));
    ASSERT_NO_FATAL_FAILURE(clickUntil(
        "btnLoadProfile", [&] { return label("lblRenewValidity").get_text() == "No certificate"; }));
    EXPECT_TRUE(tooltip("lblRenewValidity").starts_with("No client certificate found")) << tooltip("lblRenewValidity");
    EXPECT_FALSE(showsError("lblRenewValidity"));
    EXPECT_EQ(label("lblProfileValidity").get_text(), generated);
}

// OpenVPN refuses a certificate before its start: the window says when it begins, as a fault.
TEST_F(ValidityInTheWindow, SaysWhenACertificateThatIsNotValidYetBegins) {
    provider.setClientCertificateLifetime(114 * 24h, 30 * 24h);
    const auto issuedFrom = std::chrono::system_clock::now();
    ASSERT_NO_FATAL_FAILURE(generateProfile());
    const auto issuedUntil = std::chrono::system_clock::now();
    const std::string shown = label("lblProfileValidity").get_text();
    EXPECT_TRUE(shown == "From " + germanDate(issuedFrom + 30 * 24h) + " (in 30 days)" ||
                shown == "From " + germanDate(issuedUntil + 30 * 24h) + " (in 30 days)")
        << shown;
    EXPECT_TRUE(tooltip("lblProfileValidity").starts_with("Certificate not valid before ")) << tooltip("lblProfileValidity");
    EXPECT_TRUE(showsError("lblProfileValidity"));
    expectInPlace("lblProfileValidity", "pnlProfile", "profileMemoScroller", 432, 23);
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
    ASSERT_NE(validity.find(" days (until "), std::string::npos) << validity;
    const std::string sentence = tooltip("lblProfileValidity");
    ASSERT_TRUE(sentence.starts_with("Certificate valid until ")) << sentence;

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
        EXPECT_EQ(label("lblProfileValidity").get_tooltip_text(), *note + "\n\n" + sentence);
        EXPECT_TRUE(label("lblProfileValidity").get_style_context()->has_class("warning"));
    } else {
        EXPECT_EQ(label("lblProfileValidity").get_text(), validity);
    }

    pick("Windows");
    EXPECT_EQ(label("lblProfileValidity").get_text(), validity);
    EXPECT_EQ(label("lblProfileValidity").get_tooltip_text(), sentence);
    EXPECT_FALSE(label("lblProfileValidity").get_style_context()->has_class("warning"));
}

}  // namespace
