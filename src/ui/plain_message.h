#pragma once

#include <gtkmm/messagedialog.h>

#include <memory>
#include <string>

#include "core/app_error.h"

// An operation refused for a reason the user can act on (a file that is gone, a profile whose
// desktop step still runs): no fault of the program, so it is told in a plain message rather
// than in the error box.
class TPlainRefusal : public TAppError {
public:
    using TAppError::TAppError;
};

// The plain message: the warning icon, the text and one button, OK. It is shown and left to the
// main loop: nothing waits for its answer, so whatever asked for it (a click, the desktop's
// request to open a profile, an assistive tool) has its answer at once. A new message replaces
// one still shown.
class TPlainMessage {
public:
    void show(Gtk::Window& parent, const std::string& text);

private:
    std::unique_ptr<Gtk::MessageDialog> dialog_;
};
