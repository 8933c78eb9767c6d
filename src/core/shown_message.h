#pragma once

#include <string>
#include <string_view>

// An error's message as the user reads it, in the error box and on the command line: a full
// stop added when the message does not already end with one.
inline std::string messageWithFullStop(std::string_view message) {
    std::string text{message};
    if (!text.empty() && text.back() != '.') {
        text += '.';
    }
    return text;
}
