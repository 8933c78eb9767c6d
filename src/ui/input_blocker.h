#pragma once

#include <gdk/gdk.h>
#include <gtkmm/eventbox.h>

#include <vector>

namespace Gtk {
class Fixed;
class TextView;
}  // namespace Gtk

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

    // An editable text field stays as it is while input is blocked: it takes no drop (drops
    // come from other programs and pass by the grab) and no text from assistive tools (which
    // edit any editable field, grab or not), as the operation may be about to replace its text.
    void keepUnchangedWhileBlocked(Gtk::TextView& field);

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
    std::vector<Gtk::TextView*> fields_;
    std::vector<Gtk::TextView*> lockedFields_;  // made read-only by the block
    GdkWindow* cover_ = nullptr;
    int depth_ = 0;
};
