#pragma once

#include <optional>
#include <string>

#include "desktop/desktop_renewal.h"

// Follows the profile of the Renew tab from load to save, so that a save that put a new
// certificate in place also renews the desktop connections made from the loaded one.
class TDesktopFollower {
public:
    void profileLoaded(std::string text) { loaded_ = std::move(text); }

    // After the profile was saved as `text`. When a connection could not be updated, the
    // loaded certificate is kept, so a later save tries again those that still hold it.
    TDesktopRenewal profileSaved(const std::string& text);

private:
    std::string loaded_;
};

// The short notice the window shows after a save that updated connections, naming them;
// nothing when none was updated.
std::optional<std::string> desktopRenewalNotice(const TDesktopRenewal& renewal);

// The message of the connections that could not be updated, one per line; nothing when all were.
std::optional<std::string> desktopRenewalFailure(const TDesktopRenewal& renewal);
