#pragma once

#include <optional>
#include <string>

#include "profile/certificate_validity.h"

// What the user's service manager reports of one profile's renewal timer, and how the program
// says it.
struct TRenewalTimerState {
    std::string profile;        // the absolute path
    std::string unit;           // velmor-vpn-renew@….timer
    std::string unitFileState;  // as systemd names it: "enabled", "disabled", "masked", …
    bool installed = true;      // false when the user manager finds no velmor-vpn-renew@.timer
    bool active = false;        // the timer is running now
    std::optional<TCertificateTime> nextCheck;

    // Started at every start of the user's manager (and so at every login).
    bool enabled() const { return unitFileState.starts_with("enabled"); }
    bool masked() const { return unitFileState.starts_with("masked"); }
};

// "Automatic renewal: on (next check 2027-03-09 00:12:40 UTC)", "Automatic renewal: off", or a
// line that says what is neither (a masked timer with the command that unmasks it).
std::string automaticRenewalText(const TRenewalTimerState& state);

// The command that unmasks the timer `unit`, ready to paste into a shell.
std::string unmaskCommand(const std::string& unit);
