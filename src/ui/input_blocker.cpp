#include "ui/input_blocker.h"

#include <gtkmm/fixed.h>
#include <gtkmm/textview.h>

TInputBlocker::TInputBlocker(Gtk::Fixed& clientArea) {
    catcher_.set_name("inputCatcher");
    // It holds no content: assistive technology is told to pass over it.
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(catcher_.gobj())), ATK_ROLE_REDUNDANT_OBJECT);
    catcher_.set_visible_window(false);
    catcher_.set_size_request(0, 0);
    catcher_.signal_event().connect(
        [this](GdkEvent*) {
            // A text field realized meanwhile (a tab brought to the front by the operation)
            // lies above the cover; the next event puts the cover back on top.
            raiseCover();
            return true;
        },
        false);
    clientArea.put(catcher_, 0, 0);
    // Shown, so that it is realized with the window: GTK hands events only to realized widgets.
    catcher_.show();
}

TInputBlocker::~TInputBlocker() {
    if (depth_ > 0) {
        depth_ = 1;
        end();
    }
}

void TInputBlocker::keepUnchangedWhileBlocked(Gtk::TextView& field) {
    fields_.push_back(&field);
    field.signal_drag_motion().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
            if (!blocked()) {
                return false;
            }
            context->drag_status(Gdk::DragAction(0), time);
            return true;
        },
        false);
    field.signal_drag_drop().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
            if (!blocked()) {
                return false;
            }
            context->drag_finish(false, false, time);
            return true;
        },
        false);
    // A drop already on its way when the block began brings its data later: that is dropped.
    field.signal_drag_data_received().connect(
        [this, &field](const Glib::RefPtr<Gdk::DragContext>&, int, int, const Gtk::SelectionData&, guint, guint) {
            if (blocked()) {
                g_signal_stop_emission_by_name(field.gobj(), "drag-data-received");
            }
        },
        false);
}

// A window that was never shown takes no input and needs neither grab nor cover.
void TInputBlocker::start() {
    if (depth_++ > 0) {
        return;
    }
    for (Gtk::TextView* field : fields_) {
        if (field->get_editable()) {
            field->set_editable(false);
            lockedFields_.push_back(field);
        }
    }
    if (!catcher_.get_realized()) {
        return;
    }
    catcher_.add_modal_grab();
    GdkWindow* frame = gtk_widget_get_window(GTK_WIDGET(catcher_.get_toplevel()->gobj()));
    if (frame == nullptr) {
        return;
    }
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.width = gdk_window_get_width(frame);
    attributes.height = gdk_window_get_height(frame);
    attributes.event_mask = GDK_ALL_EVENTS_MASK;
    attributes.cursor = gdk_cursor_new_from_name(gdk_window_get_display(frame), "wait");
    cover_ = gdk_window_new(frame, &attributes, GDK_WA_X | GDK_WA_Y | (attributes.cursor ? GDK_WA_CURSOR : 0));
    if (attributes.cursor != nullptr) {
        g_object_unref(attributes.cursor);
    }
    // Held by us too: the cover goes when the window does, which may come first.
    g_object_ref(cover_);
    gtk_widget_register_window(GTK_WIDGET(catcher_.gobj()), cover_);
    gdk_window_show(cover_);
}

void TInputBlocker::end() {
    if (--depth_ > 0) {
        return;
    }
    for (Gtk::TextView* field : lockedFields_) {
        field->set_editable(true);
    }
    lockedFields_.clear();
    if (cover_ != nullptr) {
        if (!gdk_window_is_destroyed(cover_)) {
            gtk_widget_unregister_window(GTK_WIDGET(catcher_.gobj()), cover_);
            gdk_window_destroy(cover_);
        }
        g_object_unref(cover_);
        cover_ = nullptr;
    }
    if (catcher_.has_grab()) {
        catcher_.remove_modal_grab();
    }
}

void TInputBlocker::raiseCover() {
    if (cover_ == nullptr || gdk_window_is_destroyed(cover_)) {
        return;
    }
    // The topmost child comes first.
    GList* siblings = gdk_window_peek_children(gdk_window_get_parent(cover_));
    if (siblings != nullptr && siblings->data != cover_) {
        gdk_window_raise(cover_);
    }
}

TInputBlocker::TBlock::TBlock(TInputBlocker& blocker) : blocker_(blocker) { blocker_.start(); }

TInputBlocker::TBlock::~TBlock() { blocker_.end(); }
