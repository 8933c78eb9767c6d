/*
 * Builds a save-dialog file name from a gateway host. It walks the host one UTF-8 character at a
 * time and keeps only characters that a bare file name may hold.
 */
#include "profile/profile_file_name.h"

#include <climits>

namespace {

constexpr std::string_view extension = ".ovpn";

// The length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) return 1;
    // C0 and C1 are not accepted as leads, because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and surrogates: E0 80 80 decodes to 0, which is
    // below 0x800, so it gives 0.
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

bool cannotStandInAName(unsigned char c) { return c == '/' || c < 0x20 || c == 0x7F; }

}  // namespace

std::string proposedProfileFileName(std::string_view gatewayHost) {
    // With a NAME_MAX of 255, this leaves 250 bytes for the stem.
    constexpr std::size_t longestStem = NAME_MAX - extension.size();
    std::string stem;
    while (!gatewayHost.empty()) {
        const std::size_t length = utf8SequenceLength(gatewayHost);
        // A byte that starts no valid sequence is taken alone and becomes "_" below.
        std::string_view piece = gatewayHost.substr(0, length == 0 ? 1 : length);
        gatewayHost.remove_prefix(piece.size());
        const auto first = static_cast<unsigned char>(piece[0]);
        // Leading dots, blanks and control bytes are dropped, so "..vpn/a" gives "vpn_a.ovpn".
        if (stem.empty() && length == 1 && (first == '.' || first <= ' ')) continue;  // leading dots and blanks
        if (length == 0 || (length == 1 && cannotStandInAName(first))) piece = "_";
        // Stopping before a piece that does not fit never leaves half of a multi-byte character in
        // the stem.
        if (stem.size() + piece.size() > longestStem) break;  // whole characters only
        stem += piece;
    }
    return stem.empty() ? "profile.ovpn" : stem + std::string(extension);
}
