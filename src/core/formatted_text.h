#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Fills numbered placeholders {1} … {9} in a translated sentence, so that a language may put the
// pieces in another order than English does ("{1} could not be updated: {2}"). A brace not
// followed by a number that names a piece stays as it is.
template <typename... TPieces>
std::string formatText(std::string_view pattern, const TPieces&... pieces) {
    static_assert(sizeof...(TPieces) <= 9, "placeholders run from {1} to {9}");
    const std::array<std::string_view, sizeof...(TPieces)> values{std::string_view(pieces)...};
    std::string text;
    text.reserve(pattern.size());
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        if (pattern[at] == '{' && at + 2 < pattern.size() && pattern[at + 2] == '}' && pattern[at + 1] >= '1' &&
            pattern[at + 1] <= '9') {
            const std::size_t index = static_cast<std::size_t>(pattern[at + 1] - '1');
            if (index < values.size()) {
                text += values[index];
                at += 2;
                continue;
            }
        }
        text += pattern[at];
    }
    return text;
}
