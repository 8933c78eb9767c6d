#include "ui/memo_text.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/textview.h>

#include "ui/error_box.h"

TMemoText::TMemoText(Gtk::TextView& view) : view_(view) {
    changed_ = view_.get_buffer()->signal_changed().connect([this] {
        if (!settingText_) {
            editedSinceSet_ = true;
        }
    });
}

TMemoText::~TMemoText() { changed_.disconnect(); }

std::string TMemoText::text() const {
    if (!editedSinceSet_) {
        return bytes_;
    }
    const auto buffer = view_.get_buffer();
    return buffer->get_text(buffer->begin(), buffer->end(), true);
}

void TMemoText::setText(const std::string& text) {
    if (text == this->text()) {
        return;
    }
    const auto buffer = view_.get_buffer();
    settingText_ = true;
    // Valid text goes to the view as it is; only other text takes the detour through a
    // displayable copy, which for a large profile costs more than the view itself.
    if (text.size() <= G_MAXINT && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gtk_text_buffer_set_text(buffer->gobj(), text.data(), static_cast<gint>(text.size()));
    } else {
        buffer->set_text(displayableText(text));
    }
    settingText_ = false;
    buffer->place_cursor(buffer->begin());
    bytes_ = text;
    editedSinceSet_ = false;
    // Scrolling to the caret's mark waits until the new text is laid out.
    if (const auto vertical = view_.get_vadjustment()) {
        vertical->set_value(vertical->get_lower());
    }
    view_.scroll_to(buffer->get_insert());
}
