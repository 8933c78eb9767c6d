#include "ui/drop_down_list.h"

#include <gtkmm/cellrenderertext.h>
#include <gtkmm/comboboxtext.h>

#include "ui/error_box.h"

TDropDownList::TDropDownList(Gtk::ComboBoxText& combo, std::function<void()> onUserChange)
    : combo_(combo), onUserChange_(std::move(onUserChange)) {
    // Long entries are shortened in the closed list so that it keeps its width.
    for (Gtk::CellRenderer* cell : combo_.get_cells()) {
        if (auto* textCell = dynamic_cast<Gtk::CellRendererText*>(cell)) {
            textCell->property_ellipsize() = Pango::ELLIPSIZE_END;
        }
    }
    changed_ = combo_.signal_changed().connect([this] {
        if (!changingFromProgram_ && onUserChange_) {
            onUserChange_();
        }
    });
}

TDropDownList::~TDropDownList() { changed_.disconnect(); }

void TDropDownList::clear() {
    changingFromProgram_ = true;
    combo_.remove_all();
    changingFromProgram_ = false;
    items_.clear();
}

void TDropDownList::append(const std::string& item) {
    items_.push_back(item);
    combo_.append(displayableText(item));
}

void TDropDownList::select(int index) {
    const bool inside = index >= 0 && static_cast<std::size_t>(index) < items_.size();
    changingFromProgram_ = true;
    combo_.set_active(inside ? index : -1);
    changingFromProgram_ = false;
}

std::string TDropDownList::text() const {
    const int index = combo_.get_active_row_number();
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) {
        return {};
    }
    return items_[static_cast<std::size_t>(index)];
}
