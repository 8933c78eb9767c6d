#pragma once

// Waiting for GTK to lay a window out again. A size a widget asks for after a change is given
// to it in the layout phase of the window's next frame, so sizes read right after the change
// are the old ones.

#include <gtkmm.h>

#include <chrono>

#include "gui/gtk_harness.h"

namespace gui {

// Runs the main loop until the window has gone through `frames` more frames, each with its
// layout phase; whether it did within `limit`.
inline bool waitForSettledLayout(Gtk::Widget& window, int frames = 2,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds{5000}) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window.gobj());
    if (clock == nullptr) {
        return false;
    }
    const gint64 start = gdk_frame_clock_get_frame_counter(clock);
    return runUntil(
        [&] {
            if (gdk_frame_clock_get_frame_counter(clock) >= start + frames) {
                return true;
            }
            // Frames come only when something asks for one.
            gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
            return false;
        },
        limit);
}

}  // namespace gui
