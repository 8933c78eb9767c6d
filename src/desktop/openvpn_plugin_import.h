#pragma once

#include <memory>
#include <string>

typedef struct _NMConnection NMConnection;

struct TConnectionUnref {
    void operator()(NMConnection* connection) const;
};
using TConnectionObject = std::unique_ptr<NMConnection, TConnectionUnref>;

// A profile read by NetworkManager's OpenVPN plugin, as GNOME Settings and nmcli read it: libnm
// lists the VPN plugins the machine has installed and loads the OpenVPN one's editor part, whose
// import makes the connection and writes the profile's certificates and key into files of the
// user's own, named after the profile file. Raises TAppError when the plugin is missing or
// refuses the profile.
TConnectionObject importWithOpenVpnPlugin(const std::string& profilePath);
