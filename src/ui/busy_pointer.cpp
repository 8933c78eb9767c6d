#include "ui/busy_pointer.h"

#include <gdkmm/cursor.h>
#include <gdkmm/display.h>
#include <gdkmm/window.h>
#include <gtkmm/window.h>

TBusyPointer::TBusyPointer(Gtk::Window& window) : window_(window) {
    if (const auto surface = window_.get_window()) {
        surface->set_cursor(Gdk::Cursor::create(surface->get_display(), "wait"));
        surface->get_display()->flush();
    }
}

TBusyPointer::~TBusyPointer() {
    if (const auto surface = window_.get_window()) {
        surface->set_cursor();
        surface->get_display()->flush();
    }
}
