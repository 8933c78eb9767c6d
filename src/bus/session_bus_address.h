#pragma once

#include <optional>
#include <string>

// The session bus as the environment names it: DBUS_SESSION_BUS_ADDRESS, or else the socket
// "bus" in XDG_RUNTIME_DIR. GLib would start a bus of its own for an X display where there is
// none, which is nobody's session. Nothing when there is no bus; `missing` then says why.
std::optional<std::string> sessionBusAddress(std::string& missing);
