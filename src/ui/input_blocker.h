#pragma once

#include <gdk/gdk.h>
#include <gtkmm/eventbox.h>

namespace Gtk {
class Fixed;
}

// Keeps pointer, key and drop input away from a window's controls while the window goes on
// drawing, answering the desktop and taking the close button. The controls keep their look:
// nothing is greyed out.
//
// It holds the window's input grab with an empty widget of its own inside the window: GTK then
// hands every pointer and key event of the application to that widget, which drops it, while
// drawing is untouched and the window's close request still reaches the window (its grab is
// inside that window). An input-only cover over the whole window carries the busy pointer, as
// the text fields set a pointer of their own that would otherwise show over them.
//
// Blocks nest: input comes back when the last one ends.
class TInputBlocker {
public:
    // Puts the empty widget into the window's client area.
    explicit TInputBlocker(Gtk::Fixed& clientArea);
    ~TInputBlocker();
    TInputBlocker(const TInputBlocker&) = delete;
    TInputBlocker& operator=(const TInputBlocker&) = delete;

    bool blocked() const { return depth_ > 0; }

    // A text field takes no drop while input is blocked: drops come from other programs and
    // pass by the grab.
    void refuseDropsWhileBlocked(Gtk::Widget& field);

    // Input is blocked for the life of the object.
    class TBlock {
    public:
        explicit TBlock(TInputBlocker& blocker);
        ~TBlock();
        TBlock(const TBlock&) = delete;
        TBlock& operator=(const TBlock&) = delete;

    private:
        TInputBlocker& blocker_;
    };

private:
    void start();
    void end();
    void raiseCover();

    Gtk::EventBox catcher_;
    GdkWindow* cover_ = nullptr;
    int depth_ = 0;
};
