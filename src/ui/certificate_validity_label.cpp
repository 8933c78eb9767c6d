#include "ui/certificate_validity_label.h"

#include <glib.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/textview.h>

#include <memory>
#include <string_view>

#include "core/translation.h"
#include "profile/dns_hook_check.h"

std::string localeDateText(TCertificateTime moment) {
    const std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> local(
        g_date_time_new_from_unix_local(moment.time_since_epoch().count()), &g_date_time_unref);
    if (!local) {
        return utcDateTimeText(moment);  // beyond what GLib's calendar covers
    }
    const std::unique_ptr<gchar, decltype(&g_free)> text(g_date_time_format(local.get(), "%x"), &g_free);
    return text ? std::string(text.get()) : utcDateTimeText(moment);
}

TCertificateValidityLabel::TCertificateValidityLabel(Gtk::TextView& editor, Gtk::Label& label)
    : editor_(editor), label_(label) {
    changed_ = editor_.get_buffer()->signal_changed().connect([this] { update(); });
    update();
}

TCertificateValidityLabel::~TCertificateValidityLabel() { changed_.disconnect(); }

void TCertificateValidityLabel::update() {
    ++revision_;
    status_.clear();
    // The certificate block is ASCII, so the text as the view holds it serves. It is read
    // once, without the copies the C++ string types would add to a large profile.
    GtkTextBuffer* buffer = editor_.get_buffer()->gobj();
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    const std::unique_ptr<gchar, decltype(&g_free)> held{gtk_text_buffer_get_text(buffer, &start, &end, TRUE), &g_free};
    const std::string_view text{held.get()};
    const auto style = label_.get_style_context();
    if (text.empty()) {
        label_.set_text("");
        setTooltip("");
        style->remove_class("error");
        style->remove_class("warning");
        return;
    }
    const TCertificateTime now = certificateNow();
    const std::optional<TCertificateValidity> validity = clientCertificateValidity(text);
    // The line has room for the short words; the tooltip holds the whole sentence.
    const std::string sentence = validityText(validity, now, localeDateText);
    // DNS that would bypass the tunnel matters more than the date, which the tooltip still holds.
    if (const std::optional<std::string> dnsNote = dnsHookNote(text)) {
        label_.set_text(tr(dnsHookShortNote.data()));
        setTooltip(*dnsNote + "\n\n" + sentence);
        style->add_class("warning");
    } else {
        label_.set_text(shortValidityText(validity, now, localeDateText));
        setTooltip(sentence);
        style->remove_class("warning");
    }
    // OpenVPN refuses a certificate before its start as it does after its end.
    if (validity && (isExpired(*validity, now) || isNotValidYet(*validity, now))) {
        style->add_class("error");
    } else {
        style->remove_class("error");
    }
}

void TCertificateValidityLabel::showProfileStatus(const std::string& status, unsigned long revision) {
    if (revision != revision_) return;
    status_ = status;
    setTooltip(tooltip_);
}

void TCertificateValidityLabel::setTooltip(const std::string& text) {
    tooltip_ = text;
    label_.set_tooltip_text(status_.empty() || text.empty() ? text + status_ : text + "\n\n" + status_);
}
