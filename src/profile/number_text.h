#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <string>

// Appends `value` in decimal, with leading zeros up to `minimumDigits` digits.
inline void appendNumber(std::string& out, long long value, int minimumDigits) {
    std::array<char, 24> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    const auto length = static_cast<int>(end - digits.data());
    out.append(static_cast<std::size_t>(std::max(0, minimumDigits - length)), '0');
    out.append(digits.data(), end);
}

// Appends the time of day as "HH:MM:SS".
inline void appendTimeOfDay(std::string& out, const std::chrono::hh_mm_ss<std::chrono::seconds>& time) {
    appendNumber(out, time.hours().count(), 2);
    out += ':';
    appendNumber(out, time.minutes().count(), 2);
    out += ':';
    appendNumber(out, time.seconds().count(), 2);
}
