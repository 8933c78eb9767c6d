/*
 * Swaps the window's cursor for the "wait" cursor on construction and restores the earlier one on
 * destruction, flushing the display each time; without a GDK window, both do nothing.
 */
#include "ui/busy_pointer.h"

#include <gdkmm/display.h>
#include <gdkmm/window.h>
#include <gtkmm/window.h>

TBusyPointer::TBusyPointer(Gtk::Window& window) : window_(window) {
    if (const auto surface = window_.get_window()) {
        before_ = surface->get_cursor();
        surface->set_cursor(Gdk::Cursor::create(surface->get_display(), "wait"));
        surface->get_display()->flush();
    }
}

TBusyPointer::~TBusyPointer() {
    if (const auto surface = window_.get_window()) {
        if (before_) {
            surface->set_cursor(before_);
        } else {
            // No cursor was set before, so set_cursor() with no argument returns to the inherited
            // one.
            surface->set_cursor();
        }
        surface->get_display()->flush();
    }
}
