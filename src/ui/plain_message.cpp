/*
 * Shows a modal warning with one OK button without running a nested loop: any response hides it,
 * and the dialog is kept until the next show replaces and destroys it.
 */
#include "ui/plain_message.h"

#include "core/shown_message.h"
#include "ui/error_box.h"

void TPlainMessage::show(Gtk::Window& parent, const std::string& text) {
    dialog_ = std::make_unique<Gtk::MessageDialog>(parent, displayableText(messageWithFullStop(text)), false,
                                                   Gtk::MESSAGE_WARNING, Gtk::BUTTONS_OK, true);
    dialog_->set_title(displayableText(applicationName()));
    dialog_->signal_response().connect([this](int) { dialog_->hide(); });
    dialog_->show();
}
