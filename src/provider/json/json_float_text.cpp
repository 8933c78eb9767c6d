#include <charconv>
#include <cmath>
#include <string>

#include "provider/json/json_document.h"

// std::to_chars never looks at the locale, so a German desktop still gets "3.5", not "3,5".
std::string floatText(double value) {
    if (value == 0) {
        value = 0;  // no sign for negative zero: the form writes "-" only for negative values
    }
    char digits[40];
    const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 16);
    std::string text(digits, written.ptr);
    // to_chars writes "d.dddde+dd"; this form wants "E", the sign always, and three exponent digits.
    const std::size_t mark = text.find('e');
    if (mark == std::string::npos) {
        return text;  // infinity or NaN, which the reader never produces
    }
    const char sign = text[mark + 1];
    std::string exponent = text.substr(mark + 2);
    if (exponent.size() < 3) {
        exponent.insert(0, 3 - exponent.size(), '0');
    }
    text.resize(mark);
    text += 'E';
    text += sign;
    text += exponent;
    return text;
}
