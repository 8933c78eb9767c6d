/*
 * Turns a profile's absolute path into the names of its renewal timer and service units, and
 * quotes such a name for a shell. systemdEscapedPath builds the instance part byte by byte.
 * renewalTimerUnit puts the template name in front, checks the length against systemd's limit and
 * adds the timer suffix. renewalServiceUnit swaps that suffix, and shellQuotedUnit leaves plain
 * names bare and single-quotes the rest.
 */
#include "desktop/systemd_unit_name.h"

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"

namespace {

constexpr std::string_view unitTemplate = "velmor-vpn-renew@";
constexpr std::string_view timerSuffix = ".timer";
constexpr std::string_view serviceSuffix = ".service";
// systemd takes unit names of at most this many bytes.
constexpr std::size_t longestUnitName = 255;

// A literal "-" is not in this set, so it is escaped as "\x2d" and cannot be mistaken for a "/"
// that became "-".
bool safeInUnitName(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == ':' || byte == '_' || byte == '.';
}

void appendEscaped(std::string& escaped, unsigned char byte) {
    // Two lowercase hex digits, high half of the byte first: a space (0x20) becomes "\x20".
    constexpr std::string_view digits = "0123456789abcdef";
    escaped += "\\x";
    escaped += digits[byte >> 4];
    escaped += digits[byte & 0xF];
}

}  // namespace

std::string systemdEscapedPath(std::string_view path) {
    std::string escaped;
    // A "/" becomes "-" only when something was written before it and a non-slash follows, so
    // "/home//u/a b" gives "home-u-a\x20b".
    bool slashPending = false;
    for (const char c : path) {
        if (c == '/') {
            slashPending = !escaped.empty();
            continue;
        }
        if (slashPending) escaped += '-';
        slashPending = false;
        const auto byte = static_cast<unsigned char>(c);
        // Only the very first output byte is checked for ".": "/.config" gives "\x2econfig", while
        // "/a/.b" keeps its dot as "a-.b".
        if (safeInUnitName(byte) && !(escaped.empty() && byte == '.')) {
            escaped += c;
        } else {
            appendEscaped(escaped, byte);
        }
    }
    // The root "/" and the empty path both leave nothing, so both give "-".
    return escaped.empty() ? "-" : escaped;
}

std::string renewalTimerUnit(std::string_view absolutePath) {
    const std::string instance = std::string(unitTemplate) + systemdEscapedPath(absolutePath);
    // The service's name is the longer of the two: it is the one that must fit.
    const std::size_t longest = instance.size() + std::max(timerSuffix.size(), serviceSuffix.size());
    if (longest > longestUnitName) {
        throw TAppError(formatText(tr("the profile's path is too long for automatic renewal: the name of its timer's "
                                      "service would have {1} bytes, and systemd takes {2}"),
                                   std::to_string(longest), std::to_string(longestUnitName)));
    }
    return instance + std::string(timerSuffix);
}

std::string renewalServiceUnit(std::string_view timerUnit) {
    std::string service(timerUnit);
    // A name that does not end in ".timer" is kept whole, and ".service" is appended to it.
    if (service.ends_with(timerSuffix)) service.resize(service.size() - timerSuffix.size());
    return service + std::string(serviceSuffix);
}

std::string shellQuotedUnit(std::string_view unit) {
    // The backslash of a "\xNN" escape is not in this set, so any escaped name gets quoted, and an
    // empty unit gives "''".
    const bool plain = !unit.empty() && unit.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789@-_.:") == std::string_view::npos;
    if (plain) return std::string(unit);
    std::string quoted = "'";
    for (const char c : unit) {
        if (c == '\'') {
            // Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}
