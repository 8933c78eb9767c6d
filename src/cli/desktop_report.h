#pragma once

#include <iosfwd>
#include <string>

#include "desktop/desktop_renewal.h"

// What the command line says about the desktop's VPN connections after a renewal: each
// connection updated on `out`, or one line why none was looked at; each connection that could
// not be updated on `err`. Returns the exit status: 1 when a connection could not be updated.
int reportDesktopRenewal(const TDesktopRenewal& renewal, std::ostream& out, std::ostream& err);

// The lines of `show` about the desktop connections made from a profile whose certificate
// ends at `validUntil` (already written as text).
void reportDesktopConnections(const TDesktopConnections& connections, const std::string& validUntil, std::ostream& out);
