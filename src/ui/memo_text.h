#pragma once

#include <sigc++/connection.h>

#include <string>

#include "core/main_view.h"

namespace Gtk {
class TextView;
}

// The text of one multi-line field, kept as the byte string it was given. The text view
// shows it (invalid UTF-8 as U+FFFD); until the user edits the view, text() returns the
// bytes last set, line ends and all, and afterwards what the view holds.
class TMemoText {
public:
    explicit TMemoText(Gtk::TextView& view);
    ~TMemoText();
    TMemoText(const TMemoText&) = delete;
    TMemoText& operator=(const TMemoText&) = delete;

    std::string text() const;
    // Equal text changes nothing; otherwise caret to the start, nothing selected, view at the top.
    void setText(const std::string& text);

    TFileForm fileForm() const { return fileForm_; }
    void setFileForm(TFileForm form) { fileForm_ = form; }

    Gtk::TextView& view() { return view_; }

private:
    Gtk::TextView& view_;
    std::string bytes_;
    bool editedSinceSet_ = false;
    bool settingText_ = false;
    TFileForm fileForm_;
    sigc::connection changed_;
};
