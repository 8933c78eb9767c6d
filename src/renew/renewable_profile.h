#pragma once

#include <optional>
#include <string>
#include <string_view>

// Renewal puts a new certificate and a new key in place of the old pair, and the two belong
// together: a profile is renewed whole or not at all. It needs exactly one inline <cert> block
// and one inline <key> block, each holding text, and no "cert" or "key" line that names a file
// instead. Otherwise a renewal would pair a new key with an old certificate file (or the other
// way round) and throw the matching half away.

// Why `profile` cannot be renewed whole, as the error box says it, or nothing when it can.
std::optional<std::string> renewalRefusal(std::string_view profile);

// Raises TAppError with renewalRefusal's text when there is one.
void refuseUnrenewableProfile(std::string_view profile);
