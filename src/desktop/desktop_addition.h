#pragma once

#include <optional>
#include <string>

#include "desktop/desktop_renewal.h"

// Makes a profile a VPN connection of the desktop's network settings, as the desktop's own
// import would, but private to the user, under a name that keeps gateway and protocol apart, and
// with certificate and key files of its own (readable by the user alone) that no other import
// overwrites. A connection made from the same profile before (the profile's record of
// connections knows it) is updated in place instead of made twice.
struct TDesktopAddition {
    std::string name;
    bool updated = false;  // an earlier connection of the profile was updated
};

// Raises TAppError with the reason when the profile has no client certificate, NetworkManager
// or its OpenVPN plugin is missing, or NetworkManager refuses; TStoreUnreachable when it does
// not answer within desktopStepLimit.
TDesktopAddition addProfileToDesktop(const std::string& profilePath, const std::optional<std::string>& name,
                                     TDesktopDeadline deadline = desktopDeadline());

// The name a connection gets without one given: "HOST (TCP)" or "HOST (UDP)", from the
// plugin's reading of the profile's "remote" and "proto" lines.
std::string defaultConnectionName(const std::string& remote, bool tcp);
