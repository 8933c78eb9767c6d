#pragma once

#include <string>
#include <string_view>

#include "desktop/desktop_renewal.h"

// What the window tells about a profile that is saved in a file, beside its validity: whether
// automatic renewal is on for it, and which of the desktop's VPN connections hold it, as `show`
// tells them. Asks the user's service manager (10 s at most) and NetworkManager, all of it
// ending by `deadline`, so it belongs off the GUI thread. Changes nothing and raises nothing:
// what cannot be learnt is said as unknown, with the reason.
std::string profileStatusText(const std::string& profilePath, std::string_view profileText,
                              TDesktopDeadline deadline = desktopDeadline());

// Its two lines apart: automatic renewal as the user's service manager tells it, and the
// connections as a desktop step found them (desktopConnectionsOf or updateDesktopConnections).
std::string renewalStatusLine(const std::string& profilePath, TDesktopDeadline deadline = desktopDeadline());
std::string connectionsStatusLine(const TDesktopUpdate& found);
