#include "ui/drop_down_list.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/liststore.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <array>

#include "ui/error_box.h"

namespace {

// The columns of a text combo box's model: the text shown and an id.
struct TTextColumns : Gtk::TreeModelColumnRecord {
    TTextColumns() {
        add(text);
        add(id);
    }
    Gtk::TreeModelColumn<Glib::ustring> text;
    Gtk::TreeModelColumn<Glib::ustring> id;
};

const TTextColumns& textColumns() {
    static const TTextColumns columns;
    return columns;
}

// The tree view that shows the entries of the open list. The box keeps it to itself; its
// accessible object leads to it.
GtkWidget* openListView(Gtk::ComboBox& combo) {
    AtkObject* popup = gtk_combo_box_get_popup_accessible(combo.gobj());
    GtkWidget* view =
        popup != nullptr && GTK_IS_ACCESSIBLE(popup) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(popup)) : nullptr;
    return view != nullptr && GTK_IS_TREE_VIEW(view) ? view : nullptr;
}

// Pixel widths of lines of text: a few dozen lines in one layout, which is quicker than a layout
// per line, while one layout of thousands of lines takes Pango time that grows with the square
// of their number.
int widestLine(const Glib::RefPtr<Pango::Layout>& layout, const std::vector<const std::string*>& texts) {
    constexpr std::size_t linesPerLayout = 64;
    int widest = 0;
    std::string lines;
    for (std::size_t first = 0; first < texts.size(); first += linesPerLayout) {
        lines.clear();
        for (std::size_t index = first; index < std::min(texts.size(), first + linesPerLayout); ++index) {
            lines += displayableText(*texts[index]);
            lines += '\n';
        }
        layout->set_text(lines);
        int width = 0;
        int height = 0;
        layout->get_pixel_size(width, height);
        widest = std::max(widest, width);
    }
    return widest;
}

// The pixel width of the widest of `texts` from `from` on, in `widget`'s font. Laying out
// thousands of names would cost more than filling the list, so a name of printable ASCII (as
// host names are) is first estimated from the widths of its letters, and only the names that
// may be the widest, and any other name, are laid out.
int widestText(Gtk::Widget& widget, const std::vector<std::string>& texts, std::size_t from) {
    if (from >= texts.size()) {
        return 0;
    }
    const Glib::RefPtr<Pango::Layout> layout = widget.create_pango_layout("");
    constexpr char firstPrintable = ' ';
    constexpr char lastPrintable = '~';
    std::array<int, 128> advance{};  // Pango units
    for (char letter = firstPrintable; letter <= lastPrintable; ++letter) {
        layout->set_text(std::string(1, letter));
        int width = 0;
        int height = 0;
        layout->get_size(width, height);
        advance[static_cast<unsigned char>(letter)] = width;
    }
    // -1: not plain ASCII, always laid out.
    std::vector<long long> estimate(texts.size() - from, -1);
    long long largest = 0;
    for (std::size_t index = from; index < texts.size(); ++index) {
        long long sum = 0;
        for (const char letter : texts[index]) {
            if (letter < firstPrintable || letter > lastPrintable) {
                sum = -1;
                break;
            }
            sum += advance[static_cast<unsigned char>(letter)];
        }
        estimate[index - from] = sum;
        largest = std::max(largest, sum);
    }
    // The names estimated widest are laid out; kerning moves a name's width by a pixel or two
    // either way, so a few dozen cover every name that may turn out the widest, and the largest
    // estimate (a little more) stands for the rest.
    constexpr std::size_t laidOutEstimates = 64;
    std::vector<std::size_t> ascii;
    std::vector<const std::string*> candidates;
    for (std::size_t index = from; index < texts.size(); ++index) {
        if (estimate[index - from] < 0) {
            candidates.push_back(&texts[index]);
        } else {
            ascii.push_back(index);
        }
    }
    const std::size_t kept = std::min(laidOutEstimates, ascii.size());
    std::nth_element(
        ascii.begin(), ascii.begin() + static_cast<std::ptrdiff_t>(kept), ascii.end(),
        [&](std::size_t left, std::size_t right) { return estimate[left - from] > estimate[right - from]; });
    for (std::size_t rank = 0; rank < kept; ++rank) {
        candidates.push_back(&texts[ascii[rank]]);
    }
    constexpr int slackPixels = 2;
    const int estimated = static_cast<int>((largest + PANGO_SCALE - 1) / PANGO_SCALE) + slackPixels;
    return std::max(widestLine(layout, candidates), ascii.empty() ? 0 : estimated);
}

}  // namespace

TDropDownList::TDropDownList(Gtk::ComboBoxText& combo, std::function<bool()> onUserChange)
    : combo_(combo), model_(Gtk::ListStore::create(textColumns())), onUserChange_(std::move(onUserChange)) {
    replaceModel(model_);
    for (Gtk::CellRenderer* cell : combo_.get_cells()) {
        if (auto* textCell = dynamic_cast<Gtk::CellRendererText*>(cell)) {
            // Long entries are shortened in the closed list so that it keeps its width.
            textCell->property_ellipsize() = Pango::ELLIPSIZE_END;
            // Every entry is one line of the same height; with a fixed size the list is
            // measured without laying out each entry's text.
            int minimum = 0;
            int natural = 0;
            textCell->property_text() = "Gg";
            textCell->get_preferred_height(combo_, minimum, natural);
            textCell->property_text() = "";
            textCell->set_fixed_size(1, natural);
        }
    }
    combo_.set_popup_fixed_width(false);
    // The box builds its open list anew when its style changes.
    styleUpdated_ = combo_.signal_style_updated().connect([this] { fitOpenListWidth(); }, true);
    changed_ = combo_.signal_changed().connect([this] {
        if (changingFromProgram_ || !onUserChange_) {
            return;
        }
        if (onUserChange_()) {
            chosen_ = combo_.get_active_row_number();
        } else {
            changingFromProgram_ = true;
            combo_.set_active(chosen_);
            changingFromProgram_ = false;
        }
    });
}

TDropDownList::~TDropDownList() {
    styleUpdated_.disconnect();
    idleShow_.disconnect();
    changed_.disconnect();
}

void TDropDownList::clear() {
    idleShow_.disconnect();
    items_.clear();
    shownItems_ = 0;
    widestEntry_ = 0;
    chosen_ = -1;
    model_ = Gtk::ListStore::create(textColumns());
    replaceModel(model_);
    fitOpenListWidth();
}

void TDropDownList::append(const std::string& item) {
    items_.push_back(item);
    if (!idleShow_.connected()) {
        // Before the window is next drawn.
        idleShow_ = Glib::signal_idle().connect(
            [this] {
                showPendingEntries();
                return false;
            },
            Glib::PRIORITY_HIGH_IDLE);
    }
}

void TDropDownList::select(int index) {
    showPendingEntries();
    const bool inside = index >= 0 && static_cast<std::size_t>(index) < items_.size();
    chosen_ = inside ? index : -1;
    changingFromProgram_ = true;
    combo_.set_active(chosen_);
    changingFromProgram_ = false;
}

std::string TDropDownList::text() const {
    const int index = combo_.get_active_row_number();
    if (index < 0 || static_cast<std::size_t>(index) >= shownItems_) {
        return {};
    }
    return items_[static_cast<std::size_t>(index)];
}

void TDropDownList::showPendingEntries() {
    idleShow_.disconnect();
    if (shownItems_ == items_.size()) {
        return;
    }
    const int active = combo_.get_active_row_number();
    // The new entries go in while the box does not watch the model; then it takes the model
    // back whole. (Entries are added in one run before a selection, so this happens once.)
    changingFromProgram_ = true;
    combo_.unset_model();
    for (std::size_t index = shownItems_; index < items_.size(); ++index) {
        (*model_->append())[textColumns().text] = displayableText(items_[index]);
    }
    GtkWidget* view = openListView(combo_);
    widestEntry_ =
        std::max(widestEntry_, widestText(view != nullptr ? *Glib::wrap(view) : combo_, items_, shownItems_));
    shownItems_ = items_.size();
    combo_.set_model(model_);
    combo_.set_active(active);
    changingFromProgram_ = false;
    fitOpenListWidth();
}

void TDropDownList::fitOpenListWidth() {
    GtkWidget* view = openListView(combo_);
    if (view == nullptr) {
        return;
    }
    if (widestEntry_ == 0) {
        gtk_widget_set_size_request(view, -1, -1);
        return;
    }
    // Around the text: the cell's padding, the gap the view keeps between columns, and the
    // vertical scroll bar, which takes its width from the view once the list is long.
    int padding = 0;
    for (Gtk::CellRenderer* cell : combo_.get_cells()) {
        int xpad = 0;
        int ypad = 0;
        cell->get_padding(xpad, ypad);
        padding += 2 * xpad;
    }
    int separator = 0;
    gtk_widget_style_get(view, "horizontal-separator", &separator, nullptr);
    int scrollBar = 0;
    if (GtkWidget* scroller = gtk_widget_get_parent(view); scroller != nullptr && GTK_IS_SCROLLED_WINDOW(scroller)) {
        if (GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroller)); bar != nullptr) {
            int minimum = 0;
            gtk_widget_get_preferred_width(bar, &minimum, &scrollBar);
        }
    }
    int width = widestEntry_ + padding + separator + scrollBar;
    // No wider than the screen: beyond it, entries are cut short after all.
    if (GdkScreen* screen = gtk_widget_get_screen(view); screen != nullptr) {
        GdkRectangle area{};
        GdkDisplay* display = gdk_screen_get_display(screen);
        GdkMonitor* monitor = nullptr;
        if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(combo_.gobj())); window != nullptr) {
            monitor = gdk_display_get_monitor_at_window(display, window);
        }
        if (monitor == nullptr) {
            monitor = gdk_display_get_primary_monitor(display);
        }
        if (monitor != nullptr) {
            gdk_monitor_get_workarea(monitor, &area);
            width = std::min(width, area.width - scrollBar);
        }
    }
    gtk_widget_set_size_request(view, std::max(width, 1), -1);
}

void TDropDownList::replaceModel(const Glib::RefPtr<Gtk::ListStore>& model) {
    // With a new model the box selects nothing and reports that as a change.
    changingFromProgram_ = true;
    combo_.set_model(model);
    changingFromProgram_ = false;
}
