#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "desktop/connection_store.h"
#include "desktop/desktop_renewal.h"

// Makes a profile a VPN connection of the desktop's network settings, as the desktop's own
// import would, but private to the user, under a name that keeps gateway and protocol apart, and
// with certificate and key files of its own (readable by the user alone) that no other import
// overwrites. A connection made from the same profile before (the profile's record of
// connections knows it) is updated in place instead of made twice, while it still holds a
// certificate of the profile: one the user has pointed elsewhere since is left as it is.
//
// Everything that can be known beforehand is checked before anything is written; when the store
// refuses the connection, the files and the record entry this run made are removed again.
struct TDesktopAddition {
    std::string name;
    bool updated = false;  // an earlier connection of the profile was updated
    // The name of a connection on record for the profile that holds none of its certificates
    // any more: it was left as it is and a new one was added.
    std::optional<std::string> leftAlone;
    // Another connection already had the name.
    bool nameTaken = false;
};

// NetworkManager stores a connection in a file named after it; a longer name may not fit a
// file name once it is escaped and given a suffix.
inline constexpr std::size_t maxConnectionNameBytes = 200;

// Raises TAppError with the reason when the profile has no client certificate or a key of
// another certificate, the name cannot be stored, NetworkManager or its OpenVPN plugin is
// missing, or NetworkManager refuses; TStoreUnreachable when it does not answer by the deadline.
TDesktopAddition addProfileToDesktop(const std::string& profilePath, const std::optional<std::string>& name,
                                     TDesktopDeadline deadline = desktopDeadline());

// The same against any store, with the record and the user the connection is private to given.
struct TAdditionRequest {
    std::string profilePath;
    std::optional<std::string> name;
    std::string recordPath;
    std::string userName;
};
TDesktopAddition addProfileToStore(TConnectionStore& store, const TAdditionRequest& request);

// The name a connection gets without one given: "HOST (TCP)" or "HOST (UDP)", from the
// plugin's reading of the profile's "remote" and "proto" lines.
std::string defaultConnectionName(const std::string& remote, bool tcp);
