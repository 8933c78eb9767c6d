#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/translation.h"

// A Linux profile hands the DNS servers the gateway pushes to /etc/openvpn/update-resolv-conf,
// which in turn needs /sbin/resolvconf. Where either is missing, or where systemd-resolved
// answers the machine's name lookups, the hook leaves lookups going to the local network's
// resolver, outside the tunnel, without a word. The profile stays as it is (it may be used on
// another machine); this only says what would happen on this one.

enum class TDnsHookState {
    works,            // the script and its resolver program are there
    scriptMissing,    // no /etc/openvpn/update-resolv-conf
    resolverMissing,  // the script is there but exits without doing anything
    systemdResolved,  // lookups go through systemd-resolved, which the script does not steer
};

// The machine whose system folder is `root` ("/" for this one; tests pass a folder made up
// like one).
TDnsHookState dnsHookState(const std::string& root = "/");

// Whether the profile holds the update-resolv-conf up or down line the Linux choice adds.
bool holdsResolvConfHook(std::string_view profileText);

// What to tell the user about the DNS hook of `profileText` on the machine at `root`, naming
// the fix that fits it; nothing for a profile without the hook or a machine where it works.
// A profile that already is a desktop connection (`desktopConnection`) is not advised to be
// imported into the desktop.
std::optional<std::string> dnsHookNote(std::string_view profileText, const std::string& root = "/",
                                       bool desktopConnection = false);

// The same in few enough words for a status line, as a message key (shown through tr); the note
// itself belongs in its tooltip.
inline constexpr std::string_view dnsHookShortNote = N_("DNS would bypass the VPN here");
