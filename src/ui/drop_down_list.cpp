#include "ui/drop_down_list.h"

#include <glibmm/main.h>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/liststore.h>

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

}  // namespace

TDropDownList::TDropDownList(Gtk::ComboBoxText& combo, std::function<void()> onUserChange)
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
    changed_ = combo_.signal_changed().connect([this] {
        if (!changingFromProgram_ && onUserChange_) {
            onUserChange_();
        }
    });
}

TDropDownList::~TDropDownList() {
    idleShow_.disconnect();
    changed_.disconnect();
}

void TDropDownList::clear() {
    idleShow_.disconnect();
    items_.clear();
    shownItems_ = 0;
    model_ = Gtk::ListStore::create(textColumns());
    replaceModel(model_);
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
    changingFromProgram_ = true;
    combo_.set_active(inside ? index : -1);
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
    shownItems_ = items_.size();
    combo_.set_model(model_);
    combo_.set_active(active);
    changingFromProgram_ = false;
}

void TDropDownList::replaceModel(const Glib::RefPtr<Gtk::ListStore>& model) {
    // With a new model the box selects nothing and reports that as a change.
    changingFromProgram_ = true;
    combo_.set_model(model);
    changingFromProgram_ = false;
}
