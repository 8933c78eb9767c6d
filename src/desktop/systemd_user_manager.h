#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "bus/bus_client.h"
#include "desktop/renewal_timer.h"

// The user's systemd service manager on the session bus, through its D-Bus API. Raises
// TTimerUnreachable when there is no bus or no manager on it, or an answer does not come within
// timerAnswerLimit or by the deadline; TTimerRefusal with systemd's words when it says no.
class TSystemdUserManager : public TUserServiceManager {
public:
    explicit TSystemdUserManager(TTimerDeadline deadline);

    bool enable(const std::string& unit) override;
    bool disable(const std::string& unit) override;
    void start(const std::string& unit) override;
    void stop(const std::string& unit) override;
    TRenewalTimerState state(const std::string& profile, const std::string& unit) override;

private:
    // `unit` names the unit the call acts on, so that a masked one's refusal says how to unmask it.
    TBusVariant call(const char* path, const char* interface, const char* method, GVariant* arguments,
                     const char* replyType, const std::string& unit = {});
    TBusVariant property(const char* path, const char* interface, const char* name);
    void followJobs();
    // Runs a job of the unit (StartUnit, StopUnit) and waits for its end; `what` is a message key.
    void runJob(const char* method, const std::string& unit, const char* what);

    std::unique_ptr<TBusClient> bus_;
    bool following_ = false;
    std::deque<std::pair<std::string, std::string>> endedJobs_;
};
