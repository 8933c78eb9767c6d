// The real window against a fake provider on 127.0.0.1, driven through its widgets: the four
// steps with the enabling and the tab in front after each, generation and regeneration by the
// lists, Download through the save dialog, and the Renew tab from loading to saving.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/gtk_harness.h"
#include "gui/warnings_fail_tests.h"
#include "profile/editor_text.h"
#include "profile/profile_builder.h"
#include "support/fake_provider.h"
#include "ui/Unit1.h"

namespace {

namespace fs = std::filesystem;

// The window, noting whether the busy pointer was up whenever a document arrived.
class TWatchedWindow : public TfrmMain {
public:
    TWatchedWindow(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& layout, TProviderSettings settings)
        : TfrmMain(object, layout, std::move(settings)) {}

    // Records, before the base class shows the document, whether the window's GDK window has a
    // cursor set. Before the window is realized get_window() is null and false is recorded. The
    // four fetch steps each push one entry, and renewal pushes none.
    void showDocument(TViewer viewer, const std::string& text) override {
        busyWhileShowing.push_back(get_window() && get_window()->get_cursor());
        TfrmMain::showDocument(viewer, text);
    }

    // One entry per showDocument call, in call order; tests compare the whole vector.
    std::vector<bool> busyWhileShowing;
};

// Reads the file in binary mode so that any CR bytes reach the caller unchanged. That lets a test
// check that saving wrote LF only.
std::string fileText(const fs::path& path) {
    std::ifstream input{path, std::ios::binary};
    std::stringstream text;
    text << input.rdbuf();
    return text.str();
}

// What saving an editor writes: every line followed by LF.
std::string savedForm(const std::string& editorText) {
    // editorLines decides where lines break, so the expected file follows the same split the
    // window uses when it writes.
    std::string text;
    for (const std::string& line : editorLines(editorText)) {
        text += line + "\n";
    }
    return text;
}

class MainRoad : public ::testing::Test {
protected:
    // The hooks replace the error box and the file dialog, so no modal window blocks the run.
    // Error boxes are recorded and answered OK. Dialogs take their answers from dialogAnswers,
    // front first. The window is shown only after both hooks are in place.
    void SetUp() override {
        gui::startGtk();
        // Adding the process id and the test name gives each test and each concurrent run its own
        // folder.
        folder = fs::temp_directory_path() / ("velmor-road-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        // The window is built with the fake provider's settings, so every fetch goes to the local
        // fake server.
        window = TfrmMain::create<TWatchedWindow>(provider.settings());
        window->errorBoxHook = [this](const std::string&, const std::string& text) {
            errorBoxes.push_back(text);
            return TErrorBoxAnswer::ok;
        };
        // A dialog with no queued answer fails the test and returns an empty optional, which the
        // window receives as a cancel.
        window->fileDialogHook = [this](const TFileDialogRequest& request) {
            dialogRequests.push_back(request);
            if (dialogAnswers.empty()) {
                ADD_FAILURE() << "no answer for the dialog \"" << request.title << "\"";
                return std::optional<std::string>{};
            }
            auto answer = dialogAnswers.front();
            dialogAnswers.pop_front();
            // This runs after the answer is taken but before it is returned, so the window is
            // still inside the operation that opened the dialog.
            if (duringDialog) duringDialog();
            return answer;
        };
        ASSERT_TRUE(gui::showAndWait(*window));
    }

    void TearDown() override {
        // The window is destroyed and its pending events drained before the folder it may have
        // written to is removed.
        window.reset();
        gui::drainEvents();
        fs::remove_all(folder);
    }

    // Widgets are found by name through the window's control lookup. The default type suffices
    // where only sensitivity, focus or visibility is read.
    template <typename TWidget = Gtk::Widget>
    TWidget& widget(const std::string& name) {
        return window->control<TWidget>(name);
    }

    void click(const char* button) {
        // A user cannot press a disabled button, so the click is refused here instead of being
        // emitted anyway.
        ASSERT_TRUE(widget(button).get_sensitive()) << button;
        widget<Gtk::Button>(button).clicked();
        // Draining events lets the handler's queued work finish before the caller inspects the
        // window.
        gui::drainEvents();
    }

    std::string frontTab() {
        auto& pages = widget<Gtk::Notebook>("pageMain");
        // The name of the page widget in front, for example "TabSheet2".
        return pages.get_nth_page(pages.get_current_page())->get_name();
    }

    std::string shown(const char* textView) { return widget<Gtk::TextView>(textView).get_buffer()->get_text(); }

    // The main road's controls, in this order, and which of them are enabled.
    static constexpr std::array roadControls{
        "btnGetProviderData", "btnGetCACertData", "btnGetCapData", "btnGetCertData",
        "cmbGateway",         "cmbPort",          "cmbProto",      "cmbOS",
        "btnGenerate",        "btnDownload"};
    // One character per roadControls entry. For example, "0100000000" means only btnGetCACertData,
    // the second entry, is enabled.
    std::string enabledControls() {
        std::string enabled;
        for (const char* name : roadControls) {
            enabled += widget(name).get_sensitive() ? '1' : '0';
        }
        return enabled;
    }

    void walkToTheClientCertificate() {
        // Each step is enabled only by the one before it, so the order is fixed; click stops at
        // the first disabled button.
        for (const char* step : {"btnGetProviderData", "btnGetCACertData", "btnGetCapData", "btnGetCertData"}) {
            click(step);
        }
        ASSERT_EQ(errorBoxes, std::vector<std::string>{});
    }

    // A choice of the user in a list, as a click on the entry would make it.
    void choose(const char* list, const std::string& entry) {
        // Looks through column 0 of the model and picks the first row whose text matches.
        // set_active fires the same changed signal a user's pick would.
        auto& combo = widget<Gtk::ComboBoxText>(list);
        int row = 0;
        for (const auto& item : combo.get_model()->children()) {
            Glib::ustring text;
            item.get_value(0, text);
            if (text == entry) {
                combo.set_active(row);
                // Lets the window's change handler run, and any regeneration finish, before
                // returning.
                gui::drainEvents();
                return;
            }
            ++row;
        }
        FAIL() << list << " has no entry " << entry;
    }

    TFakeProvider provider;
    fs::path folder;
    std::unique_ptr<TWatchedWindow> window;
    std::vector<std::string> errorBoxes;
    std::vector<TFileDialogRequest> dialogRequests;
    // std::nullopt stands for a cancelled dialog; a path stands for the file the user picked.
    std::deque<std::optional<std::string>> dialogAnswers;
    // Runs while a dialog is open, as whatever else the user or an assistive tool does then.
    std::function<void()> duringDialog;
};

TEST_F(MainRoad, EachStepEnablesTheNextAndBringsItsTabToFront) {
    struct TStage {
        const char* button;
        const char* enabledAfter;  // in the order of roadControls
        const char* frontTab;
    };
    // Traced against roadControls: after btnGetCertData, "0000111110" enables the four lists and
    // Generate. Generate then adds Download as the last character.
    constexpr TStage stages[] = {
        {"btnGetProviderData", "0100000000", "TabSheet2"}, {"btnGetCACertData", "0010000000", "TabSheet1"},
        {"btnGetCapData", "0001000000", "TabSheet3"},      {"btnGetCertData", "0000111110", "TabSheet4"},
        {"btnGenerate", "0000111111", "TabSheet5"},
    };
    // Before any step, only the first fetch button is enabled.
    EXPECT_EQ(enabledControls(), "1000000000");
    for (const auto& [button, enabledAfter, tab] : stages) {
        click(button);
        EXPECT_EQ(errorBoxes, std::vector<std::string>{}) << button;
        EXPECT_EQ(enabledControls(), enabledAfter) << button;
        EXPECT_EQ(frontTab(), tab) << button;
    }

    EXPECT_EQ(widget<Gtk::Entry>("caURL").get_text(), provider.webUrl("/ca.crt"));
    EXPECT_EQ(shown("caMemo"), provider.caCertificateText());
    EXPECT_TRUE(shown("pdMemo").starts_with("{\n")) << shown("pdMemo");
    EXPECT_TRUE(shown("capMemo").find("gw3.velmor.test") != std::string::npos) << shown("capMemo");
    EXPECT_TRUE(shown("certMemo").find("-----BEGIN CERTIFICATE-----") != std::string::npos);
    // Each of the four fetch steps shows one document, and the cursor was set every time.
    EXPECT_EQ(window->busyWhileShowing, std::vector<bool>(4, true)) << "the pointer is busy while a fetch runs";
    EXPECT_FALSE(window->get_window()->get_cursor()) << "and normal again afterwards";

    // The lists as the capabilities step filled them, with its choices shown.
    EXPECT_EQ(window->listText(TChoiceList::cmbGateway), "gw1.velmor.test");
    EXPECT_EQ(window->listText(TChoiceList::cmbPort), "1194");
    EXPECT_EQ(window->listText(TChoiceList::cmbProto), "TCP");
    EXPECT_EQ(window->listText(TChoiceList::cmbOS), "Windows");
    EXPECT_EQ(window->editorText(TEditor::profileMemo), buildProfileText(window->state()));

    // Enter no longer fetches the provider document once its step is done: the address line
    // hands Enter to the window's default button, which is that step's.
    window->bringToFront(TTab::TabSheet2);
    gui::drainEvents();
    widget("pdURL").grab_focus();
    ASSERT_TRUE(widget("pdURL").has_focus());
    // Counted before the key press, so any fetch caused by Enter would raise the count.
    const std::size_t requests = provider.requestedPaths().size();
    ASSERT_TRUE(gui::pressKey(*window, GDK_KEY_Return));
    // The predicate never becomes true, so this waits the full 600 ms, which gives a wrongly
    // started fetch time to reach the provider.
    gui::runUntil([] { return false; }, std::chrono::milliseconds{600});
    EXPECT_EQ(provider.requestedPaths().size(), requests);

    // Pictures of every tab for the documentation.
    window->bringToFront(TTab::TabSheet6);
    gui::drainEvents();
    // Clicking Image1Box makes TabSheet7 visible, so the loop below pictures that tab too.
    gui::clickWidget(widget("Image1Box"));
    ASSERT_TRUE(widget("TabSheet7").get_visible());
    auto& pages = widget<Gtk::Notebook>("pageMain");
    for (int page = 0; page < pages.get_n_pages(); ++page) {
        pages.set_current_page(page);
        gui::drainEvents();
        gui::savePicture(*window, fs::path{VELMOR_BINARY_DIR} / "screenshots" /
                                      (pages.get_nth_page(page)->get_name().raw() + ".png"));
    }
}

TEST_F(MainRoad, FailedStepKeepsItsButtonAndWorksOnceTheProviderAnswers) {
    click("btnGetProviderData");
    // Only /ca.crt answers 500; the provider document step already succeeded.
    provider.answer("/ca.crt", 500, "");
    click("btnGetCACertData");
    EXPECT_EQ(errorBoxes, std::vector<std::string>{"Unexpected response status code: 500.\n\nPress OK to ignore and "
                                                   "risk data corruption.\nPress Abort to kill the program."});
    // The failed step changes nothing: its own button stays enabled and its tab stays in front.
    EXPECT_EQ(enabledControls(), "0100000000");
    EXPECT_EQ(frontTab(), "TabSheet2");

    // With the override gone, the same button succeeds and raises no second error box.
    provider.clearAnswers();
    click("btnGetCACertData");
    EXPECT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(enabledControls(), "0010000000");
    EXPECT_EQ(frontTab(), "TabSheet1");
}

TEST_F(MainRoad, EveryListChangeStoresTheChoiceAndRegeneratesTheProfile) {
    walkToTheClientCertificate();
    struct TChoice {
        const char* list;
        const char* entry;
        std::string TProviderState::*field;
    };
    // Each entry pairs a list with the state member it should set; state().*field reads that
    // member.
    const TChoice choices[] = {
        {"cmbGateway", "gw2.velmor.test", &TProviderState::selectedGateway},
        {"cmbPort", "53", &TProviderState::selectedPort},
        {"cmbProto", "UDP", &TProviderState::selectedProto},
        {"cmbOS", "macOS", &TProviderState::selectedOS},
    };
    for (const auto& [list, entry, field] : choices) {
        // Another tab is put in front first, so the check for TabSheet5 shows that the choice
        // itself brought the profile forward.
        window->bringToFront(TTab::TabSheet6);
        choose(list, entry);
        EXPECT_EQ(window->state().*field, entry) << list;
        EXPECT_EQ(window->editorText(TEditor::profileMemo), buildProfileText(window->state())) << list;
        EXPECT_EQ(frontTab(), "TabSheet5") << list;
        EXPECT_TRUE(widget("btnDownload").get_sensitive()) << list;
    }
    EXPECT_NE(window->editorText(TEditor::profileMemo).find("gw2.velmor.test"), std::string::npos);
    EXPECT_EQ(errorBoxes, std::vector<std::string>{});
}

TEST_F(MainRoad, LinuxLinesComeAndGoAndHandEditsLiveUntilTheNextChange) {
    walkToTheClientCertificate();
    click("btnGenerate");
    // The profile for the default Windows choice, used at the end to show that regeneration
    // discards hand edits and Linux lines.
    const std::string windows = window->editorText(TEditor::profileMemo);

    choose("cmbOS", "Linux");
    const std::string withLinux = window->editorText(TEditor::profileMemo);
    EXPECT_NE(withLinux.find(linuxResolvConfLines), std::string::npos);
    EXPECT_EQ(windows.find(linuxResolvConfLines), std::string::npos);

    auto buffer = widget<Gtk::TextView>("profileMemo").get_buffer();
    // A hand edit that the next assertions expect to survive until the choice really changes.
    buffer->insert(buffer->begin(), "# my own note\n");
    const std::string edited = window->editorText(TEditor::profileMemo);

    choose("cmbOS", "Linux");  // the entry already chosen: no change
    EXPECT_EQ(window->editorText(TEditor::profileMemo), edited);

    // Download saves what the editor holds, hand edits included, and changes nothing.
    dialogAnswers.push_back((folder / "mine.ovpn").string());
    window->bringToFront(TTab::TabSheet6);
    // Taken before the download so the test can show Download alters no enabling.
    const std::string enabled = enabledControls();
    click("btnDownload");
    ASSERT_EQ(dialogRequests.size(), 1u);
    EXPECT_EQ(dialogRequests[0].kind, TFileDialogKind::save);
    // The proposed name is the chosen gateway followed by ".ovpn".
    EXPECT_EQ(dialogRequests[0].name, "gw1.velmor.test.ovpn");
    // With no earlier save, the dialog starts in the process's current directory.
    EXPECT_EQ(dialogRequests[0].folder, fs::current_path().string());
    EXPECT_EQ(fileText(folder / "mine.ovpn"), savedForm(edited));
    EXPECT_EQ(fileText(folder / "mine.ovpn").find('\r'), std::string::npos);
    EXPECT_EQ(window->editorText(TEditor::profileMemo), edited);
    EXPECT_EQ(enabledControls(), enabled);
    EXPECT_EQ(frontTab(), "TabSheet6");

    // The next download starts in the folder of this one; cancelling it writes nothing.
    dialogAnswers.push_back(std::nullopt);
    click("btnDownload");
    ASSERT_EQ(dialogRequests.size(), 2u);
    EXPECT_EQ(dialogRequests[1].folder, folder.string());
    // After the cancelled dialog, the first entry in the folder is still the earlier file.
    EXPECT_EQ(
        fs::directory_iterator { folder } -> path(), folder / "mine.ovpn");

    choose("cmbOS", "Windows");
    // Going back to Windows reproduces the first profile exactly, dropping both the Linux lines
    // and the hand-written note.
    EXPECT_EQ(window->editorText(TEditor::profileMemo), windows);
    EXPECT_EQ(errorBoxes, std::vector<std::string>{});
}

TEST_F(MainRoad, RenewTabLoadsRenewsAndSavesOverTheExpiredProfile) {
    // The Renew tab is hidden until Image1Box is clicked.
    gui::clickWidget(widget("Image1Box"));
    ASSERT_TRUE(widget("TabSheet7").get_visible());
    window->bringToFront(TTab::TabSheet7);
    // One character each for Load, Renew and Save; "100" means only Load is enabled.
    const auto renewButtons = [&] {
        std::string enabled;
        for (const char* name : {"btnLoadProfile", "btnRenewCert", "btnSaveProfile"}) {
            enabled += widget(name).get_sensitive() ? '1' : '0';
        }
        return enabled;
    };
    EXPECT_EQ(renewButtons(), "100");

    const fs::path expired = folder / "expired.ovpn";
    // A profile with the real CA block and placeholder certificate and key blocks, for renewal to
    // replace.
    const std::string profile = "client\n<ca>\n" + provider.caCertificateText() +
                                "</ca>\n<cert>\nOLD CERTIFICATE\n</cert>\n<key>\nOLD KEY\n</key>\n";
    std::ofstream{expired, std::ios::binary} << profile;

    dialogAnswers.push_back(expired.string());
    click("btnLoadProfile");
    EXPECT_EQ(window->editorText(TEditor::renewMemo), profile);
    EXPECT_EQ(window->state().loadedProfileFileName, expired.string());
    EXPECT_EQ(renewButtons(), "111");

    click("btnRenewCert");
    ASSERT_EQ(errorBoxes, std::vector<std::string>{});
    // Renewal asked the provider for exactly one new certificate.
    ASSERT_EQ(provider.issuedCertificates().size(), 1u);
    const std::string renewed = window->editorText(TEditor::renewMemo);
    // Whole lines: the new base64 text may hold "OLD" by chance.
    EXPECT_EQ(renewed.find("\nOLD CERTIFICATE\n"), std::string::npos) << renewed;
    EXPECT_EQ(renewed.find("\nOLD KEY\n"), std::string::npos) << renewed;
    EXPECT_TRUE(renewed.starts_with("client\n<ca>\n")) << renewed;
    EXPECT_EQ(renewButtons(), "111");
    // Renewal fills the editor directly rather than through showDocument.
    EXPECT_EQ(window->busyWhileShowing, std::vector<bool>{}) << "renewal shows no document";

    // Saving proposes the loaded file itself and replaces it without a question.
    dialogAnswers.push_back(expired.string());
    click("btnSaveProfile");
    ASSERT_EQ(dialogRequests.size(), 2u);
    EXPECT_EQ(dialogRequests[1].kind, TFileDialogKind::save);
    // Proposes the loaded file's own folder and name.
    EXPECT_EQ(dialogRequests[1].folder, folder.string());
    EXPECT_EQ(dialogRequests[1].name, "expired.ovpn");
    EXPECT_EQ(fileText(expired), savedForm(renewed));
    EXPECT_EQ(frontTab(), "TabSheet7");
    // Using the Renew tab leaves the four-step road in its starting state.
    EXPECT_EQ(enabledControls(), "1000000000") << "the main road is untouched";
}

// A profile whose certificate or key is not exactly one inline block is refused at Renew, before
// any request, and the editor keeps the loaded text.
TEST_F(MainRoad, RenewTabRefusesAProfileItCannotRenewWhole) {
    gui::clickWidget(widget("Image1Box"));
    ASSERT_TRUE(widget("TabSheet7").get_visible());
    window->bringToFront(TTab::TabSheet7);
    const std::string ca = "<ca>\n" + provider.caCertificateText() + "</ca>\n";
    // Each case pairs a profile with the reason its error box must give. Together they cover a
    // file reference for the certificate, a file reference for the key, two certificate blocks and
    // an empty block.
    const std::array<std::pair<std::string, std::string>, 4> cases{{
        {"client\n" + ca + "cert client.crt\n<key>\nOLD KEY\n</key>\n",
         "its certificate is a file reference (\"cert client.crt\"), not a <cert> block."},
        {"client\n" + ca + "<cert>\nOLD CERTIFICATE\n</cert>\nkey client.key\n",
         "its private key is a file reference (\"key client.key\"), not a <key> block."},
        {"client\n" + ca + "<cert>\nA\n</cert>\n<cert>\nB\n</cert>\n<key>\nK\n</key>\n", "it has 2 <cert> blocks."},
        {"client\n" + ca + "<cert>\n</cert>\n<key>\nK\n</key>\n", "its <cert> block is empty."},
    }};
    const fs::path file = folder / "refused.ovpn";
    for (const auto& [profile, reason] : cases) {
        // Truncating rewrites the file fully, so no bytes from a longer earlier case remain.
        std::ofstream{file, std::ios::binary | std::ios::trunc} << profile;
        dialogAnswers.push_back(file.string());
        click("btnLoadProfile");
        // Cleared after loading so that only the box raised by Renew is compared.
        errorBoxes.clear();
        click("btnRenewCert");
        EXPECT_EQ(errorBoxes, std::vector<std::string>{"This profile cannot be renewed: " + reason +
                                                        "\n\nPress OK to ignore and risk data corruption.\n"
                                                        "Press Abort to kill the program."})
            << profile;
        EXPECT_EQ(window->editorText(TEditor::renewMemo), profile);
        EXPECT_EQ(fileText(file), profile);
    }
    // No case got as far as a request, across all four profiles.
    EXPECT_TRUE(provider.requestedPaths().empty());
    EXPECT_TRUE(provider.issuedCertificates().empty());
}

// While an operation waits in a dialog, a change of a list (from any input path that reaches the
// box) starts nothing, and the box goes back to the choice the program holds.
TEST_F(MainRoad, AListChangedWhileAnOperationWaitsInADialogGoesBack) {
    walkToTheClientCertificate();
    click("btnGenerate");
    const std::string profile = window->editorText(TEditor::profileMemo);
    dialogAnswers.push_back((folder / "while.ovpn").string());
    // Picks Linux while the download's save dialog is open, as a user might do in the middle of
    // the operation.
    duringDialog = [&] { choose("cmbOS", "Linux"); };
    window->bringToFront(TTab::TabSheet6);
    click("btnDownload");
    // Cleared so that later dialogs do not pick a list entry again.
    duringDialog = nullptr;
    // The box shows the held choice again, and the saved file matches the Windows profile.
    EXPECT_EQ(widget<Gtk::ComboBoxText>("cmbOS").get_active_text(), "Windows");
    EXPECT_EQ(window->state().selectedOS, "Windows");
    EXPECT_EQ(window->editorText(TEditor::profileMemo), profile);
    EXPECT_EQ(fileText(folder / "while.ovpn"), savedForm(profile));

    // The same pick made after the dialog has closed is taken and regenerates the profile.
    choose("cmbOS", "Linux");  // once the operation has ended, the change is taken
    EXPECT_EQ(window->state().selectedOS, "Linux");
    EXPECT_NE(window->editorText(TEditor::profileMemo).find(linuxResolvConfLines), std::string::npos);
}

}  // namespace
