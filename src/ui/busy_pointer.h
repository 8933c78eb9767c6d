#pragma once

namespace Gtk {
class Window;
}

// Shows the busy pointer over a window for the life of the object. A fetch runs on the one
// GUI thread and blocks the window, so the pointer is sent to the display at once.
class TBusyPointer {
public:
    explicit TBusyPointer(Gtk::Window& window);
    ~TBusyPointer();
    TBusyPointer(const TBusyPointer&) = delete;
    TBusyPointer& operator=(const TBusyPointer&) = delete;

private:
    Gtk::Window& window_;
};
