#pragma once

#include <string>
#include <string_view>

// The file name the save dialog proposes for a generated profile: the gateway's host name
// followed by ".ovpn", as a bare name in the dialog's folder. The host comes from the provider,
// so it may not choose a folder: "/" and everything else a file name cannot hold (NUL, control
// characters, bytes that are not UTF-8) become "_", leading dots and blanks go, and the name is
// cut to the longest a file name may be. With nothing left the name is "profile.ovpn".
std::string proposedProfileFileName(std::string_view gatewayHost);
