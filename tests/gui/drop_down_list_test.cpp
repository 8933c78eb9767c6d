// The lists of the profile tab when they are open: as wide as their widest entry, so that
// similar gateway names can be told apart, and never wider than the screen.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/gtk_harness.h"
#include "gui/settled_layout.h"
#include "ui/Unit1.h"

namespace {

// Each test gets a fresh main window, shown and waited for, with the profile tab in front and the
// gateway box enabled. TearDown closes any open list before the window is destroyed, then handles
// the events that this queued.
class OpenList : public ::testing::Test {
protected:
    void SetUp() override {
        gui::startGtk();
        TProviderSettings settings;
        settings.providerDocUrl = "https://127.0.0.1:9/provider.json";
        window = TfrmMain::create(std::move(settings));
        // The box is enabled here because the tests open its list.
        window->setEnabled(TControl::cmbGateway, true);
        ASSERT_TRUE(gui::showAndWait(*window));
        window->bringToFront(TTab::TabSheet5);
    }

    void TearDown() override {
        combo().popdown();
        window.reset();
        gui::drainEvents();
    }

    Gtk::ComboBox& combo() { return window->control<Gtk::ComboBox>("cmbGateway"); }

    // Opens the gateway list holding `hosts` and waits until it is drawn with its layout done.
    Gtk::Window* openWith(const std::vector<std::string>& hosts) {
        // The list is cleared first so that earlier entries do not add to the new ones; selecting
        // entry 0 gives the box a chosen entry.
        window->clearList(TChoiceList::cmbGateway);
        for (const std::string& host : hosts) {
            window->appendListItem(TChoiceList::cmbGateway, host);
        }
        window->selectListItem(TChoiceList::cmbGateway, 0);
        // The layout is settled before the list opens, so the box's allocated width, which the
        // popup width is compared with, is final.
        gui::waitForSettledLayout(*window);
        combo().popup();
        Gtk::Window* popup = nullptr;
        // Polls the toplevels until a mapped popup-type window appears, keeping the last one
        // found; if the default limit passes first, popup stays null, which the tests assert
        // against.
        gui::runUntil([&] {
            for (Gtk::Window* shown : Gtk::Window::list_toplevels()) {
                if (shown->get_window_type() == Gtk::WINDOW_POPUP && shown->get_mapped()) {
                    popup = shown;
                }
            }
            return popup != nullptr;
        });
        if (popup != nullptr) {
            gui::waitForSettledLayout(*popup);
        }
        return popup;
    }

    // The view inside the open list that shows the entries.
    GtkTreeView* entriesView() {
        // The entries view is reached through the popup's accessible object, whose widget is that
        // view; anything other than a tree view gives null.
        AtkObject* accessible = gtk_combo_box_get_popup_accessible(combo().gobj());
        GtkWidget* view = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
        return view != nullptr && GTK_IS_TREE_VIEW(view) ? GTK_TREE_VIEW(view) : nullptr;
    }

    std::unique_ptr<TfrmMain> window;
};

TEST_F(OpenList, ShowsEveryGatewayNameInFull) {
    const std::vector<std::string> hosts{"vpn-gateway-frankfurt-a.velmor.test", "vpn-gateway-frankfurt-b.velmor.test",
                                         "vpn-gateway-frankfurt-c.velmor.test", "gw4.velmor.test"};
    Gtk::Window* popup = openWith(hosts);
    ASSERT_NE(popup, nullptr) << "the list did not open";
    GtkTreeView* view = entriesView();
    ASSERT_NE(view, nullptr);
    GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
    ASSERT_NE(column, nullptr);
    // Horizontal padding of the box's cell renderers; the loop keeps the last cell's value and
    // drops the vertical one.
    int xpad = 0;
    for (Gtk::CellRenderer* cell : combo().get_cells()) {
        int ypad = 0;
        cell->get_padding(xpad, ypad);
    }
    for (std::size_t row = 0; row < hosts.size(); ++row) {
        // Path for one row index, freed as soon as the cell area is read.
        GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(row), -1);
        GdkRectangle cell{};
        gtk_tree_view_get_cell_area(view, path, column, &cell);
        gtk_tree_path_free(path);
        int textWidth = 0;
        int textHeight = 0;
        // The text is measured with a Pango layout of the view itself, so it uses the font the
        // cells draw with.
        Glib::wrap(GTK_WIDGET(view))->create_pango_layout(hosts[row])->get_pixel_size(textWidth, textHeight);
        // The cell minus the padding on both sides must hold the whole name: with a cell width of
        // 300 and xpad 2, text up to 296 pixels passes.
        EXPECT_GE(cell.width - 2 * xpad, textWidth) << hosts[row];
    }
    // The full host names are expected to make the open list wider than the closed box.
    EXPECT_GT(popup->get_width(), combo().get_allocated_width());
}

TEST_F(OpenList, IsNoWiderThanTheScreen) {
    // One entry of 600 'w' characters plus a suffix is far wider than a screen, so the width limit
    // must apply.
    Gtk::Window* popup = openWith({"gw1.velmor.test", std::string(600, 'w') + ".velmor.test"});
    ASSERT_NE(popup, nullptr) << "the list did not open";
    GdkRectangle area{};
    GdkDisplay* display = gdk_display_get_default();
    // Work area of the monitor that holds the main window.
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(display, window->get_window()->gobj()), &area);
    EXPECT_LE(popup->get_width(), area.width);
    // The lower bound of half the work area shows that the list grew toward the limit rather than
    // staying as wide as the box.
    EXPECT_GE(popup->get_width(), area.width / 2) << "the list uses the screen's width";
    int x = 0;
    int y = 0;
    popup->get_window()->get_origin(x, y);
    // Both edges of the popup, in screen coordinates, must lie inside the work area.
    EXPECT_GE(x, area.x);
    EXPECT_LE(x + popup->get_width(), area.x + area.width);
}

}  // namespace
