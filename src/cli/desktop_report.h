#pragma once

#include <iosfwd>

#include "desktop/desktop_renewal.h"

// What the command line says about the desktop's VPN connections made from a profile.

// After `renew`: each connection updated on `out`; each one not updated, an unknown state
// and a record that could not be kept on `err`. Returns the exit status: 1 on any failure.
int reportDesktopUpdate(const TDesktopUpdate& update, std::ostream& out, std::ostream& err);

// The lines of `show`: each connection current, behind (with the end of the certificate it
// holds), or unknown; or one line saying there are none, or why nobody could tell.
void reportDesktopConnections(const TDesktopUpdate& connections, std::ostream& out);

