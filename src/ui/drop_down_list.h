#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <string>
#include <vector>

namespace Gtk {
class ComboBoxText;
}

// One drop-down list of the profile tab. Its entries are kept as the bytes they were given;
// the list shows them made displayable. Only the user's choice of another entry runs the
// change handler: filling and selecting from the program never does.
class TDropDownList {
public:
    TDropDownList(Gtk::ComboBoxText& combo, std::function<void()> onUserChange);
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
    Gtk::ComboBoxText& combo_;
    std::vector<std::string> items_;
    std::function<void()> onUserChange_;
    bool changingFromProgram_ = false;
    sigc::connection changed_;
};
