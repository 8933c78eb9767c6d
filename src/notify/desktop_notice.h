#pragma once

#include <string>
#include <string_view>

// One notice for the desktop's notification list.
struct TDesktopNotice {
    std::string id;  // a later notice with the same id takes this one's place
    std::string title;
    std::string body;  // one line
    // The profile a click opens on the window's Renew tab (an absolute path); empty: a click
    // opens the window alone.
    std::string profile;
};

// The desktop file and the window's application id name the program alike.
inline constexpr std::string_view notifyingApplicationId = "org.velmor2ovpn.VelmorVpnToOpenVpn";

enum class TNoticeDelivery {
    sent,
    noSessionBus,  // nobody to tell: no session bus in the environment, or none answers
    notShown,      // the bus is there but no notification service took the notice
};

// Shows the notice with high priority: through GNotification where the desktop implements its
// service (GNOME), otherwise through the freedesktop notification service. Clicking a
// GNotification opens the program's window, with the notice's profile loaded on the Renew tab
// (the action "app.open-profile", its path as the target; a path that is not UTF-8, which the
// bus cannot carry, opens the window alone). The freedesktop service gets no action: the sender
// has ended by the time a click comes, and that service starts nobody to answer it. Never throws; returns within five seconds even when
// the bus or the service does not answer.
TNoticeDelivery sendDesktopNotice(const TDesktopNotice& notice);
