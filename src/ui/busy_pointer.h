#pragma once

#include <gdkmm/cursor.h>
#include <glibmm/refptr.h>

namespace Gtk {
class Window;
}

// Shows the busy pointer over a window for the life of the object; then the pointer shown
// before comes back, so that busy pointers nest. The pointer is sent to the display at once,
// so that it shows even when the GUI thread is held up.
class TBusyPointer {
public:
    explicit TBusyPointer(Gtk::Window& window);
    ~TBusyPointer();
    TBusyPointer(const TBusyPointer&) = delete;
    TBusyPointer& operator=(const TBusyPointer&) = delete;

private:
    Gtk::Window& window_;
    Glib::RefPtr<Gdk::Cursor> before_;
};
