#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "profile/certificate_validity.h"

// Automatic renewal of one profile: the systemd user timer velmor-vpn-renew@PATH.timer that the
// package installs as a template, PATH being the profile's absolute path escaped for a unit
// name. It is switched and read over systemd's D-Bus API on the user's service manager, reached
// through the user's session bus; no systemctl runs.
//
// Every answer is awaited in a GLib main context of the call's own, so the calls work on any
// thread and never disturb the window's main loop. Each answer is awaited a few seconds at
// most, and the whole call ends by `deadline`.

using TTimerDeadline = std::chrono::steady_clock::time_point;

// The longest one answer of the user manager is awaited, and the longest a whole call takes
// where the caller has no deadline of its own.
inline constexpr std::chrono::seconds timerAnswerLimit{5};
inline constexpr std::chrono::seconds timerCallLimit{30};

// `path` escaped as systemd escapes a path for a unit name: leading, trailing and repeated "/"
// dropped, the root alone as "-", every other "/" as "-", and as "\xNN" every byte other than
// ASCII letters, digits, ":", "_" and ".", and a "." that would come first. `path` is taken as
// it is: "." and ".." are not resolved.
std::string systemdEscapedPath(std::string_view path);

// The timer unit of the profile at `absolutePath`. Raises TAppError when the name would be
// longer than systemd takes (255 bytes).
std::string renewalTimerUnit(std::string_view absolutePath);

// The profile's path with every link resolved, as the timer's instance names it; raises
// TAppError when the file is not there.
std::string absoluteProfilePath(const std::string& file);

struct TRenewalTimerState {
    std::string profile;        // the absolute path
    std::string unit;           // velmor-vpn-renew@….timer
    std::string unitFileState;  // as systemd names it: "enabled", "disabled", "masked", …
    bool installed = true;      // false when the user manager finds no velmor-vpn-renew@.timer
    bool active = false;        // the timer is running now
    std::optional<TCertificateTime> nextCheck;

    // Started at every start of the user's manager (and so at every login).
    bool enabled() const { return unitFileState.starts_with("enabled"); }
};

// No user service manager answers: there is no session bus, nobody owns systemd's name on it,
// or the answer did not come in time. The message says which; the cause is the library's reason.
class TTimerUnreachable : public TAppError {
public:
    using TAppError::TAppError;
};

// Raise TTimerUnreachable as above, and TAppError with systemd's own message when it refuses
// (messages that follow "Automatic renewal: unknown, " and the like). A missing profile raises
// TAppError from absoluteProfilePath.
TRenewalTimerState renewalTimerState(const std::string& file,
                                     TTimerDeadline deadline = std::chrono::steady_clock::now() + timerCallLimit);

// On: enables the timer for every start of the user's manager and starts it now. Off: stops it
// and disables it. Returns the state the manager reports afterwards.
TRenewalTimerState switchRenewalTimer(const std::string& file, bool on,
                                      TTimerDeadline deadline = std::chrono::steady_clock::now() + timerCallLimit);

// "Automatic renewal: on (next check 2027-03-09 00:12:40 UTC)", "Automatic renewal: off", or a
// line that says what is neither.
std::string automaticRenewalText(const TRenewalTimerState& state);
