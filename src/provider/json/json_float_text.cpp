#include "provider/json/json_float_text.h"

#include <charconv>
#include <cstring>
#include <string>

#include "provider/json/json_document.h"

// std::to_chars never looks at the locale, so a German desktop still gets "3.5", not "3,5".
std::size_t writeFloatText(double value, char* out) {
    if (value == 0) {
        value = 0;  // no sign for negative zero: the form writes "-" only for negative values
    }
    char digits[maxFloatTextSize];
    const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 16);
    const auto length = static_cast<std::size_t>(written.ptr - digits);
    // to_chars writes "d.dddde+dd"; this form wants "E", the sign always, and three exponent digits.
    const void* mark = std::memchr(digits, 'e', length);
    if (mark == nullptr) {
        std::memcpy(out, digits, length);  // infinity or NaN, which the reader never produces
        return length;
    }
    const auto mantissa = static_cast<std::size_t>(static_cast<const char*>(mark) - digits);
    const std::size_t exponentDigits = length - mantissa - 2;
    std::memcpy(out, digits, mantissa);
    char* at = out + mantissa;
    *at++ = 'E';
    *at++ = digits[mantissa + 1];
    for (std::size_t padding = exponentDigits; padding < 3; ++padding) {
        *at++ = '0';
    }
    std::memcpy(at, digits + mantissa + 2, exponentDigits);
    return static_cast<std::size_t>(at + exponentDigits - out);
}

std::string floatText(double value) {
    char text[maxFloatTextSize];
    return std::string(text, writeFloatText(value, text));
}
