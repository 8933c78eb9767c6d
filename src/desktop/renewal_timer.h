#pragma once

#include <chrono>
#include <string>

#include "core/app_error.h"
#include "desktop/renewal_timer_state.h"

// Automatic renewal of one profile: the systemd user timer velmor-vpn-renew@PATH.timer that the
// package installs as a template, PATH being the profile's absolute path escaped for a unit
// name (desktop/systemd_unit_name.h). It is switched and read over systemd's D-Bus API on the
// user's service manager, reached through the user's session bus; no systemctl runs. Each
// answer is awaited a few seconds at most, and the whole call ends by `deadline`.

using TTimerDeadline = std::chrono::steady_clock::time_point;

// The longest one answer of the user manager is awaited, and the longest a whole call takes
// where the caller has no deadline of its own.
inline constexpr std::chrono::seconds timerAnswerLimit{5};
inline constexpr std::chrono::seconds timerCallLimit{30};

// The profile's path with every link resolved, as the timer's instance names it; raises
// TAppError when the file is not there.
std::string absoluteProfilePath(const std::string& file);

// The path a timer was named after, whether the file is still there or not: resolved as
// absoluteProfilePath resolves it, or, for a file that is gone, its folder resolved where that
// is still there, and the path made absolute as it is written where not.
std::string timerProfilePath(const std::string& file);

// No user service manager answers: there is no session bus, nobody owns systemd's name on it,
// or the answer did not come in time. The message says which; the cause is the library's reason.
class TTimerUnreachable : public TAppError {
public:
    using TAppError::TAppError;
};

// The user service manager said no; `name` is its D-Bus error name.
class TTimerRefusal : public TAppError {
public:
    TTimerRefusal(std::string name, const std::string& message, std::string cause = {})
        : TAppError(message, std::move(cause)), name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// What switching a timer asks of the user's service manager. Each step raises TAppError (or one
// of the two above) when the manager does not do it.
class TUserServiceManager {
public:
    virtual ~TUserServiceManager() = default;
    // Links the unit for every start of the manager; true when a link was made.
    virtual bool enable(const std::string& unit) = 0;
    // Removes the unit's links; true when a link was removed.
    virtual bool disable(const std::string& unit) = 0;
    // Start and stop wait for the manager's job to end as done.
    virtual void start(const std::string& unit) = 0;
    virtual void stop(const std::string& unit) = 0;
    virtual TRenewalTimerState state(const std::string& profile, const std::string& unit) = 0;
};

// Raise TTimerUnreachable as above, and TAppError with systemd's own message when it refuses
// (messages that follow "Automatic renewal: unknown, " and the like). A missing profile raises
// TAppError from absoluteProfilePath.
TRenewalTimerState renewalTimerState(const std::string& file,
                                     TTimerDeadline deadline = std::chrono::steady_clock::now() + timerCallLimit);

// On: enables the timer for every start of the user's manager and starts it now; when a step
// after the enable fails, the enable this call made is undone before the error goes on, so no
// timer is left enabled but not running. Off: stops it and disables it. `profile` is the
// absolute path the timer is named after (timerProfilePath). Returns the state the manager
// reports afterwards.
TRenewalTimerState switchRenewalTimer(TUserServiceManager& manager, const std::string& profile, bool on);
TRenewalTimerState switchRenewalTimer(const std::string& profile, bool on,
                                      TTimerDeadline deadline = std::chrono::steady_clock::now() + timerCallLimit);
