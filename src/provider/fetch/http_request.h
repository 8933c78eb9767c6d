#pragma once

#include <string>
#include <string_view>

#include "provider/fetch/url_parts.h"

// The User-Agent every request carries.
inline constexpr std::string_view fixedUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// The request target: the path ("/" when empty, a "/" put in front otherwise missing), then
// "?" and the query when there is one. The fragment never appears.
std::string requestTarget(const TUrlParts& url);

// The complete GET request for the URL: request line, Authorization (only with user-info),
// Host (with the port only when the URL writes one), User-Agent, Connection: close and the
// empty line, each ending in CR LF. No other header is ever sent.
std::string buildGetRequest(const TUrlParts& url);

// Standard base64 (RFC 4648) with padding.
std::string base64Encode(std::string_view bytes);
