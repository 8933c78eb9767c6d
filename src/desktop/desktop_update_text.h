#pragma once

#include <optional>
#include <string>

#include "desktop/desktop_renewal.h"

// The words for what the desktop step did, shared by the window and the command line.

// "The desktop connection "X" could not be updated: <reason>" (or "could not be checked" for
// one whose state is unknown).
std::string connectionFailureText(const TConnectionOutcome& connection);

// The first failure of `update` in those words; empty when nothing failed.
std::string firstDesktopFailure(const TDesktopUpdate& update);

// What the window shows beside the validity after a save: one short line, the full account for
// its tooltip, and whether it reports a failure. Nothing when there is nothing to tell (no
// connection made from the profile, or no NetworkManager on this computer).
struct TDesktopUpdateText {
    std::string line;
    std::string details;
    bool failure = false;
};
std::optional<TDesktopUpdateText> desktopUpdateText(const TDesktopUpdate& update);
