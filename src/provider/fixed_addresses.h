#pragma once

#include <string_view>

#include "core/translation.h"

// Every fixed address and credit of the program lives here, so the template, the About
// page and the README say the same thing.
inline constexpr std::string_view providerDocUrl = "https://velmor.net/provider.json";
inline constexpr std::string_view renewCertUrl = "https://api.velmor.net:443/3/cert";

inline constexpr std::string_view providerWebPageUrl = "https://velmor.net/vpn";
inline constexpr std::string_view projectPageUrl = "https://velmor2ovpn.org/";
inline constexpr std::string_view openVpnWindowsClientUrl = "https://openvpn.net/community-downloads/";
inline constexpr std::string_view openVpnMacClientUrl = "https://tunnelblick.net/";

// A message key as well: the About page says it in the user's language, the profile in English.
inline constexpr std::string_view authorName = N_("the Velmor VPN to OpenVPN contributors");
inline constexpr std::string_view programVersion = "1.0";
