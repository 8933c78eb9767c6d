#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

// The program's command line, read with GLib's option parser:
//   velmor-vpn-to-openvpn generate --output FILE [--gateway HOST] [--port PORT] [--proto P] [--os OS]
//   velmor-vpn-to-openvpn renew FILE [--if-expiring-within DAYS] [--notify-on-failure]
//   velmor-vpn-to-openvpn show FILE
//   velmor-vpn-to-openvpn add-to-desktop FILE [--name NAME]
//   velmor-vpn-to-openvpn auto-renew on|off FILE
//   velmor-vpn-to-openvpn --help | --version
// Without any argument the program starts its window instead.

inline constexpr const char* programName = "velmor-vpn-to-openvpn";

// The choices are checked against the window's lists once the provider has filled them.
struct TGenerateRequest {
    std::string output;
    std::optional<std::string> gateway;
    std::optional<std::string> port;
    std::optional<std::string> proto;
    std::optional<std::string> os;
};

struct TRenewRequest {
    std::string file;
    std::optional<long long> ifExpiringWithinDays;
    bool notifyOnFailure = false;  // the daily timer's run: a failure near the end goes to the desktop
};

struct TShowRequest {
    std::string file;
};

// Makes the profile a VPN connection of the desktop's, private to the user.
struct TAddToDesktopRequest {
    std::string file;
    std::optional<std::string> name;
};

// Switches the daily renewal timer of the profile on or off in the user's service manager.
struct TAutoRenewRequest {
    std::string file;
    bool on = false;
};

struct THelpRequest {
    std::string text;
};

struct TVersionRequest {};

// A command line that cannot be run; `tryHelp` is the help command that explains the right form.
struct TUsageError {
    std::string message;
    std::string tryHelp;
};

using TCommandRequest =
    std::variant<TGenerateRequest, TRenewRequest, TShowRequest, TAddToDesktopRequest, TAutoRenewRequest, THelpRequest,
                 TVersionRequest, TUsageError>;

// `arguments` as main receives them, the program's name first.
TCommandRequest parseCommandLine(const std::vector<std::string>& arguments);

// The longest --if-expiring-within: a hundred years.
inline constexpr long long maximumWithinDays = 36500;
