/*
 * Cuts the first inline block of a tag out of profile text and rewrites a block's PEM content in
 * the form a file of its own holds.
 */
#include "profile/profile_blocks.h"

std::optional<std::string_view> profileBlock(std::string_view profile, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const std::size_t start = profile.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    // The close tag is searched for only after the open tag, so a close tag standing before it is
    // ignored. The first close tag after the open tag ends the block.
    const std::size_t end = profile.find(close, start + open.size());
    if (end == std::string_view::npos) return std::nullopt;
    return profile.substr(start + open.size(), end - start - open.size());
}

std::string pemFileText(std::string_view block) {
    const std::size_t first = block.find_first_not_of("\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = block.find_last_not_of("\r\n");
    const std::string_view inner = block.substr(first, last - first + 1);
    std::string text;
    text.reserve(inner.size() + 1);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // Only the CR of a CR LF pair is dropped, so a lone CR stays. The block "A\r\nB\r" is
        // trimmed to "A\r\nB" and becomes "A\nB\n".
        if (inner[i] == '\r' && i + 1 < inner.size() && inner[i + 1] == '\n') continue;
        text += inner[i];
    }
    text += '\n';
    return text;
}
