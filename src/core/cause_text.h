#pragma once

#include <cstring>
#include <string>
#include <string_view>

// A library's or the system's own words as the cause line of a message reads them:
// "Connection refused" → "connection refused".
inline std::string causeText(std::string_view words) {
    std::string text(words);
    if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z') {
        text.front() = static_cast<char>(text.front() - 'A' + 'a');
    }
    return text;
}

// The cause for an errno value.
inline std::string causeOfError(int error) { return causeText(std::strerror(error)); }
