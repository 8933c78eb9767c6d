// The main window as built from its layout: start state, geometry, frame, names for assistive
// technology, the editors' text model, the lists, the Enter key, the Renew tab, the error box
// and the file dialogs. The operations behind the buttons are driven against local servers in
// main_window_road_test.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui/gtk_harness.h"
#include "gui/warnings_fail_tests.h"
#include "support/temp_folder.h"
#include "support/test_http_server.h"
#include "ui/Unit1.h"
#include "ui/dpi_scaling.h"
#include "ui/error_box.h"
#include "ui/ui_resources.h"

namespace {

using gui::TBox;

// Fixture for the tests of the main window. Every test gets a fresh window made from the layout.
// Error boxes are not put on the screen: their caption and text go into errorBoxes, where a test
// can compare them as strings.
class MainWindow : public ::testing::Test {
protected:
    // GTK must be running before the window is made from its layout. The provider address is set
    // here because the start-state and later-tab tests expect exactly this text in pdURL.
    void SetUp() override {
        gui::startGtk();
        TProviderSettings settings;
        settings.providerDocUrl = "https://127.0.0.1:9/provider.json";
        window = TfrmMain::create(std::move(settings));
        // The hook records "caption|text" and answers ok at once. A failing step therefore carries
        // on without a modal box, and without this hook a test would block on a real dialog.
        window->errorBoxHook = [this](const std::string& caption, const std::string& text) {
            errorBoxes.push_back(caption + "|" + text);
            return TErrorBoxAnswer::ok;
        };
    }

    // The window is destroyed first, and then the events it queued while closing are run. The next
    // test then starts without leftover work from this window.
    void TearDown() override {
        window.reset();
        gui::drainEvents();
    }

    // Looks a control up by its name in the layout through the window's control lookup. The type
    // defaults to Gtk::Widget for checks that need only the base class, such as sensitivity or
    // allocation.
    template <typename TWidget = Gtk::Widget>
    TWidget& widget(const std::string& name) {
        return window->control<TWidget>(name);
    }

    Gtk::Notebook& pageMain() { return widget<Gtk::Notebook>("pageMain"); }

    // Gives the widget name of the page now in front, not its caption. At start this is
    // "TabSheet6", the About page.
    std::string frontTabName() { return pageMain().get_nth_page(pageMain().get_current_page())->get_name(); }

    // The captions of the tabs the tab row shows, left to right.
    std::vector<std::string> shownTabCaptions() {
        // Pages that are not visible are skipped. The hidden Renew page is therefore missing from
        // the result until something reveals it.
        std::vector<std::string> captions;
        for (int i = 0; i < pageMain().get_n_pages(); ++i) {
            Gtk::Widget* page = pageMain().get_nth_page(i);
            if (page->get_visible()) {
                captions.push_back(pageMain().get_tab_label_text(*page));
            }
        }
        return captions;
    }

    // Owned here, so the window is destroyed only by TearDown's reset or at the end of the
    // fixture.
    std::unique_ptr<TfrmMain> window;
    // Filled by errorBoxHook in the order the boxes would have appeared; one entry per box.
    std::vector<std::string> errorBoxes;
};

// Pairs of a control name and whether it is enabled at start: only btnGetProviderData and
// btnLoadProfile are. TabOrderFollowsTheLayout reuses the names to enable every one of these
// controls.
constexpr std::array controlsEnabledAtStart{
    std::pair{"btnGetProviderData", true}, std::pair{"btnGetCACertData", false},
    std::pair{"btnGetCapData", false},     std::pair{"btnGetCertData", false},
    std::pair{"btnGenerate", false},       std::pair{"btnDownload", false},
    std::pair{"cmbGateway", false},        std::pair{"cmbPort", false},
    std::pair{"cmbProto", false},          std::pair{"cmbOS", false},
    std::pair{"btnLoadProfile", true},     std::pair{"btnRenewCert", false},
    std::pair{"btnSaveProfile", false},
};

TEST_F(MainWindow, StartsOnTheAboutTabWithOnlyTheFirstStepEnabled) {
    EXPECT_EQ(window->get_title(), "Velmor VPN to OpenVPN");
    // TabSheet6 carries the About caption, which is last in the list below.
    EXPECT_EQ(frontTabName(), "TabSheet6");
    // "Renew" is not in the list: its page exists but stays hidden at start.
    EXPECT_EQ(shownTabCaptions(), (std::vector<std::string>{"Provider Data", "CA Certificate", "Capabilities",
                                                            "Client Certificate", "OpenVPN profile", "About"}));
    for (const auto& [name, enabled] : controlsEnabledAtStart) {
        EXPECT_EQ(widget(name).get_sensitive(), enabled) << name;
    }
    for (const auto* list : {"cmbGateway", "cmbPort", "cmbProto", "cmbOS"}) {
        // A list with an empty model has a size of 0, which reads as false, so each of the four
        // lists must start with no entries.
        EXPECT_FALSE(widget<Gtk::ComboBoxText>(list).get_model()->children().size()) << list;
    }
    EXPECT_EQ(widget<Gtk::Entry>("pdURL").get_text(), "https://127.0.0.1:9/provider.json");
    for (const auto* line : {"caURL", "capURL", "certURL"}) {
        EXPECT_EQ(widget<Gtk::Entry>(line).get_text(), "") << line;
    }
    // Both editors start empty, read through the window's own text accessor rather than the GTK
    // buffer.
    EXPECT_EQ(window->editorText(TEditor::profileMemo), "");
    EXPECT_EQ(window->editorText(TEditor::renewMemo), "");
    // The first step's button is the window's default widget, so Enter in a field that passes it
    // on runs that step, as EnterRunsTheFirstStepOnlyWhereTheFocusLetsIt checks.
    EXPECT_EQ(gtk_window_get_default_widget(window->gobj()), widget("btnGetProviderData").gobj());
}

TEST_F(MainWindow, AboutTextHasFiveLinesEndingWithTheCredits) {
    const auto buffer = widget<Gtk::TextView>("Memo1").get_buffer();
    const std::string text = buffer->get_text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The text is split on '\n' alone. For example, "a\n\nb" yields "a", "" and "b", so the empty
    // lines between paragraphs count as lines.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // Adds the text after the last newline. Text without a final line end still gives its last
    // line, and text ending in '\n' gives an empty last line.
    lines.push_back(text.substr(start));
    // Fails the test at this point if the count is wrong, so the indexing below never reads past
    // the vector.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_TRUE(lines[0].starts_with("This is a simple application that helps you retrive")) << lines[0];
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[2].ends_with("to download as many profiles as you want/need.")) << lines[2];
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4],
              "Velmor VPN to OpenVPN version 1.0 by the Velmor VPN to OpenVPN contributors. For more "
              "information visit https://velmor2ovpn.org/");
}

// The credits lie below the fold of the About text: a scroll bar that stays on the screen
// shows that more text follows.
TEST_F(MainWindow, AboutTextShowsThatMoreTextFollows) {
    // Allocation, mapping and scroll ranges exist only for a window on the screen, so the test
    // stops here if showing it fails.
    ASSERT_TRUE(gui::showAndWait(*window));
    auto& scroller = widget<Gtk::ScrolledWindow>("Memo1Scroller");
    // With overlay scrolling on, the bar would only show while the pointer is near it.
    EXPECT_FALSE(scroller.get_overlay_scrolling());
    const auto vertical = scroller.get_vadjustment();
    // Checks that the content is taller than the visible page. Without that, a visible bar would
    // prove nothing about more text following.
    ASSERT_GT(vertical->get_upper(), vertical->get_page_size()) << "the text fits: nothing to show";
    Gtk::Scrollbar* bar = scroller.get_vscrollbar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->get_mapped());
    EXPECT_GT(bar->get_allocated_width(), 0);
    EXPECT_EQ(bar->get_allocated_height(), scroller.get_allocated_height() - 2) << "beside the whole text";
    // Drawn without the pointer over it: not the thin indicator of an overlay bar.
    EXPECT_GE(bar->get_allocated_width(), 8);
    // Positions are taken relative to the scroller. The bar's left edge must lie more than 600
    // pixels right of the text view's left edge, which places it at the scroller's right side.
    EXPECT_GT(gui::boxIn(*bar, scroller).x, gui::boxIn(widget("Memo1"), scroller).x + 600) << "right of the text";
}

// One text view and whether the user may type into it.
struct TTextFieldCase {
    const char* name;
    bool editable;
};
// Only profileMemo and renewMemo are editable. The four documents and the About text are
// read-only.
constexpr TTextFieldCase textFields[] = {
    {"pdMemo", false},     {"caMemo", false},   {"capMemo", false}, {"certMemo", false},
    {"profileMemo", true}, {"renewMemo", true}, {"Memo1", false},
};

TEST_F(MainWindow, OnlyTheTwoEditorsAcceptTypingAndNoTextFieldTakesTab) {
    for (const auto& [name, editable] : textFields) {
        auto& field = widget<Gtk::TextView>(name);
        EXPECT_EQ(field.get_editable(), editable) << name;
        // With accepts_tab off, GTK moves the focus on Tab instead of inserting a tab character.
        // The tab order test depends on this.
        EXPECT_FALSE(field.get_accepts_tab()) << name;
        EXPECT_EQ(field.get_wrap_mode(), Gtk::WRAP_WORD) << name;
    }
    for (const auto* line : {"pdURL", "caURL", "capURL", "certURL"}) {
        EXPECT_FALSE(widget<Gtk::Entry>(line).get_editable()) << line;
        // The address lines are read-only, with their text centred (alignment 0.5).
        EXPECT_EQ(widget<Gtk::Entry>(line).get_alignment(), 0.5f) << line;
    }
}

TEST_F(MainWindow, DocumentsAndEditorsUseCourierNew) {
    for (const auto* name : {"pdMemo", "caMemo", "capMemo", "certMemo", "profileMemo", "renewMemo"}) {
        // The font comes from the widget's Pango context, so it reflects the style applied to the
        // widget rather than only what the layout requested.
        const Pango::FontDescription font = widget(name).get_pango_context()->get_font_description();
        // starts_with rather than equality still accepts a family string that continues after the
        // name.
        EXPECT_TRUE(font.get_family().raw().starts_with("Courier New")) << name << ": " << font.get_family();
    }
    const Pango::FontDescription aboutFont = widget("Memo1").get_pango_context()->get_font_description();
    EXPECT_FALSE(aboutFont.get_family().raw().starts_with("Courier New")) << aboutFont.get_family();
}

// Left, top, width and height at 96 pixels per inch, inside the parent named.
struct TPlacement {
    const char* name;
    const char* parent;
    TBox box;
};
// Boxes are in pixels at 96 per inch. The four step buttons abut: 8, 178, 348 and 518 apart by
// their width of 170. The last ends at 518 + 170 = 688, the same right edge as pageMain (8 + 680)
// and btnDownload (409 + 279).
constexpr TPlacement placements[] = {
    {"btnGetProviderData", "frmMainClient", {8, 360, 170, 33}},
    {"btnGetCACertData", "frmMainClient", {178, 360, 170, 33}},
    {"btnGetCapData", "frmMainClient", {348, 360, 170, 33}},
    {"btnGetCertData", "frmMainClient", {518, 360, 170, 33}},
    {"btnGenerate", "frmMainClient", {8, 393, 278, 37}},
    {"pageMain", "frmMainClient", {8, 8, 680, 352}},
    {"btnDownload", "frmMainClient", {409, 393, 279, 37}},
    {"Memo1Scroller", "TabSheet6", {3, 8, 662, 144}},
    {"Label6", "TabSheet6", {8, 160, 648, 40}},
    {"Image1", "TabSheet6", {536, 184, 130, 130}},
};

TEST_F(MainWindow, ControlsStandWhereTheLayoutPutsThem) {
    // A scale of 1.0 means the layout numbers are used unscaled, so the pixel boxes below can be
    // compared exactly.
    ASSERT_EQ(layoutScale(screenPixelsPerInch()), 1.0) << "the test display must report 96 pixels per inch";
    ASSERT_TRUE(gui::showAndWait(*window));
    int left = 0;
    int top = 0;
    // The origin is the window's position on the screen. With the fixed size below, this pins
    // where the window is placed at start.
    window->get_window()->get_origin(left, top);
    EXPECT_EQ(left, 231);
    EXPECT_EQ(top, 105);
    EXPECT_EQ(window->get_allocated_width(), 694);
    EXPECT_EQ(window->get_allocated_height(), 438);
    // cmbOS sits on TabSheet5, so that page must be in front, and its events run, before cmbOS has
    // an allocation to measure.
    window->bringToFront(TTab::TabSheet5);
    gui::drainEvents();
    EXPECT_EQ(gui::boxIn(widget("cmbOS"), widget("pnlProfile")), (TBox{322, 0, 104, 23}));
    // Back to About, so that the About controls in placements are allocated. The buttons and
    // pageMain are outside the notebook pages.
    window->bringToFront(TTab::TabSheet6);
    gui::drainEvents();
    for (const auto& [name, parent, box] : placements) {
        // boxIn measures each control inside the parent named in its row, not inside the window.
        EXPECT_EQ(gui::boxIn(widget(name), widget(parent)), box) << name;
    }
    // The lists and the address lines keep the 23 pixels of their row.
    for (const auto* name : {"cmbGateway", "cmbPort", "cmbProto", "cmbOS", "pdURL"}) {
        EXPECT_EQ(widget(name).get_allocated_height(), 23) << name;
    }
}

TEST_F(MainWindow, FrameOffersMovingAndClosingOnly) {
    ASSERT_TRUE(gui::showAndWait(*window));
    // The window cannot be resized by its user.
    EXPECT_FALSE(window->get_resizable());
    // The hints the window manager reads: flags, functions, decorations.
    GdkAtom hintsAtom = gdk_atom_intern_static_string("_MOTIF_WM_HINTS");
    GdkAtom type = nullptr;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    // The 5 * 4 is counted in bytes, so the call asks for the five 32-bit fields. The test stops
    // if the property is missing.
    ASSERT_TRUE(gdk_property_get(window->get_window()->gobj(), hintsAtom, hintsAtom, 0, 5 * 4, FALSE, &type, &format,
                                 &length, &data));
    // Data of format 32 comes back as an array of C long, so index 1 holds the functions and index
    // 2 the decorations.
    const auto* hints = reinterpret_cast<const long*>(data);
    constexpr long functionMove = 4, functionClose = 32;
    constexpr long decorationBorder = 2, decorationTitle = 8, decorationMenu = 16;
    // 4 | 32 = 36: moving and closing. No bit for resizing, minimizing or maximizing is set.
    EXPECT_EQ(hints[1], functionMove | functionClose);
    // 2 | 8 | 16 = 26: a border, a title bar and the window menu.
    EXPECT_EQ(hints[2], decorationBorder | decorationTitle | decorationMenu);
    // gdk_property_get allocates the data, and the caller frees it.
    g_free(data);

    // The window icon is a 256-pixel-wide image with an alpha channel.
    const auto icon = window->get_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->get_width(), 256);
    EXPECT_TRUE(icon->get_has_alpha());
}

struct TNamedControl {
    const char* name;
    const char* accessibleName;
    const char* hint;  // "" when the control shows none
};
// Image1 and the Image1Box around it share the accessible name. Only the box carries the tooltip.
constexpr TNamedControl namedControls[] = {
    {"btnGetProviderData", "Get provider data", ""},
    {"btnGetCACertData", "Get CA certificate", ""},
    {"btnGetCapData", "Get VPN capabilities", ""},
    {"btnGetCertData", "Get client certificate", ""},
    {"btnGenerate", "Generate OpenVPN Profile", ""},
    {"btnDownload", "Download OpenVPN Profile", ""},
    {"cmbGateway", "Select the VPN gateway", "Select the VPN gateway"},
    {"cmbPort", "Select the VPN server port", "Select the VPN server port"},
    {"cmbProto", "Select the VPN protocol", "Select the VPN protocol"},
    {"cmbOS", "Select your operating system", "Select your operating system"},
    {"pdURL", "Provider Data address", ""},
    {"certURL", "Client Certificate address", ""},
    {"pdMemo", "Provider Data document", ""},
    {"capMemo", "Capabilities document", ""},
    {"profileMemo", "OpenVPN profile", ""},
    {"renewMemo", "OpenVPN profile to renew", ""},
    {"btnLoadProfile", "Load profile", "Load your expired OpenVPN profile"},
    {"btnRenewCert", "Renew certificate",
     "Retrieve a new Velmor client certificate and replace the one in the expired profile."},
    {"btnSaveProfile", "Save new profile", "Save the new OpenVPN profile"},
    {"Label11", "Velmor official website", "Click here to visit this website."},
    {"Label12", "VelmorVPN to OpenVPN project page", "Click here to visit this website."},
    {"Label13", "OpenVPN Windows client", "Click here to visit this website."},
    {"Label14", "OpenVPN macOS (and Mac OS X) client", "Click here to visit this website."},
    {"Image1", "Click Me!", ""},
    {"Image1Box", "Click Me!", "Click Me!"},
};

TEST_F(MainWindow, ControlsTellAssistiveTechnologyWhatTheyAre) {
    for (const auto& [name, accessibleName, hint] : namedControls) {
        EXPECT_EQ(gui::accessibleName(widget(name)), accessibleName) << name;
        // A control without a tooltip is expected to give back an empty string here, matching the
        // "" in the table.
        EXPECT_EQ(widget(name).get_tooltip_text(), hint) << name;
    }
}

TEST_F(MainWindow, LinkLabelsAreBlueUnderlinedLinks) {
    for (const auto* name : {"Label11", "Label12", "Label13", "Label14"}) {
        auto& label = widget<Gtk::Label>(name);
        // The caption is Pango markup whose anchor points at an https address.
        EXPECT_TRUE(label.get_label().raw().starts_with("<a href=\"https://")) << name << ": " << label.get_label();
        // The label draws its link with these text attributes over the whole caption.
        bool blue = false;
        bool underlined = false;
        // The attribute list belongs to the label's layout. Only the iterator made here is freed
        // afterwards.
        PangoAttrIterator* attributes =
            pango_attr_list_get_iterator(pango_layout_get_attributes(label.get_layout()->gobj()));
        // Visits each attribute range in turn. Each flag keeps the value from the last range that
        // carries that attribute.
        do {
            if (auto* colour =
                    reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(attributes, PANGO_ATTR_FOREGROUND))) {
                // Pango colours use 16-bit channels, so pure blue is red 0, green 0 and blue
                // 0xFFFF.
                blue = colour->color.red == 0 && colour->color.green == 0 && colour->color.blue == 0xFFFF;
            }
            if (auto* line =
                    reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(attributes, PANGO_ATTR_UNDERLINE))) {
                underlined = line->value == PANGO_UNDERLINE_SINGLE;
            }
        } while (pango_attr_iterator_next(attributes));
        pango_attr_iterator_destroy(attributes);
        EXPECT_TRUE(blue) << name;
        EXPECT_TRUE(underlined) << name;
    }
}

TEST_F(MainWindow, TabOrderFollowsTheLayout) {
    // Disabled widgets never take the focus. Enabling all of them lets Tab visit every control in
    // the expected order.
    for (const auto& [name, enabled] : controlsEnabledAtStart) {
        widget(name).set_sensitive(true);
    }
    ASSERT_TRUE(gui::showAndWait(*window));
    const std::vector<std::string> expected{"btnGetProviderData", "btnGetCACertData", "btnGetCapData", "btnGetCertData",
                                            "btnGenerate",        "pageMain",         "btnDownload"};
    widget("btnGetProviderData").grab_focus();
    std::vector<std::string> visited;
    // At most 40 Tab presses. Widgets that are not in the expected list, such as those inside the
    // notebook page, are ignored. A name repeated right after itself is dropped. The loop stops
    // once seven names are collected, so a wrong order shows as a differing vector.
    for (int step = 0; step < 40 && visited.size() < expected.size(); ++step) {
        const std::string name = window->get_focus()->get_name();
        if (std::find(expected.begin(), expected.end(), name) != expected.end() &&
            (visited.empty() || visited.back() != name)) {
            visited.push_back(name);
        }
        window->child_focus(Gtk::DIR_TAB_FORWARD);
    }
    EXPECT_EQ(visited, expected);

    // On a document tab the viewer comes before the address line.
    pageMain().set_current_page(pageMain().page_num(widget("TabSheet2")));
    widget("pdMemo").grab_focus();
    window->child_focus(Gtk::DIR_TAB_FORWARD);
    // One Tab from the document viewer lands on the address line of the same page.
    EXPECT_EQ(window->get_focus()->get_name(), "pdURL");
}

TEST_F(MainWindow, EditorKeepsItsBytesVerbatim) {
    // Covers CRLF line ends, a bare CR, mixed endings with a multi-byte sequence, empty text, and
    // text with no line end.
    const std::string texts[] = {
        "A\r\nB\r\n",
        "mixed\rline\nends\r\n\xE2\x80\xA9paragraph",
        "",
        "no line end",
    };
    for (const std::string& text : texts) {
        window->setEditorText(TEditor::renewMemo, text);
        EXPECT_EQ(window->editorText(TEditor::renewMemo), text) << text;
        // The GTK buffer holds the same bytes too, so line ends are not rewritten on the way in.
        EXPECT_EQ(widget<Gtk::TextView>("renewMemo").get_buffer()->get_text(), text) << text;
    }
}

TEST_F(MainWindow, InvalidUtf8IsShownReplacedButReadBackAsGivenUntilEdited) {
    // The byte after "caf" does not form valid UTF-8, so the buffer cannot hold it as given.
    const std::string bytes = "caf\xE9\r\nok";
    window->setEditorText(TEditor::profileMemo, bytes);
    auto buffer = widget<Gtk::TextView>("profileMemo").get_buffer();
    // The buffer shows a replacement sequence in place of that byte, with the CRLF and "ok" kept
    // as they were.
    EXPECT_EQ(buffer->get_text(), "caf\xEF\xBF\xBD\r\nok");
    // While the buffer is unchanged, editorText gives back the original bytes rather than what the
    // buffer shows.
    EXPECT_EQ(window->editorText(TEditor::profileMemo), bytes);

    buffer->insert(buffer->end(), "!");
    // Once the buffer is edited, editorText reads the buffer. The replacement takes the byte's
    // place and the new "!" follows.
    EXPECT_EQ(window->editorText(TEditor::profileMemo), "caf\xEF\xBF\xBD\r\nok!");
}

TEST_F(MainWindow, NewEditorTextPutsTheCaretAtTheTopAndEqualTextChangesNothing) {
    ASSERT_TRUE(gui::showAndWait(*window));
    window->bringToFront(TTab::TabSheet5);
    std::string longText;
    // 200 lines of "line N\r\n" are enough to make the editor scroll.
    for (int line = 0; line < 200; ++line) {
        longText += "line " + std::to_string(line) + "\r\n";
    }
    window->setEditorText(TEditor::profileMemo, longText);
    auto& editor = widget<Gtk::TextView>("profileMemo");
    auto buffer = editor.get_buffer();
    gui::drainEvents();

    // The user scrolls down, puts the caret at the end and selects a little.
    buffer->select_range(buffer->end(), buffer->get_iter_at_offset(10));
    editor.get_vadjustment()->set_value(editor.get_vadjustment()->get_upper());
    gui::drainEvents();
    const double scrolled = editor.get_vadjustment()->get_value();
    // Stops here unless the view really scrolled. Otherwise the equality with scrolled further
    // down would hold trivially.
    ASSERT_GT(scrolled, 0.0);

    // The same text again: the caret, the selection and the scroll position must all stay where
    // the user left them.
    window->setEditorText(TEditor::profileMemo, longText);
    gui::drainEvents();
    EXPECT_EQ(buffer->get_insert()->get_iter().get_offset(), buffer->end().get_offset());
    EXPECT_TRUE(buffer->get_has_selection());
    EXPECT_EQ(editor.get_vadjustment()->get_value(), scrolled);

    // Text that differs by one line counts as new: the caret goes to offset 0, the selection goes,
    // and the view scrolls to the top.
    window->setEditorText(TEditor::profileMemo, longText + "one more\r\n");
    gui::drainEvents();
    EXPECT_EQ(buffer->get_insert()->get_iter().get_offset(), 0);
    EXPECT_FALSE(buffer->get_has_selection());
    EXPECT_EQ(editor.get_vadjustment()->get_value(), 0.0);
}

TEST_F(MainWindow, EachEditorKeepsItsOwnFileForm) {
    // A little-endian UTF-16 form with the flag set. Given to renewMemo only, it must not change
    // profileMemo, which keeps the default form.
    const TFileForm utf16{TTextEncoding::utf16LittleEndian, true};
    window->setEditorFileForm(TEditor::renewMemo, utf16);
    EXPECT_EQ(window->editorFileForm(TEditor::renewMemo), utf16);
    EXPECT_EQ(window->editorFileForm(TEditor::profileMemo), TFileForm{});
}

TEST_F(MainWindow, ProgramSelectionRunsNoHandlerButTheUsersChoiceDoes) {
    // appendListItem and selectListItem are the program's own calls. The state below shows that
    // none of them ran the lists' change handlers.
    window->appendListItem(TChoiceList::cmbOS, "Windows");
    window->appendListItem(TChoiceList::cmbOS, "Linux");
    // The gateway entry carries a non-ASCII byte, and listText gives it back exactly as appended.
    window->appendListItem(TChoiceList::cmbGateway, "gw\xFF.example");
    window->selectListItem(TChoiceList::cmbOS, 0);
    window->selectListItem(TChoiceList::cmbGateway, 0);
    EXPECT_EQ(window->listText(TChoiceList::cmbOS), "Windows");
    EXPECT_EQ(window->listText(TChoiceList::cmbGateway), "gw\xFF.example");
    EXPECT_EQ(window->state().selectedOS, "");
    EXPECT_EQ(window->state().selectedGateway, "");

    // set_active on the widget stands in for the user's choice. The change handler runs and
    // records "Linux" in the state.
    widget<Gtk::ComboBoxText>("cmbOS").set_active(1);
    EXPECT_EQ(window->state().selectedOS, "Linux");

    // Index 5 is past the two entries. listText becomes empty, and no error box is raised.
    window->selectListItem(TChoiceList::cmbOS, 5);
    EXPECT_EQ(window->listText(TChoiceList::cmbOS), "");
    // Clearing from the program runs no handler, so the state keeps the user's last choice,
    // "Linux".
    window->clearList(TChoiceList::cmbOS);
    EXPECT_EQ(window->state().selectedOS, "Linux");
    EXPECT_TRUE(errorBoxes.empty());
}

// Entries added without a selection after them still reach the list once the loop runs, and a
// later selection keeps its place; the lists drop down as a scrolled list, not as a menu of one
// item per entry (which takes minutes for thousands of gateways).
TEST_F(MainWindow, ListsTakeEntriesAddedInARunAndDropDownAsAList) {
    auto& gateways = widget<Gtk::ComboBoxText>("cmbGateway");
    for (int index = 0; index < 3; ++index) {
        window->appendListItem(TChoiceList::cmbGateway, "gw" + std::to_string(index));
    }
    // Lets the loop run after three appends that had no selection after them. The model must then
    // hold all three.
    gui::drainEvents();
    EXPECT_EQ(gateways.get_model()->children().size(), 3u);
    window->selectListItem(TChoiceList::cmbGateway, 1);
    window->appendListItem(TChoiceList::cmbGateway, "gw3");
    // Selecting index 3 right after appending "gw3" must find the new entry in both listText and
    // the widget's active text.
    window->selectListItem(TChoiceList::cmbGateway, 3);
    EXPECT_EQ(gateways.get_model()->children().size(), 4u);
    EXPECT_EQ(window->listText(TChoiceList::cmbGateway), "gw3");
    EXPECT_EQ(gateways.get_active_text(), "gw3");
    window->clearList(TChoiceList::cmbGateway);
    EXPECT_EQ(gateways.get_model()->children().size(), 0u);
    EXPECT_EQ(window->listText(TChoiceList::cmbGateway), "");
    EXPECT_EQ(window->state().selectedGateway, "") << "filling from the program is no change";

    // Opened with a click and chosen from with the keys, as a person would.
    for (const char* os : {"Windows", "Linux", "macOS"}) {
        window->appendListItem(TChoiceList::cmbOS, os);
    }
    // Windows is selected and cmbOS enabled, so that one Down key moves to Linux.
    window->selectListItem(TChoiceList::cmbOS, 0);
    window->setEnabled(TControl::cmbOS, true);
    ASSERT_TRUE(gui::showAndWait(*window));
    window->bringToFront(TTab::TabSheet5);
    gui::drainEvents();
    gui::clickWidget(widget("cmbOS"));
    Gtk::Window* dropDown = nullptr;
    // Polls until a mapped popup toplevel appears. That popup is the opened drop-down.
    ASSERT_TRUE(gui::runUntil([&] {
        for (Gtk::Window* shown : Gtk::Window::list_toplevels()) {
            if (shown->get_window_type() == Gtk::WINDOW_POPUP && shown->get_mapped()) {
                dropDown = shown;
            }
        }
        return dropDown != nullptr;
    }));
    GdkWindow* surface = dropDown->get_window()->gobj();
    // Down moves from Windows to Linux, and Return confirms. Each key is sent as a press and then
    // a release.
    for (const guint key : {GDK_KEY_Down, GDK_KEY_Return}) {
        gdk_test_simulate_key(surface, -1, -1, key, GdkModifierType(0), GDK_KEY_PRESS);
        gdk_test_simulate_key(surface, -1, -1, key, GdkModifierType(0), GDK_KEY_RELEASE);
    }
    // The key choice counts as the user's, so the handler records Linux in the state.
    EXPECT_TRUE(gui::runUntil([&] { return window->state().selectedOS == "Linux"; }));
    EXPECT_TRUE(gui::runUntil([&] { return !dropDown->get_mapped(); }));

    for (const auto* list : {"cmbGateway", "cmbPort", "cmbProto", "cmbOS"}) {
        gboolean asList = FALSE;
        // The appears-as-list style property makes a combo box drop down a scrolled tree list
        // instead of a menu.
        gtk_widget_style_get(widget(list).gobj(), "appears-as-list", &asList, nullptr);
        EXPECT_TRUE(asList) << list;
    }
}

TEST_F(MainWindow, PictureRevealsTheRenewTabOnceLeftOfAboutWithAboutInFront) {
    ASSERT_TRUE(gui::showAndWait(*window));
    // Two clicks on the picture still show a single Renew tab.
    gui::clickWidget(widget("Image1"));
    gui::clickWidget(widget("Image1"));
    EXPECT_EQ(shownTabCaptions(),
              (std::vector<std::string>{"Provider Data", "CA Certificate", "Capabilities", "Client Certificate",
                                        "OpenVPN profile", "Renew", "About"}));
    // Revealing Renew leaves About in front rather than switching to the new page.
    EXPECT_EQ(frontTabName(), "TabSheet6");
}

// Each link, reached with the keyboard and followed with Enter, opens its address in the
// browser found on the search path: a fake browser here, which notes the one argument it gets.
TEST_F(MainWindow, LinkLabelsOpenTheirAddressesInTheBrowser) {
    // The process id in the name keeps concurrent runs apart.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmor-links-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path received = folder / "received";
    {
        std::ofstream browser{folder / "xdg-open"};
        // The fake browser appends "$#:$1": the argument count, a colon and the first argument.
        // For example, one address gives "1:address".
        browser << "#!/bin/sh\necho \"$#:$1\" >> " << received.string() << "\n";
    }
    // owner_all includes execute, so the shell can run the script.
    std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);
    const std::string searchPath = std::getenv("PATH");
    // PATH holds only the fake's folder, so the lookup of the browser can find no other program.
    setenv("PATH", folder.c_str(), 1);
    ASSERT_TRUE(gui::showAndWait(*window));

    struct TLink {
        const char* label;
        const char* address;
    };
    constexpr TLink links[] = {
        {"Label11", "https://velmor.net/vpn"},
        {"Label12", "https://velmor2ovpn.org/"},
        {"Label13", "https://openvpn.net/community-downloads/"},
        {"Label14", "https://tunnelblick.net/"},
    };
    std::string expected;
    for (const auto& [label, address] : links) {
        widget(label).grab_focus();
        ASSERT_TRUE(gui::pressKey(*window, GDK_KEY_Return)) << label;
        // The file grows by one line per link. After the second link, expected is "1:" + the first
        // address, a newline, "1:" + the second address, and a newline.
        expected += std::string{"1:"} + address + "\n";
        // The browser starts asynchronously, so the file is re-read until its whole content
        // matches the lines expected so far.
        const bool arrived = gui::runUntil([&] {
            std::ifstream input{received};
            return std::string{std::istreambuf_iterator<char>{input}, {}} == expected;
        });
        EXPECT_TRUE(arrived) << label;
    }
    // The saved search path is put back before the remaining checks.
    setenv("PATH", searchPath.c_str(), 1);
    EXPECT_TRUE(errorBoxes.empty());
    std::filesystem::remove_all(folder);
}

// The first step against a server that answers 404: it fails at once, with a known message.
class MainWindowWithFailingProvider : public MainWindow {
protected:
    // Same as the base fixture, but the provider address points at the local server below.
    void SetUp() override {
        gui::startGtk();
        TProviderSettings settings;
        settings.providerDocUrl = server.url("/provider.json");
        window = TfrmMain::create(std::move(settings));
        window->errorBoxHook = [this](const std::string& caption, const std::string& text) {
            errorBoxes.push_back(caption + "|" + text);
            return TErrorBoxAnswer::ok;
        };
    }

    // The server answers 404 with an empty body to every request.
    TTestHttpServer server{[](const TTestHttpRequest&) { return TTestHttpServer::response(404, "Not Found", ""); }};
    // The record the hook makes for the 404: a caption, a bar, then the message followed by the
    // advice for OK and Abort.
    const std::string failure =
        "main_window_test|Unexpected response status code: 404.\n\nPress OK to ignore and risk data "
        "corruption.\nPress Abort to kill the program.";
};

TEST_F(MainWindowWithFailingProvider, FailedStepShowsTheBoxAndKeepsItsButton) {
    // clicked() runs the step to its end, so the error box has been recorded by the time it
    // returns.
    widget<Gtk::Button>("btnGetProviderData").clicked();
    EXPECT_EQ(errorBoxes, std::vector<std::string>{failure});
    // After the failure the first step stays enabled and the second step stays disabled. The front
    // page stays About.
    EXPECT_TRUE(widget("btnGetProviderData").get_sensitive());
    EXPECT_FALSE(widget("btnGetCACertData").get_sensitive());
    EXPECT_EQ(frontTabName(), "TabSheet6");

    // A second try fetches again: the server now counts two requests, and the hook two boxes.
    widget<Gtk::Button>("btnGetProviderData").clicked();
    EXPECT_EQ(errorBoxes.size(), 2u);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(MainWindowWithFailingProvider, EnterRunsTheFirstStepOnlyWhereTheFocusLetsIt) {
    ASSERT_TRUE(gui::showAndWait(*window));
    window->bringToFront(TTab::TabSheet2);
    gui::drainEvents();
    // A button pressed from the keyboard shows itself pressed for a quarter second before it
    // acts: a fetch is waited for generously, its absence for a little longer than that.
    const auto requestsAfterEnter = [&](const char* focus, bool fetches) {
        widget(focus).grab_focus();
        EXPECT_TRUE(gui::pressKey(*window, GDK_KEY_Return)) << focus;
        const std::size_t before = server.requestCount();
        gui::runUntil([&] { return server.requestCount() > before; }, std::chrono::milliseconds{fetches ? 10000 : 600});
        return server.requestCount();
    };

    // The address line passes Enter to the default button, which makes one request.
    EXPECT_EQ(requestsAfterEnter("pdURL", true), 1u) << "Enter in the address line";
    // The document viewer takes Enter itself, so the count stays at 1.
    EXPECT_EQ(requestsAfterEnter("pdMemo", false), 1u) << "Enter in the document viewer";

    // A focused button takes Enter itself: Generate with nothing to generate does nothing.
    widget("btnGenerate").set_sensitive(true);
    EXPECT_EQ(requestsAfterEnter("btnGenerate", false), 1u) << "Enter on Generate";

    widget("btnGetProviderData").set_sensitive(false);
    // With the default button disabled, Enter in the address line fetches nothing.
    EXPECT_EQ(requestsAfterEnter("pdURL", false), 1u) << "Enter with the first step disabled";
    // Only the one fetch above raised a box.
    EXPECT_EQ(errorBoxes.size(), 1u);
}

// Finds the error box once it is on the screen and lets `answer` inspect and close it.
sigc::connection answerErrorBox(std::function<void(Gtk::MessageDialog&)> answer) {
    // Checks every 20 ms for a mapped message box. It returns false after answering, which stops
    // the timeout, and true to keep polling. It must be connected before the action that shows the
    // box, because the box runs a nested loop until it is answered.
    return Glib::signal_timeout().connect(
        [answer] {
            for (Gtk::Window* shown : Gtk::Window::list_toplevels()) {
                if (auto* box = dynamic_cast<Gtk::MessageDialog*>(shown); box != nullptr && box->get_mapped()) {
                    answer(*box);
                    return false;
                }
            }
            return true;
        },
        20);
}

// The first image inside `widget`, or null.
Gtk::Image* imageIn(Gtk::Widget& widget) {
    // Depth-first: the widget itself comes first, then each child in the order the container lists
    // them.
    if (auto* image = dynamic_cast<Gtk::Image*>(&widget)) {
        return image;
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
        for (Gtk::Widget* child : container->get_children()) {
            if (Gtk::Image* image = imageIn(*child)) {
                return image;
            }
        }
    }
    return nullptr;
}

// How many pixels of `widget` drawing itself leaves not fully transparent.
int inkedPixels(Gtk::Widget& widget) {
    const int width = widget.get_allocated_width();
    const int height = widget.get_allocated_height();
    // A surface with 4 bytes per pixel. Rows are addressed through the stride, which may be wider
    // than width * 4.
    const auto picture = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    gtk_widget_draw(widget.gobj(), Cairo::Context::create(picture)->cobj());
    // Flush before reading the pixel data, so drawing still pending on the surface is written.
    picture->flush();
    int inked = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Offset 3 of a pixel holds alpha on a little-endian machine, since ARGB32 is stored
            // as native-endian 32-bit words.
            inked += picture->get_data()[y * picture->get_stride() + x * 4 + 3] != 0;
        }
    }
    return inked;
}

// The real box, answered through GTK as a person would.
TEST_F(MainWindowWithFailingProvider, ErrorBoxOffersOkAsDefaultAndAbort) {
    // A null hook makes the window show the real GTK box.
    window->errorBoxHook = nullptr;
    ASSERT_TRUE(gui::showAndWait(*window));
    std::string seen;
    // Installed before the click, because the click does not return until the box is answered.
    sigc::connection answerer = answerErrorBox([&](Gtk::MessageDialog& box) {
        auto* ok = dynamic_cast<Gtk::Button*>(box.get_widget_for_response(Gtk::RESPONSE_OK));
        // The button for response 1 is expected to carry the label Abort.
        auto* abort = dynamic_cast<Gtk::Button*>(box.get_widget_for_response(1));
        seen = box.get_title() + "|" + box.property_text().get_value();
        EXPECT_EQ(box.property_message_type().get_value(), Gtk::MESSAGE_ERROR);
        EXPECT_TRUE(box.get_modal());
        EXPECT_EQ(box.get_transient_for(), window.get());

        // The theme's error icon at the size of dialog icons, on the screen and drawn: the
        // full-colour one where the theme has it (Debian 12), else the symbolic one (Debian 13
        // without Adwaita's legacy icons).
        Gtk::Image* icon = imageIn(box);
        if (icon == nullptr) {
            ADD_FAILURE() << "the box shows no icon";
        } else {
            // The icon name expected depends on whether the current theme has the full-colour
            // icon.
            const bool fullColour = Gtk::IconTheme::get_default()->has_icon("dialog-error");
            EXPECT_EQ(icon->get_storage_type(), Gtk::IMAGE_ICON_NAME);
            EXPECT_EQ(icon->property_icon_name().get_value(), fullColour ? "dialog-error" : "dialog-error-symbolic");
            EXPECT_EQ(icon->property_icon_size().get_value(), Gtk::ICON_SIZE_DIALOG);
            EXPECT_TRUE(Gtk::IconTheme::get_default()->has_icon(icon->property_icon_name().get_value()));
            EXPECT_TRUE(icon->get_mapped());
            EXPECT_EQ(icon->get_allocated_height(), 48);
            EXPECT_GE(icon->get_allocated_width(), 48);
            bool drawn = false;
            // Connected after the default handler to note that a draw happened. queue_draw below
            // asks for one.
            sigc::connection watch = icon->signal_draw().connect(
                [&](const Cairo::RefPtr<Cairo::Context>&) {
                    drawn = true;
                    return false;
                },
                true);
            icon->queue_draw();
            EXPECT_TRUE(gui::runUntil([&] { return drawn; }));
            watch.disconnect();
            // More than a quarter of the 48 × 48 = 2304 pixels, that is over 576, must be inked.
            EXPECT_GT(inkedPixels(*icon), 48 * 48 / 4);
        }

        // Without its buttons the box is still answered OK, so the click at the end can return.
        if (ok == nullptr || abort == nullptr) {
            ADD_FAILURE() << "the box lacks its buttons";
            box.response(Gtk::RESPONSE_OK);
            return;
        }
        EXPECT_EQ(ok->get_label(), "_OK");
        EXPECT_TRUE(ok->get_use_underline());
        EXPECT_EQ(abort->get_label(), "Abort");
        EXPECT_TRUE(ok->has_default());
        EXPECT_EQ(box.get_focus(), ok);
        // Ends the box's nested loop with OK, so the clicked() call below returns.
        ok->clicked();
    });
    widget<Gtk::Button>("btnGetProviderData").clicked();
    // Disconnecting stops the timeout in case it never found a box.
    answerer.disconnect();
    EXPECT_EQ(seen, failure);
    EXPECT_TRUE(widget("btnGetProviderData").get_sensitive());
}

// A message of a megabyte, with and without spaces, or of many lines: the box wraps and
// shortens it and stays within the screen, its buttons on it.
TEST_F(MainWindow, ErrorBoxStaysOnTheScreenWithHugeMessages) {
    const auto screen = window->get_screen();
    // Three messages: 1,048,576 x's with no space; "word " repeated until at least 1 << 20 bytes,
    // which stops at 209,716 words, or 1,048,580 bytes; and 5000 short lines.
    const std::string messages[] = {
        std::string(1 << 20, 'x'),
        [] {
            std::string words;
            while (words.size() < (1 << 20)) {
                words += "word ";
            }
            return words;
        }(),
        [] {
            std::string lines;
            for (int line = 0; line < 5000; ++line) {
                lines += "line " + std::to_string(line) + "\n";
            }
            return lines;
        }(),
    };
    for (const std::string& message : messages) {
        bool measured = false;
        sigc::connection answerer = answerErrorBox([&](Gtk::MessageDialog& box) {
            gui::drainEvents();
            int left = 0;
            int top = 0;
            box.get_window()->get_origin(left, top);
            // The box's size must fit the screen, and its origin must not lie off its top or left
            // edge.
            EXPECT_LE(box.get_allocated_width(), screen->get_width()) << message.substr(0, 10);
            EXPECT_LE(box.get_allocated_height(), screen->get_height()) << message.substr(0, 10);
            EXPECT_GE(left, 0);
            EXPECT_GE(top, 0);
            auto* ok = box.get_widget_for_response(Gtk::RESPONSE_OK);
            int x = 0;
            int y = 0;
            // The OK button's position within the box. Added to the box's screen origin, it must
            // keep the whole button on the screen.
            ok->translate_coordinates(box, 0, 0, x, y);
            EXPECT_LE(top + y + ok->get_allocated_height(), screen->get_height()) << "the OK button is on the screen";
            EXPECT_LE(left + x + ok->get_allocated_width(), screen->get_width()) << "the OK button is on the screen";
            measured = true;
            box.response(Gtk::RESPONSE_OK);
        });
        // The box is run directly with the shaped message. It returns ok once the answerer
        // responds.
        EXPECT_EQ(runErrorBox(window.get(), "caption", errorBoxText(message)), TErrorBoxAnswer::ok);
        answerer.disconnect();
        EXPECT_TRUE(measured);
    }
}

// Abort ends the whole program at once with status 0, so it runs in a child process.
TEST_F(MainWindowWithFailingProvider, AbortEndsTheProgramWithStatusZero) {
    // The threadsafe style runs the test afresh in the child process, which avoids forking a
    // process that GTK has already given threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            window->errorBoxHook = nullptr;
            gui::showAndWait(*window);
            Glib::signal_timeout().connect(
                [] {
                    for (Gtk::Window* shown : Gtk::Window::list_toplevels()) {
                        if (auto* box = dynamic_cast<Gtk::MessageDialog*>(shown); box && box->get_mapped()) {
                            // Clicks the button for response 1, which carries the label Abort.
                            dynamic_cast<Gtk::Button*>(box->get_widget_for_response(1))->clicked();
                        }
                    }
                    // Returning true keeps the timer checking for a box.
                    return true;
                },
                20);
            widget<Gtk::Button>("btnGetProviderData").clicked();
            std::exit(3);  // only reached when Abort did not end the program
        },
        ::testing::ExitedWithCode(0), "");
}

// Makes a fresh temporary folder the working folder for the rest of a test; goes back and
// removes it at the end.
class TWorkingTempFolder {
public:
    // folder_ is declared, and so made, before previous_. The current folder is read before the
    // switch to the new one.
    explicit TWorkingTempFolder(const std::string& prefix)
        : folder_(prefix), previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder_.path());
    }
    // Runs before the members are destroyed, so the working folder is changed back before the
    // temporary folder goes.
    ~TWorkingTempFolder() { std::filesystem::current_path(previous_); }
    TWorkingTempFolder(const TWorkingTempFolder&) = delete;
    TWorkingTempFolder& operator=(const TWorkingTempFolder&) = delete;

    std::filesystem::path path() const { return folder_.path(); }

private:
    const TTempFolder folder_;
    const std::filesystem::path previous_;
};

// Finds the file chooser once it is on the screen with its folder read (it reads the folder
// after it appears, and holds back an answer given earlier) and lets `answer` inspect and close it.
sigc::connection answerFileChooser(std::function<void(Gtk::FileChooserDialog&)> answer) {
    // The counter is shared so that the copy held by the timeout keeps its value from tick to
    // tick.
    auto ticksShown = std::make_shared<int>(0);
    return Glib::signal_timeout().connect(
        [answer, ticksShown] {
            for (Gtk::Window* shown : Gtk::Window::list_toplevels()) {
                auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(shown);
                if (chooser == nullptr || !chooser->get_mapped()) {
                    continue;
                }
                // While the chooser is mapped but has not yet read its folder, the answer waits.
                // After 10 such ticks, about 200 ms, it answers anyway.
                if (chooser->get_current_folder().empty() && ++*ticksShown < 10) {
                    return true;
                }
                answer(*chooser);
                return false;
            }
            return true;
        },
        20);
}

std::string buttonLabel(Gtk::Dialog& dialog, int response) {
    auto* button = dynamic_cast<Gtk::Button*>(dialog.get_widget_for_response(response));
    // "(none)" makes a missing button show up as a clear mismatch in the expectation.
    return button != nullptr ? button->get_label() : "(none)";
}

// The desktop's chooser itself, opened by the window and answered through GTK.
TEST_F(MainWindow, FileDialogsAreTheDesktopChooserWithTheProfileFilter) {
    const TWorkingTempFolder working("velmor-chooser");
    const std::filesystem::path folder = working.path();
    ASSERT_TRUE(gui::showAndWait(*window));

    // A null hook makes the window open the real chooser.
    window->fileDialogHook = nullptr;
    sigc::connection answerer = answerFileChooser([&](Gtk::FileChooserDialog& chooser) {
        EXPECT_EQ(chooser.get_title(), "Save file as");
        EXPECT_EQ(chooser.get_action(), Gtk::FILE_CHOOSER_ACTION_SAVE);
        EXPECT_TRUE(chooser.get_modal());
        // Overwrite confirmation is off, so choosing an existing name asks nothing further.
        EXPECT_FALSE(chooser.get_do_overwrite_confirmation());
        EXPECT_EQ(buttonLabel(chooser, Gtk::RESPONSE_CANCEL), "_Cancel");
        EXPECT_EQ(buttonLabel(chooser, Gtk::RESPONSE_ACCEPT), "_Save");
        const auto filters = chooser.list_filters();
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0]->get_name(), "OpenVPN profiles");
        EXPECT_EQ(chooser.get_filter(), filters[0]);
        // The chooser starts in the working folder made above.
        EXPECT_EQ(chooser.get_current_folder(), folder.string());
        // The proposed name has lost the spaces around the name passed below.
        EXPECT_EQ(chooser.get_current_name(), "gw1.velmor.test.ovpn");
        chooser.set_current_name("chosen");
        chooser.response(Gtk::RESPONSE_ACCEPT);
    });
    // The result joins the chooser's folder with the name typed into it.
    EXPECT_EQ(window->chooseSaveFile("  gw1.velmor.test.ovpn "), (folder / "chosen").string());
    answerer.disconnect();
    // After a file is saved, the save dialog remembers that file's folder.
    EXPECT_EQ(window->dlgSave().rememberedFolder, folder.string());

    answerer = answerFileChooser([&](Gtk::FileChooserDialog& chooser) {
        EXPECT_EQ(chooser.get_title(), "Open existing file");
        EXPECT_EQ(chooser.get_action(), Gtk::FILE_CHOOSER_ACTION_OPEN);
        EXPECT_EQ(buttonLabel(chooser, Gtk::RESPONSE_ACCEPT), "_Open");
        EXPECT_EQ(chooser.list_filters().size(), 1u);
        chooser.response(Gtk::RESPONSE_CANCEL);
    });
    // Cancelling gives no file, and the open dialog remembers no folder.
    EXPECT_EQ(window->chooseOpenFile(), std::nullopt);
    answerer.disconnect();
    EXPECT_EQ(window->dlgOpen().rememberedFolder, std::nullopt);
}

// Ctrl+L, or "/" typed in the file list, moves the open dialog's focus to its location line
// before that line has been shown; keys typed at once must reach it rather than a widget that
// cannot take them yet.
TEST_F(MainWindow, KeysTypedRightAfterOpeningTheChoosersLocationLineReachIt) {
    const TWorkingTempFolder working("velmor-location");
    ASSERT_TRUE(gui::showAndWait(*window));
    window->fileDialogHook = nullptr;

    struct TOpening {
        guint key;
        GdkModifierType modifiers;
        const char* expected;
    };
    // Ctrl+L opens the location line empty, so "zq" is expected. A typed "/" starts the path, so
    // "/zq" is expected.
    for (const TOpening& opening : {TOpening{GDK_KEY_l, GDK_CONTROL_MASK, "zq"},
                                    TOpening{GDK_KEY_slash, GdkModifierType(0), "/zq"}}) {
        std::string typed;
        bool focusRealized = false;
        sigc::connection answerer = answerFileChooser([&](Gtk::FileChooserDialog& chooser) {
            GdkWindow* surface = chooser.get_window()->gobj();
            // All in one go, as a quick typist's keys arrive: nothing is drawn in between.
            const auto key = [&](guint value, GdkModifierType modifiers) {
                gdk_test_simulate_key(surface, -1, -1, value, modifiers, GDK_KEY_PRESS);
                gdk_test_simulate_key(surface, -1, -1, value, modifiers, GDK_KEY_RELEASE);
            };
            key(opening.key, opening.modifiers);
            key(GDK_KEY_z, GdkModifierType(0));
            key(GDK_KEY_q, GdkModifierType(0));
            // Pushes the simulated keys out to the display before waiting.
            gdk_display_sync(gdk_window_get_display(surface));
            // Waits for the expected text but reads the entry whatever the outcome, so a failure
            // shows what arrived.
            gui::runUntil([&] {
                auto* entry = dynamic_cast<Gtk::Entry*>(chooser.get_focus());
                return entry != nullptr && entry->get_text() == opening.expected;
            });
            if (auto* entry = dynamic_cast<Gtk::Entry*>(chooser.get_focus())) {
                typed = entry->get_text();
                // The entry had its own window by the time the keys reached it.
                focusRealized = entry->get_realized();
            }
            chooser.response(Gtk::RESPONSE_CANCEL);
        });
        EXPECT_EQ(window->chooseOpenFile(), std::nullopt);
        answerer.disconnect();
        EXPECT_EQ(typed, opening.expected);
        EXPECT_TRUE(focusRealized) << opening.expected;
    }
}

// The remembered folders and file names of the two dialogs, seen through the answering seam.
TEST_F(MainWindow, DialogsRememberTheirFolderAfterClosingAndOpenProposesItsLastFile) {
    std::vector<TFileDialogRequest> requests;
    // Answers taken in order: cancel, a.ovpn, cancel, expired.ovpn, cancel.
    std::vector<std::optional<std::string>> answers{std::nullopt, "/srv/vpn/a.ovpn", std::nullopt,
                                                    "/srv/old/expired.ovpn", std::nullopt};
    window->fileDialogHook = [&](const TFileDialogRequest& request) {
        requests.push_back(request);
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    };
    // Before any file is chosen, the save dialog proposes the current folder.
    const std::string here = std::filesystem::current_path().string();

    EXPECT_EQ(window->chooseSaveFile("gw1.ovpn"), std::nullopt);  // cancelled: nothing to remember
    EXPECT_EQ(window->dlgSave().rememberedFolder, std::nullopt);
    EXPECT_EQ(window->chooseSaveFile("gw1.ovpn"), "/srv/vpn/a.ovpn");
    EXPECT_EQ(window->chooseSaveFile("gw2.ovpn"), std::nullopt);
    EXPECT_EQ(window->chooseOpenFile(), "/srv/old/expired.ovpn");
    EXPECT_EQ(window->chooseOpenFile(), std::nullopt);

    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].folder, here);
    // The first save was cancelled, so the second one proposes the current folder again.
    EXPECT_EQ(requests[1].folder, here);
    // The folder of a.ovpn. The cancel that follows does not clear it.
    EXPECT_EQ(requests[2].folder, "/srv/vpn") << "the folder of the file chosen last";
    EXPECT_EQ(requests[2].name, "gw2.ovpn");
    EXPECT_EQ(requests[3].kind, TFileDialogKind::open);
    // The open dialog proposes no folder before it has opened a file.
    EXPECT_EQ(requests[3].folder, "") << "the open dialog has its own memory";
    EXPECT_EQ(requests[3].name, "");
    // The second open proposes both the folder and the name of the file opened last.
    EXPECT_EQ(requests[4].folder, "/srv/old");
    EXPECT_EQ(requests[4].name, "expired.ovpn");
    // The later cancel and the two opens leave the save dialog's memory unchanged.
    EXPECT_EQ(window->dlgSave().rememberedFolder, "/srv/vpn");
}

// Start-up makes only what the first frame shows: the tabs behind "About" stay empty until
// they come to the front or the program or the user reaches one of their controls, and then
// stand ready as if they had been there from the start.
TEST_F(MainWindow, TabsBehindAboutAreMadeWhenFirstShownOrUsed) {
    ASSERT_TRUE(gui::showAndWait(*window));
    for (const char* tab : {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4", "TabSheet5", "TabSheet7"}) {
        // Right after showing, the pages behind About, and the Renew page, have no children yet.
        EXPECT_TRUE(widget<Gtk::Container>(tab).get_children().empty()) << tab;
    }

    // Text given to a viewer whose tab was never shown is there when the tab comes to the front.
    window->showDocument(TViewer::caMemo, "-----BEGIN CERTIFICATE-----\r\n");
    EXPECT_FALSE(widget<Gtk::Container>("TabSheet1").get_children().empty());
    EXPECT_TRUE(widget<Gtk::Container>("TabSheet2").get_children().empty());
    window->bringToFront(TTab::TabSheet1);
    gui::drainEvents();
    EXPECT_EQ(widget<Gtk::TextView>("caMemo").get_buffer()->get_text(), "-----BEGIN CERTIFICATE-----\r\n");

    // A tab the user brings to the front is laid out at once, with its start texts.
    pageMain().set_current_page(pageMain().page_num(widget("TabSheet2")));
    const int width = widget("TabSheet2").get_allocated_width();
    const int height = widget("TabSheet2").get_allocated_height();
    EXPECT_GT(height, 23);
    // The address line takes the top 23 pixels over the page's full width. The viewer's scroller
    // takes the rest: a page 300 high gives it y 23 and height 277.
    EXPECT_EQ(gui::boxIn(widget("pdURL"), widget("TabSheet2")), (TBox{0, 0, width, 23}));
    EXPECT_EQ(gui::boxIn(widget("pdMemoScroller"), widget("TabSheet2")), (TBox{0, 23, width, height - 23}));
    // The newly built address line already holds the start address.
    EXPECT_EQ(widget<Gtk::Entry>("pdURL").get_text(), "https://127.0.0.1:9/provider.json");
    EXPECT_TRUE(errorBoxes.empty());
}

// The contents made later are checked with the rest at creation, not when first shown.
TEST(MainWindowLayout, ControlMissingFromALaterTabIsAnErrorAtCreation) {
    gui::startGtk();
    std::string layout = resourceBytes("main_window.ui");
    const std::string name = "id=\"renewMemo\"";
    ASSERT_NE(layout.find(name), std::string::npos);
    // Renames the only renewMemo id, so its control cannot be found at creation.
    layout.replace(layout.find(name), name.size(), "id=\"renewMemoText\"");
    try {
        // Creation must throw TAppError. Reaching the next line means it did not.
        TfrmMain::createFrom(layoutFromText(layout), {});
        ADD_FAILURE() << "the window was made";
    } catch (const TAppError& error) {
        EXPECT_STREQ(error.what(), "The window layout lacks the control \"renewMemo\"");
    }
}

TEST(MainWindowLayout, MissingOrBrokenDescriptionIsAnErrorAtCreation) {
    gui::startGtk();
    const auto failureOf = [](const std::function<void()>& create) -> std::string {
        try {
            create();
        } catch (const TAppError& error) {
            return error.what();
        }
        return "no error";
    };
    // The normal layout must build without error. reset destroys the window at once.
    EXPECT_EQ(failureOf([] { TfrmMain::create(TProviderSettings{}).reset(); }), "no error");
    EXPECT_EQ(failureOf([] { layoutFromResource("/org/velmor2ovpn/VelmorVpnToOpenVpn/nothing.ui"); }),
              "The window layout \"/org/velmor2ovpn/VelmorVpnToOpenVpn/nothing.ui\" is missing");
    EXPECT_TRUE(failureOf([] {
                    layoutFromText("<interface><object class=\"GtkNoSuchWidget\" id=\"x\"/></interface>");
                }).starts_with("The window layout is broken: "));
    // The builder takes a description cut short without complaint; the missing controls tell.
    const std::string layout = resourceBytes("main_window.ui");
    EXPECT_TRUE(failureOf([&] {
                    // Half of the description still parses. Creation then fails on the controls it
                    // lacks.
                    TfrmMain::createFrom(layoutFromText(layout.substr(0, layout.size() / 2)), {});
                }).starts_with("The window layout lacks the control"));
    // A layout holding only the window object is reported as lacking frmMainClient.
    EXPECT_EQ(failureOf([] {
                  TfrmMain::createFrom(
                      layoutFromText("<interface><object class=\"GtkWindow\" id=\"frmMain\"/></interface>"),
                      TProviderSettings{});
              }),
              "The window layout lacks the control \"frmMainClient\"");
}

}  // namespace
