#include "ui/input_blocker.h"

#include <gtkmm/fixed.h>

TInputBlocker::TInputBlocker(Gtk::Fixed& clientArea) {
    catcher_.set_name("inputCatcher");
    // It holds no content: assistive technology is told to pass over it.
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(catcher_.gobj())), ATK_ROLE_REDUNDANT_OBJECT);
    catcher_.set_visible_window(false);
    catcher_.set_size_request(0, 0);
    catcher_.signal_event().connect([](GdkEvent*) { return true; }, false);
    clientArea.put(catcher_, 0, 0);
    // Shown, so that it is realized with the window: GTK hands events only to realized widgets.
    catcher_.show();
}

TInputBlocker::~TInputBlocker() {
    if (catcher_.has_grab()) {
        catcher_.remove_modal_grab();
    }
}

// A window that was never shown takes no input and needs no grab.
TInputBlocker::TBlock::TBlock(TInputBlocker& blocker) : blocker_(blocker) {
    if (blocker_.catcher_.get_realized()) {
        blocker_.catcher_.add_modal_grab();
    }
    blocker_.blocked_ = true;
}

TInputBlocker::TBlock::~TBlock() {
    if (blocker_.catcher_.has_grab()) {
        blocker_.catcher_.remove_modal_grab();
    }
    blocker_.blocked_ = false;
}
