// The window in the user's language, read through the accessibility bus as a screen reader
// reads it, in five window processes side by side: English and German at 96 and at 192 pixels
// per inch, and the pseudo-language, which wraps every message in ⟦…⟧.
//
// Under the pseudo-language every caption, name, hint and text on every tab is marked, apart
// from data (documents, profile text, list entries, addresses): nothing escaped translation.
// In German every caption is German and none is cut: each control keeps the place and size it
// has in English, every caption lies inside its parent and clear of its neighbours, and the tab
// row fits its notebook. German quotes with „…“, never with straight quotes. No caption or label
// is cut in either language at either resolution: the window measures each text's natural width
// with Pango against the width it was given. The error box speaks German, and under the
// pseudo-language it is marked; the reader opens it with an accessible click, which answers at
// once, and reads and answers it through the bus.

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gui/gtk_harness.h"
#include "gui/settled_layout.h"
#include "support/accessibility_bus.h"
#include "support/fake_provider.h"
#include "support/screen_reader.h"
#include "support/temp_folder.h"
#include "support/translated_text.h"
#include "ui/Unit1.h"

namespace {

using namespace std::chrono_literals;

struct TLanguage {
    const char* language;  // LANGUAGE; "" for the untranslated program
    const char* locale;
    double pixelsPerInch;
};

constexpr std::array<TLanguage, 5> windows{{
    {"", "C.UTF-8", 96},
    {"", "C.UTF-8", 192},
    {"de", "de_DE.UTF-8", 96},
    {"de", "de_DE.UTF-8", 192},
    {"en@pseudo", pseudoLocale, 96},
}};
enum TWindowIndex { english96, english192, german96, german192, pseudo96 };

// ---- The window's process: the provider steps, a profile, the Renew tab shown with the profile
// loaded; then it waits for commands, each answered with one line: 'W' the labels and captions
// cut short on any tab, 'E' the Renew tab in front and the name of its Load profile, whose
// open dialog answers with a file that is not there; 'Q' ends. ----

bool readable(int descriptor) {
    pollfd watch{descriptor, POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0;
}

// Every text of a label the window draws (captions of buttons and tabs included), whose natural
// width as Pango lays it out is more than the label was given, as "name: text (N px in M px)".
void collectCut(GtkWidget* widget, const std::string& owner, std::string& cut) {
    if (!gtk_widget_is_drawable(widget)) return;
    const std::string name = gtk_widget_get_name(widget);
    const std::string named = name.starts_with("Gtk") ? owner : name;
    if (GTK_IS_LABEL(widget) && !gtk_label_get_line_wrap(GTK_LABEL(widget))) {
        const std::string text = gtk_label_get_text(GTK_LABEL(widget));
        PangoLayout* whole = pango_layout_copy(gtk_label_get_layout(GTK_LABEL(widget)));
        pango_layout_set_width(whole, -1);
        pango_layout_set_ellipsize(whole, PANGO_ELLIPSIZE_NONE);
        int width = 0;
        int height = 0;
        pango_layout_get_pixel_size(whole, &width, &height);
        g_object_unref(whole);
        if (!text.empty() && width > gtk_widget_get_allocated_width(widget)) {
            cut += named + ": " + text + " (" + std::to_string(width) + " px in " +
                   std::to_string(gtk_widget_get_allocated_width(widget)) + " px); ";
        }
    }
    if (GTK_IS_CONTAINER(widget)) {
        struct TWalk {
            std::string owner;
            std::string* cut;
        } walk{named, &cut};
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                auto* walk = static_cast<TWalk*>(data);
                collectCut(child, walk->owner, *walk->cut);
            },
            &walk);
    }
}

std::string cutTexts(TfrmMain& window) {
    std::string cut;
    for (const TTab tab : {TTab::TabSheet2, TTab::TabSheet1, TTab::TabSheet3, TTab::TabSheet4, TTab::TabSheet5,
                           TTab::TabSheet7, TTab::TabSheet6}) {
        window.bringToFront(tab);
        gui::waitForSettledLayout(window);
        collectCut(GTK_WIDGET(window.gobj()), "frmMain", cut);
    }
    window.bringToFront(TTab::TabSheet5);
    gui::waitForSettledLayout(window);
    return cut;
}

int runWindow(const TLanguage& language, int ready, int commands) {
    const auto reply = [&](const std::string& line) {
        const std::string text = line + "\n";
        return ::write(ready, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    if (*language.language != '\0') {
        if (!speakLanguage(language.language, language.locale, builtCatalogues().localeFolder)) return 2;
    } else {
        ::setenv("LC_ALL", language.locale, 1);
    }
    TFakeProvider provider;
    TTempFolder files;
    gui::startGtk();
    Gdk::Screen::get_default()->set_resolution(language.pixelsPerInch);
    auto window = TfrmMain::create(provider.settings());
    // The open dialog answers with a file that is not there, so Load profile shows the error box.
    window->fileDialogHook = [&](const TFileDialogRequest&) {
        return std::optional<std::string>(files.file("missing.ovpn"));
    };
    if (!gui::showAndWait(*window)) return 1;
    bool failed = false;
    window->errorBoxHook = [&](const std::string&, const std::string& text) {
        std::fprintf(stderr, "error box: %s\n", text.c_str());
        failed = true;
        return TErrorBoxAnswer::ok;
    };
    const std::pair<const char*, const char*> steps[] = {{"btnGetProviderData", "btnGetCACertData"},
                                                         {"btnGetCACertData", "btnGetCapData"},
                                                         {"btnGetCapData", "btnGetCertData"},
                                                         {"btnGetCertData", "btnGenerate"}};
    for (const auto& [step, next] : steps) {
        window->control<Gtk::Button>(step).clicked();
        if (!gui::runUntil([&] { return failed || window->control<Gtk::Widget>(next).get_sensitive(); }, 20s) ||
            failed) {
            return 1;
        }
    }
    window->errorBoxHook = nullptr;
    window->control<Gtk::Button>("btnGenerate").clicked();
    // Every tab made once, and the Renew tab shown as its users show it: a click on the picture.
    for (const TTab tab :
         {TTab::TabSheet2, TTab::TabSheet1, TTab::TabSheet3, TTab::TabSheet4, TTab::TabSheet5, TTab::TabSheet6}) {
        window->bringToFront(tab);
        gui::waitForSettledLayout(*window);
    }
    // Raised first: the other languages' windows share the display, and the click goes to the top one.
    Gtk::Widget& renewTab = window->control<Gtk::Widget>("TabSheet7");
    for (int attempt = 0; attempt < 5 && !renewTab.get_visible(); ++attempt) {
        window->get_window()->raise();
        gui::waitForSettledLayout(*window);
        gui::clickWidget(window->control<Gtk::Widget>("Image1Box"));
        gui::runUntil([&] { return renewTab.get_visible(); }, 1s);
    }
    if (!renewTab.get_visible()) return 1;
    window->openProfileForRenewal(files.write("renew.ovpn", window->editorText(TEditor::profileMemo)));
    gui::waitForSettledLayout(*window);
    window->bringToFront(TTab::TabSheet5);
    gui::waitForSettledLayout(*window);
    if (::write(ready, "R", 1) != 1) return 1;
    for (;;) {
        if (!gui::runUntil([&] { return readable(commands); }, 300s)) return 1;
        char command = 0;
        if (::read(commands, &command, 1) != 1 || command == 'Q') break;
        if (command == 'W' && !reply(cutTexts(*window))) return 1;
        if (command == 'E') {
            window->bringToFront(TTab::TabSheet7);
            gui::waitForSettledLayout(*window);
            if (!reply(gui::accessibleName(window->control<Gtk::Widget>("btnLoadProfile")))) return 1;
        }
    }
    window.reset();
    gui::drainEvents();
    return 0;
}

// ---- The screen reader's side. ----

using namespace reader;

struct TExtents {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TExtents&) const = default;
    bool inside(const TExtents& outer) const {
        return x >= outer.x && y >= outer.y && x + width <= outer.x + outer.width &&
               y + height <= outer.y + outer.height;
    }
    bool overlaps(const TExtents& other) const {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height && other.y < y + height;
    }
};

std::ostream& operator<<(std::ostream& out, const TExtents& extents) {
    return out << extents.x << "," << extents.y << " " << extents.width << "x" << extents.height;
}

// Where the object is in its window: windows side by side are compared place by place.
TExtents windowExtentsOf(AtspiAccessible* object) {
    const AtspiRect box = extentsOf(object, ATSPI_COORD_TYPE_WINDOW);
    return {box.x, box.y, box.width, box.height};
}

// One object as the reader finds it on one tab: where it is in the tree, what it says and where
// it is on the screen.
struct TSeen {
    std::string path;
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::string name;
    std::string description;
    std::string text;  // a label's or a text field's content
    TExtents extents;
    std::string parentPath;
};

// Content that is data, never translated: the documents, the editors' profile text, the
// address lines and the lists' entries. The About text is the program's own and is translated;
// `english` is the object as the untranslated window shows it.
bool isListEntry(const TSeen& english) {
    return english.role == ATSPI_ROLE_LIST_ITEM || english.role == ATSPI_ROLE_MENU_ITEM;
}
// Whether `text` of the object is data.
bool isData(const TSeen& english, const TSeen& seen, const std::string* text) {
    if (text == &seen.description) return false;
    if (text == &seen.name) return isListEntry(english);
    if (english.role == ATSPI_ROLE_TEXT && english.name == "About this program") return false;
    return english.role == ATSPI_ROLE_TEXT || english.role == ATSPI_ROLE_ENTRY || isListEntry(english);
}

void collectShowing(AtspiAccessible* object, const std::string& path, const std::string& parentPath,
                    std::vector<TSeen>& seen, int depth = 0) {
    atspi_accessible_clear_cache(object);
    if (depth > 0 && !hasState(object, ATSPI_STATE_SHOWING)) return;
    TSeen entry{path,
                roleOf(object),
                taken(atspi_accessible_get_name(object, nullptr)),
                taken(atspi_accessible_get_description(object, nullptr)),
                "",
                windowExtentsOf(object),
                parentPath};
    if (entry.role == ATSPI_ROLE_LABEL || entry.role == ATSPI_ROLE_TEXT) entry.text = textOf(object);
    seen.push_back(entry);
    if (depth > 30 || hasState(object, ATSPI_STATE_MANAGES_DESCENDANTS)) return;
    const int count = atspi_accessible_get_child_count(object, nullptr);
    for (int index = 0; index < count; ++index) {
        if (TAccessible child{atspi_accessible_get_child_at_index(object, index, nullptr)}) {
            collectShowing(child.get(), path + "/" + std::to_string(index), path, seen, depth + 1);
        }
    }
}

// What one window shows, tab by tab: the reader selects each tab through the tab row and
// reads the window once the tab's page shows and its layout has settled (two readings alike).
using TWindowReading = std::vector<std::vector<TSeen>>;

TWindowReading readWindow(AtspiAccessible* application) {
    // The main window: the application's showing frame (the lists' pop-ups are windows too).
    TAccessible frame;
    const int windowCount = atspi_accessible_get_child_count(application, nullptr);
    for (int index = 0; index < windowCount && !frame; ++index) {
        TAccessible candidate{atspi_accessible_get_child_at_index(application, index, nullptr)};
        if (candidate && roleOf(candidate.get()) == ATSPI_ROLE_FRAME &&
            hasState(candidate.get(), ATSPI_STATE_SHOWING)) {
            frame = std::move(candidate);
        }
    }
    if (!frame) return {};
    TAccessible tabs =
        findUnder(frame.get(), [](AtspiAccessible* object) { return roleOf(object) == ATSPI_ROLE_PAGE_TAB_LIST; });
    TWindowReading reading;
    if (!tabs) return reading;
    std::unique_ptr<AtspiSelection, TUnref> selection(atspi_accessible_get_selection_iface(tabs.get()));
    const int count = atspi_accessible_get_child_count(tabs.get(), nullptr);
    for (int index = 0; index < count && selection; ++index) {
        TAccessible tab{atspi_accessible_get_child_at_index(tabs.get(), index, nullptr)};
        if (!tab || !hasState(tab.get(), ATSPI_STATE_VISIBLE)) continue;
        atspi_selection_select_child(selection.get(), index, nullptr);
        waitFor([&] {
            atspi_accessible_clear_cache(tab.get());
            return hasState(tab.get(), ATSPI_STATE_SELECTED);
        });
        std::vector<TSeen> before;
        std::vector<TSeen> now;
        waitFor([&] {
            before = std::move(now);
            now.clear();
            collectShowing(frame.get(), "0", "", now);
            std::this_thread::sleep_for(100ms);
            if (before.size() != now.size()) return false;
            for (std::size_t i = 0; i < now.size(); ++i) {
                if (!(before[i].extents == now[i].extents) || before[i].text != now[i].text) return false;
            }
            return true;
        });
        reading.push_back(now);
    }
    return reading;
}

// The objects of one reading, one a line, for a message about two readings that differ.
std::string listing(const std::vector<TSeen>& seen) {
    std::string text;
    for (const TSeen& entry : seen) {
        text += entry.path + " " + taken(atspi_role_get_name(entry.role)) + " \"" + entry.name + "\"\n";
    }
    return text;
}

class TranslatedWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr) {
            skipped_ = "no X server (run the tests under xvfb-run)";
            return;
        }
        if (!speakLanguage("de", "de_DE.UTF-8", builtCatalogues().localeFolder)) {
            skipped_ = "no German locale (scripts/install-deps test generates de_DE.UTF-8)";
            return;
        }
        speakEnglish();
        bus_ = new TAccessibilityBus;
        if (!bus_->failure().empty()) {
            skipped_ = bus_->failure();
            return;
        }
        // Forked before this process starts any thread or GTK: each window lives in a child.
        for (std::size_t i = 0; i < windows.size(); ++i) {
            int readyPipe[2];
            int commandPipe[2];
            if (::pipe(readyPipe) != 0 || ::pipe(commandPipe) != 0) {
                setUpFailure_ = "no pipe";
                return;
            }
            processes_[i] = ::fork();
            if (processes_[i] == 0) {
                ::close(readyPipe[0]);
                ::close(commandPipe[1]);
                std::_Exit(runWindow(windows[i], readyPipe[1], commandPipe[0]));
            }
            ::close(readyPipe[1]);
            ::close(commandPipe[0]);
            commands_[i] = commandPipe[1];
            replies_[i] = readyPipe[0];
            pollfd watch{readyPipe[0], POLLIN, 0};
            char ready = 0;
            const bool started =
                processes_[i] > 0 && ::poll(&watch, 1, 120000) > 0 && ::read(readyPipe[0], &ready, 1) == 1;
            if (!started) {
                setUpFailure_ = "window " + std::to_string(i) + " did not get through the provider steps";
                return;
            }
        }
        if (atspi_init() != 0) {
            setUpFailure_ = "the AT-SPI client did not start";
            return;
        }
        TAccessible desktop(atspi_get_desktop(0));
        for (std::size_t i = 0; i < windows.size(); ++i) {
            waitFor([&] {
                const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
                for (int index = 0; index < count && applications_[i] == nullptr; ++index) {
                    AtspiAccessible* candidate = atspi_accessible_get_child_at_index(desktop.get(), index, nullptr);
                    if (candidate != nullptr &&
                        atspi_accessible_get_process_id(candidate, nullptr) == static_cast<guint>(processes_[i])) {
                        applications_[i] = candidate;
                    } else if (candidate != nullptr) {
                        g_object_unref(candidate);
                    }
                }
                return applications_[i] != nullptr;
            });
            if (applications_[i] == nullptr) {
                setUpFailure_ = "window " + std::to_string(i) + " is not on the accessibility bus";
                return;
            }
            readings_[i] = readWindow(applications_[i]);
        }
    }

    static void TearDownTestSuite() {
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (applications_[i] != nullptr) g_object_unref(applications_[i]);
            applications_[i] = nullptr;
            if (commands_[i] >= 0) {
                (void)!::write(commands_[i], "Q", 1);
                ::close(commands_[i]);
                commands_[i] = -1;
            }
            if (replies_[i] >= 0) ::close(replies_[i]);
            replies_[i] = -1;
            if (processes_[i] > 0) {
                int status = 0;
                if (!waitFor([&] { return ::waitpid(processes_[i], &status, WNOHANG) == processes_[i]; }, 20s)) {
                    ::kill(processes_[i], SIGKILL);
                    ::waitpid(processes_[i], &status, 0);
                }
                processes_[i] = -1;
            }
        }
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        ASSERT_EQ(setUpFailure_, "");
        for (const TWindowReading& reading : readings_) {
            ASSERT_EQ(reading.size(), readings_[english96].size())
                << "the windows show different tabs: window " << &reading - readings_.data();
            ASSERT_EQ(reading.size(), 7u) << "not every tab was read";
        }
    }

    // The window's one-line answer to `command`.
    static std::string ask(TWindowIndex index, char command) {
        if (::write(commands_[index], &command, 1) != 1) return "(the window took no command)";
        std::string line;
        char byte = 0;
        pollfd watch{replies_[index], POLLIN, 0};
        while (line.size() < 65536 && ::poll(&watch, 1, 120000) > 0 && ::read(replies_[index], &byte, 1) == 1 &&
               byte != '\n') {
            line += byte;
        }
        return line;
    }

    // The error box the window shows for a failed load, opened with an accessible click on Load
    // profile, read and answered with OK; its texts.
    static std::vector<std::string> errorBoxTexts(TWindowIndex index) {
        const std::string loadName = ask(index, 'E');
        TAccessible load = findUnder(applications_[index], [&](AtspiAccessible* object) {
            return roleOf(object) == ATSPI_ROLE_PUSH_BUTTON &&
                   taken(atspi_accessible_get_name(object, nullptr)) == loadName;
        });
        if (!load) return {"(no button " + loadName + ")"};
        std::unique_ptr<AtspiAction, TUnref> click(atspi_accessible_get_action_iface(load.get()));
        const auto pressed = std::chrono::steady_clock::now();
        if (!click || !atspi_action_do_action(click.get(), 0, nullptr)) return {"(Load profile could not be pressed)"};
        if (std::chrono::steady_clock::now() - pressed > 2s) return {"(the click waited for the error box)"};
        TAccessible box;
        waitFor([&] {
            box = findUnder(applications_[index], [](AtspiAccessible* object) {
                const AtspiRole role = roleOf(object);
                return (role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_DIALOG) && hasState(object, ATSPI_STATE_SHOWING);
            });
            return box != nullptr;
        });
        if (!box) return {"(no error box)"};
        std::vector<TSeen> seen;
        collectShowing(box.get(), "box", "", seen);
        std::vector<std::string> texts;
        TAccessible ok;
        for (const TSeen& entry : seen) {
            for (const std::string* text : {&entry.name, &entry.description, &entry.text}) {
                if (!text->empty()) texts.push_back(*text);
            }
        }
        // OK is the box's first button.
        TAccessible button =
            findUnder(box.get(), [](AtspiAccessible* object) { return roleOf(object) == ATSPI_ROLE_PUSH_BUTTON; });
        std::unique_ptr<AtspiAction, TUnref> action(button ? atspi_accessible_get_action_iface(button.get()) : nullptr);
        if (!action || !atspi_action_do_action(action.get(), 0, nullptr)) texts.push_back("(OK could not be pressed)");
        waitFor([&] { return !hasState(box.get(), ATSPI_STATE_SHOWING); });
        return texts;
    }

    static inline TAccessibilityBus* bus_ = nullptr;
    static inline std::array<pid_t, windows.size()> processes_{-1, -1, -1, -1, -1};
    static inline std::array<int, windows.size()> commands_{-1, -1, -1, -1, -1};
    static inline std::array<int, windows.size()> replies_{-1, -1, -1, -1, -1};
    static inline std::array<AtspiAccessible*, windows.size()> applications_{};
    static inline std::array<TWindowReading, windows.size()> readings_;
    static inline std::string skipped_;
    static inline std::string setUpFailure_;
};

TEST_F(TranslatedWindow, EveryTextOnEveryTabIsMarkedUnderThePseudoLanguage) {
    // The marks make captions longer, so the tab row may hide tabs behind its arrows here; every
    // object shown is judged, with the untranslated window's object at its place telling data.
    int judged = 0;
    for (std::size_t tab = 0; tab < readings_[pseudo96].size(); ++tab) {
        std::map<std::string, const TSeen*> english;
        for (const TSeen& seen : readings_[english96][tab]) english[seen.path] = &seen;
        for (const TSeen& seen : readings_[pseudo96][tab]) {
            const auto original = english.find(seen.path);
            ASSERT_NE(original, english.end())
                << "tab " << tab << ", " << seen.path << " is not in the English window\n"
                << listing(readings_[pseudo96][tab]) << "\n"
                << listing(readings_[english96][tab]);
            for (const std::string* text : {&seen.name, &seen.description, &seen.text}) {
                if (text->empty() || isData(*original->second, seen, text)) {
                    continue;
                }
                ++judged;
                EXPECT_EQ(unmarkedWords(*text), "") << "tab " << tab << ", " << seen.path << ": " << *text;
            }
        }
    }
    EXPECT_GT(judged, 60) << "the window said too little to judge";
}

TEST_F(TranslatedWindow, EveryCaptionIsGermanAndFitsItsControlAt96And192PixelsPerInch) {
    const std::set<std::string> english = englishOnlyWords(builtCatalogues());
    // Names that are the same in both languages.
    const std::set<std::string> alike{"Velmor VPN to OpenVPN"};
    for (const auto& [germanIndex, englishIndex] : {std::pair{german96, english96}, std::pair{german192, english192}}) {
        const TWindowReading& german = readings_[germanIndex];
        const TWindowReading& original = readings_[englishIndex];
        const std::string where = windows[germanIndex].pixelsPerInch == 96 ? "96 dpi, " : "192 dpi, ";
        for (std::size_t tab = 0; tab < german.size(); ++tab) {
            ASSERT_EQ(german[tab].size(), original[tab].size()) << where << "tab " << tab << "\n"
                                                                << listing(german[tab]) << "\n"
                                                                << listing(original[tab]);
            std::map<std::string, const TSeen*> pseudoByPath;
            for (const TSeen& seen : readings_[pseudo96][tab]) pseudoByPath[seen.path] = &seen;
            std::map<std::string, const TSeen*> byPath;
            for (const TSeen& seen : german[tab]) byPath[seen.path] = &seen;
            for (std::size_t i = 0; i < german[tab].size(); ++i) {
                const TSeen& de = german[tab][i];
                const TSeen& en = original[tab][i];
                const auto marked = pseudoByPath.find(de.path);
                const TSeen& pseudo = marked != pseudoByPath.end() ? *marked->second : en;
                const std::string at = where + "tab " + std::to_string(tab) + ", " + de.path + " (" + en.name + ")";
                ASSERT_EQ(de.path, en.path) << at;
                // Every message shown is German: no English word left, and a message (marked in the
                // pseudo-language where the tab row shows it there) changed from English unless alike.
                const std::array<std::array<const std::string*, 3>, 3> texts{
                    {{&de.name, &en.name, &pseudo.name},
                     {&de.description, &en.description, &pseudo.description},
                     {&de.text, &en.text, &pseudo.text}}};
                for (const auto& [inGerman, inEnglish, inPseudo] : texts) {
                    if (isData(en, de, inGerman)) continue;
                    if (inPseudo->find("⟦") != std::string::npos && !alike.contains(*inEnglish)) {
                        EXPECT_NE(*inGerman, *inEnglish) << at;
                    }
                    EXPECT_EQ(englishWordsIn(*inGerman, english), "") << at << ": " << *inGerman;
                    EXPECT_EQ(straightQuotesIn(*inGerman), "") << at << ": " << *inGerman;
                }
                // Nothing moved or widened: a caption grows only a label (or a link in it), or a tab in
                // the tab row.
                if (de.role == ATSPI_ROLE_LABEL || de.role == ATSPI_ROLE_LINK || de.role == ATSPI_ROLE_PAGE_TAB) {
                    const auto parent = byPath.find(de.parentPath);
                    if (parent != byPath.end() && de.extents.width > 0 && de.extents.height > 0) {
                        EXPECT_TRUE(de.extents.inside(parent->second->extents))
                            << at << ": " << de.extents << " outside " << parent->second->extents;
                    }
                } else {
                    EXPECT_EQ(de.extents, en.extents) << at << ": " << de.name;
                }
            }
            // A label clear of every neighbour it is clear of in English.
            for (std::size_t i = 0; i < german[tab].size(); ++i) {
                const TSeen& label = german[tab][i];
                if (label.role != ATSPI_ROLE_LABEL) continue;
                for (std::size_t j = 0; j < german[tab].size(); ++j) {
                    const TSeen& other = german[tab][j];
                    if (i == j || other.parentPath != label.parentPath) continue;
                    if (original[tab][i].extents.overlaps(original[tab][j].extents)) continue;
                    EXPECT_FALSE(label.extents.overlaps(other.extents))
                        << where << "tab " << tab << ": \"" << label.name << "\" " << label.extents << " runs into \""
                        << other.name << "\" " << other.extents;
                }
            }
        }
    }
}

TEST_F(TranslatedWindow, NoCaptionOrLabelIsCutInEnglishOrGermanAt96And192PixelsPerInch) {
    for (const TWindowIndex index : {english96, english192, german96, german192}) {
        EXPECT_EQ(ask(index, 'W'), "") << (windows[index].language[0] == '\0' ? "English" : "German") << " at "
                                       << windows[index].pixelsPerInch << " pixels per inch";
    }
}

TEST_F(TranslatedWindow, TheErrorBoxSpeaksGermanAndIsMarkedUnderThePseudoLanguage) {
    const std::set<std::string> english = englishOnlyWords(builtCatalogues());
    // The box's title is the name of the running program's file: data. GTK names a box of its
    // kind "Error" in its own words.
    const std::vector<std::string> programFile{"translation_accessibility_test", "Error"};
    const std::vector<std::string> german = errorBoxTexts(german96);
    ASSERT_FALSE(german.empty());
    std::string all;
    for (const std::string& text : german) {
        all += text + "\n";
        EXPECT_EQ(englishWordsIn(text, english, programFile), "") << text;
        EXPECT_EQ(straightQuotesIn(text), "") << text;
    }
    EXPECT_NE(all.find("Datei oder Verzeichnis nicht gefunden"), std::string::npos) << all;
    // The button that ends the program says so: "Abbrechen" is what Cancel says everywhere.
    EXPECT_NE(all.find("Beenden"), std::string::npos) << all;
    EXPECT_EQ(all.find("Abbrechen"), std::string::npos) << all;
    for (const std::string& text : errorBoxTexts(pseudo96)) {
        EXPECT_EQ(unmarkedWords(text, programFile), "") << text;
    }
}

}  // namespace
