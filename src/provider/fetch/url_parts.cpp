/*
 * Splits a URL into scheme, user-info, host, port, path and query with plain string searches,
 * without decoding or checking anything. The steps run in order, and each one removes its part
 * from the remaining view before the next step searches it.
 */
#include "provider/fetch/url_parts.h"

#include <algorithm>

namespace {

bool isSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

TUrlParts splitUrl(std::string_view url) {
    TUrlParts parts;
    std::string_view rest = url;

    const auto colon = rest.find(':');
    // Any run of scheme characters before the first colon counts, so "example.com:8080/x" gives
    // the scheme "example.com" and the path "8080/x".
    if (colon != std::string_view::npos && std::all_of(rest.begin(), rest.begin() + colon, isSchemeCharacter)) {
        parts.scheme = rest.substr(0, colon);
        rest.remove_prefix(colon + 1);
    }

    // A "?" after the last "#" belongs to the fragment, which is cut off before the query is
    // sought.
    if (const auto hash = rest.rfind('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const auto question = rest.rfind('?'); question != std::string_view::npos) {
        parts.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    std::string_view authority;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    parts.path = rest;

    // The last ":" or "@" decides, so in "u:p@host" the colon sits before the "@" and is not taken
    // for a port.
    const auto lastMark = authority.find_last_of(":@");
    // A trailing bare ":" or non-digits such as ":http" leave the port at 0 and stay in the host.
    if (lastMark != std::string_view::npos && authority[lastMark] == ':' && lastMark + 1 < authority.size()) {
        const std::string_view digits = authority.substr(lastMark + 1);
        if (std::all_of(digits.begin(), digits.end(), isDigit)) {
            // The port is a 16-bit number: larger values wrap as the digits are taken in.
            std::uint16_t port = 0;
            for (const char digit : digits) port = static_cast<std::uint16_t>(port * 10 + (digit - '0'));
            parts.port = port;
            authority = authority.substr(0, lastMark);
        }
    }

    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        parts.hasUserInfo = true;
        const std::string_view userInfo = authority.substr(0, at);
        const auto userEnd = userInfo.find(':');
        parts.user = userInfo.substr(0, userEnd);
        if (userEnd != std::string_view::npos) parts.password = userInfo.substr(userEnd + 1);
        authority.remove_prefix(at + 1);
    }
    parts.host = authority;
    return parts;
}
