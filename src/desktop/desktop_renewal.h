#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/vpn_connection.h"

// What renewing a profile did to the desktop's VPN connections made from it: those whose
// client certificate is the profile's old certificate (the same DER bytes), however they were
// imported.
struct TDesktopRenewal {
    // Why no connection was looked at (no system bus, no NetworkManager); nothing when they were.
    std::optional<std::string> unavailable;
    // The names of the connections that use the new certificate and key from their next start.
    std::vector<std::string> updated;
    // One message for each connection that could not be updated, naming it.
    std::vector<std::string> failures;
};

// Changes a connection's "cert" and "key" data to other files; raises TAppError when refused.
using TConnectionChange = std::function<void(const TVpnConnection& connection, const std::string& certificatePath,
                                             const std::string& keyPath)>;

// Gives the connections that use the certificate of `oldProfile` the certificate and key of
// `newProfile`. Their files are rewritten in place by the private-file rules when they are the
// user's own; only otherwise new files are written into `ownFolder` (made 0700 when missing)
// and `change` points the connection at them. A connection that cannot be updated is named in
// a failure and the others go on. Other connections and their files stay as they are.
TDesktopRenewal renewConnections(const std::vector<TVpnConnection>& connections, std::string_view oldProfile,
                                 std::string_view newProfile, const std::string& ownFolder,
                                 const TConnectionChange& change);

// The same for the connections NetworkManager has, after a renewal saved `newProfile` in place
// of `oldProfile`. New files go where NetworkManager's OpenVPN plugin keeps them.
TDesktopRenewal renewDesktopConnections(std::string_view oldProfile, std::string_view newProfile);

// The desktop's connections made from `profile`.
struct TDesktopConnections {
    std::optional<std::string> unavailable;
    std::vector<std::string> names;
};
TDesktopConnections desktopConnectionsOf(std::string_view profile);
