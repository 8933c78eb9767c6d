#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A URL split into the parts a fetch uses. Nothing is percent-decoded: every part holds the
// characters exactly as the URL writes them.
struct TUrlParts {
    std::string scheme;  // as written; empty when the text has none
    bool hasUserInfo = false;
    std::string user;
    std::string password;
    std::string host;        // letter case kept
    std::uint16_t port = 0;  // 0: the URL writes no port
    std::string path;
    std::string query;  // without the "?"; the fragment is dropped
};

// Splits in a fixed order: scheme, fragment (last "#"), query (last "?"), authority ("//" up to
// the next "/"), port (trailing ":" and digits), then user-info (before the first "@") and host.
TUrlParts splitUrl(std::string_view url);
