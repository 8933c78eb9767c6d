#pragma once

#include <cstddef>

// Room for the longest float text form: "-d.ddddddddddddddddE+ddd".
inline constexpr std::size_t maxFloatTextSize = 32;

// Writes the 17-significant-digit text form of a float to `out` (maxFloatTextSize bytes of
// room) and returns its length.
std::size_t writeFloatText(double value, char* out);
