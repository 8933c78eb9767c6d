#pragma once

#include <sigc++/connection.h>

#include <string>

#include "profile/certificate_validity.h"

namespace Gtk {
class Label;
class TextView;
}  // namespace Gtk

// A date as the user's locale writes it ("%x"), in local time. Only this text, which is no
// part of any profile, follows the locale.
std::string localeDateText(TCertificateTime moment);

// Binds a label to an editor: whenever the editor's text changes (generation, loading,
// renewal, typing), the label says in a few words how long the client certificate in it lasts
// (the whole sentence in its tooltip), in the theme's error colour while it is not valid
// (expired, or not yet begun), and nothing while the editor is empty. For a Linux profile whose DNS lines would do nothing on this computer it says
// that instead, in the warning colour, with the fix and the validity in its tooltip.
class TCertificateValidityLabel {
public:
    TCertificateValidityLabel(Gtk::TextView& editor, Gtk::Label& label);
    ~TCertificateValidityLabel();
    TCertificateValidityLabel(const TCertificateValidityLabel&) = delete;
    TCertificateValidityLabel& operator=(const TCertificateValidityLabel&) = delete;

    // Adds what is known of the file the editor's text came from (automatic renewal, desktop
    // connections) below the tooltip, until the editor's text changes: an edited text is no
    // longer what the file holds. An answer asked for at `revision` that comes after a change is
    // not shown.
    void showProfileStatus(const std::string& status, unsigned long revision);
    unsigned long revision() const { return revision_; }

private:
    void update();
    void setTooltip(const std::string& text);

    Gtk::TextView& editor_;
    Gtk::Label& label_;
    sigc::connection changed_;
    unsigned long revision_ = 0;  // counts the editor's changes
    std::string tooltip_;         // without the status
    std::string status_;
};
