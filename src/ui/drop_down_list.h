#pragma once

#include <glibmm/refptr.h>
#include <sigc++/connection.h>

#include <functional>
#include <string>
#include <vector>

namespace Gtk {
class ComboBoxText;
class ListStore;
}  // namespace Gtk

// One drop-down list of the profile tab. Its entries are kept as the bytes they were given;
// the list shows them made displayable. Only the user's choice of another entry runs the
// change handler: filling and selecting from the program never does.
//
// A list may hold thousands of entries (gateways). Each entry added to a model the combo box
// shows costs the box's views some work, so appended entries are collected and handed to the
// box in one new model: when the program selects, reads the list, or the main loop is next idle.
//
// The closed list keeps its place in the layout and cuts a long entry short; the open list is as
// wide as its widest entry, up to the width of the screen, so that similar names can be told
// apart.
class TDropDownList {
public:
    // `onUserChange` answers whether it took the user's choice; a choice it refuses (while
    // another operation runs) is undone, so the list never shows what the program did not take.
    TDropDownList(Gtk::ComboBoxText& combo, std::function<bool()> onUserChange);
    ~TDropDownList();
    TDropDownList(const TDropDownList&) = delete;
    TDropDownList& operator=(const TDropDownList&) = delete;

    void clear();
    void append(const std::string& item);
    // An index outside the entries selects nothing.
    void select(int index);
    // The selected entry, or "" when none is selected.
    std::string text() const;

private:
    // Gives the combo box the entries appended since it last got them.
    void showPendingEntries();
    void replaceModel(const Glib::RefPtr<Gtk::ListStore>& model);
    // Widens the open list to the widest entry shown so far.
    void fitOpenListWidth();

    Gtk::ComboBoxText& combo_;
    Glib::RefPtr<Gtk::ListStore> model_;
    std::vector<std::string> items_;
    std::size_t shownItems_ = 0;
    int widestEntry_ = 0;  // pixels of the widest entry's text
    std::function<bool()> onUserChange_;
    int chosen_ = -1;  // the entry the program selected or took from the user
    bool changingFromProgram_ = false;
    sigc::connection changed_;
    sigc::connection idleShow_;
    sigc::connection styleUpdated_;
};
