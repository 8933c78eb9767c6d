#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

// A session bus of the test's own: dbus-daemon with its own configuration, listening on a
// socket in a temporary folder, stopped with the object. Nothing else joins it.
class TPrivateSessionBus {
public:
    // `serviceFolder`: where the daemon finds service files for D-Bus activation (none when
    // empty); `environment`: what it and the programs it starts get (the test's own when empty).
    explicit TPrivateSessionBus(const std::string& serviceFolder = {}, std::vector<std::string> environment = {});
    ~TPrivateSessionBus();
    TPrivateSessionBus(const TPrivateSessionBus&) = delete;
    TPrivateSessionBus& operator=(const TPrivateSessionBus&) = delete;

    // The address to put in DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not start.
    const std::string& address() const { return address_; }

private:
    TTempFolder folder_{"velmor-bus"};
    std::string address_;
    pid_t pid_ = -1;
};
