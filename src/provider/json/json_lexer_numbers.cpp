/*
 * Turns number tokens into values in two steps. readNumber checks the syntax, finds where the
 * token ends, and records whether it is a plain integer and its uint64 magnitude. numberValue then
 * uses those flags with tokenSource() to pick an unsigned, negative or double result, so it is
 * valid only right after a number token. exceedsFloatRange settles whether an out-of-range result
 * from from_chars is an overflow or an underflow.
 */
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "core/formatted_text.h"
#include "core/translation.h"
#include "provider/json/json_lexer.h"

namespace {

// Whether a decimal number that the float conversion found out of range is too large
// (rather than too close to zero): the power of ten of its first significant digit.
bool exceedsFloatRange(std::string_view number) {
    // Trace: "12.5" gives 2 and "0.001" gives -2. Adding the exponent gives a value above zero
    // only when the magnitude is at least one.
    long long pointShift = 0;  // digits before the point, minus leading zeros
    bool significant = false;
    bool afterPoint = false;
    std::size_t at = number[0] == '-' ? 1 : 0;
    for (; at < number.size() && number[at] != 'e' && number[at] != 'E'; ++at) {
        if (number[at] == '.') {
            afterPoint = true;
        } else if (!significant && number[at] == '0') {
            pointShift -= afterPoint ? 1 : 0;
        } else {
            significant = true;
            pointShift += afterPoint ? 0 : 1;
        }
    }
    long long exponent = 0;
    if (at < number.size()) {
        ++at;
        // readNumber guaranteed a digit after the mark and its optional sign, so this index lies
        // inside the text.
        const bool negative = number[at] == '-';
        at += number[at] == '-' || number[at] == '+' ? 1 : 0;
        // Digits after the exponent reaches 1e9 are ignored, so a huge exponent cannot overflow
        // while its sign still decides.
        for (; at < number.size() && exponent < 1'000'000'000; ++at) {
            exponent = exponent * 10 + (number[at] - '0');
        }
        exponent = negative ? -exponent : exponent;
    }
    // "0.001e-400": -2 - 400 = -402, so too small; "12.5e400": 2 + 400 = 402, so too large.
    return pointShift + exponent > 0;
}

}  // namespace

void TJsonLexer::readNumber() {
    numberIsPlainInteger_ = true;
    numberFitsUnsigned_ = true;
    std::uint64_t magnitude = 0;
    const char* at = cursor_;
    if (*at == '-') {
        ++at;
    }
    const char* integerStart = at;
    while (at != end_ && isAsciiDigit(*at)) {
        const auto digit = static_cast<std::uint64_t>(*at - '0');
        // This tests whether magnitude * 10 + digit would pass UINT64_MAX: 18446744073709551615
        // fits, 18446744073709551616 does not. Once cleared, the flag stays false for the rest of
        // the token.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            numberFitsUnsigned_ = false;
        }
        magnitude = magnitude * 10 + digit;
        ++at;
    }
    numberMagnitude_ = magnitude;
    const bool hasIntegerPart = at != integerStart;
    if (at != end_ && *at == '.') {
        const char* point = at;
        numberIsPlainInteger_ = false;
        ++at;
        // "1.5" and "1.e5" pass; "1." followed by anything else fails at the point.
        if (at != end_ && isAsciiDigit(*at)) {
            while (at != end_ && isAsciiDigit(*at)) {
                ++at;
            }
        } else if (at == end_ || (*at != 'e' && *at != 'E')) {
            failCharacter(point);
        }
    } else if (!hasIntegerPart) {
        failCharacter(tokenStart_);  // a "-" with no digits after it
    }
    // An exponent needs at least one digit, so "1e" and "1e+" fail at the "e".
    if (at != end_ && (*at == 'e' || *at == 'E')) {
        const char* exponentMark = at;
        numberIsPlainInteger_ = false;
        ++at;
        if (at != end_ && (*at == '+' || *at == '-')) {
            ++at;
        }
        if (at == end_ || !isAsciiDigit(*at)) {
            failCharacter(exponentMark);
        }
        while (at != end_ && isAsciiDigit(*at)) {
            ++at;
        }
    }
    cursor_ = at;
    // A number must be followed by a separator or the end, so "12abc" fails at the "a".
    if (!atEnd()) {
        switch (*at) {
            case ' ':
            case '\t':
            case '\r':
            case '\n':
            case ',':
            case ']':
            case '}':
                break;
            default:
                failCharacter(at);
        }
    }
}

namespace {

TJsonNumber floatNumber(double value) {
    TJsonNumber number{TJsonNumber::TKind::float_, {}};
    number.floatValue = value;
    return number;
}

}  // namespace

TJsonNumber TJsonLexer::numberValue() const {
    const std::string_view text = tokenSource();
    const bool negative = text[0] == '-';
    if (numberIsPlainInteger_ && numberFitsUnsigned_) {
        // "-0" is the integer 0: integers are kept non-negative wherever they can be.
        if (!negative || numberMagnitude_ == 0) {
            TJsonNumber number{TJsonNumber::TKind::unsignedInteger, {}};
            number.unsignedValue = numberMagnitude_;
            return number;
        }
        // This is 2^63. Magnitudes up to it become negatives; for -5, 0 - 5 wraps to 2^64 - 5,
        // which casts to -5, and 2^63 gives INT64_MIN.
        constexpr auto signedLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (numberMagnitude_ <= signedLimit) {
            TJsonNumber number{TJsonNumber::TKind::negativeInteger, {}};
            number.negativeValue = static_cast<std::int64_t>(0 - numberMagnitude_);
            return number;
        }
    }
    // ".e5" has no digit before its exponent: it reads as "0.e5".
    const std::size_t mantissaStart = negative ? 1 : 0;
    // "-.e5" reads as -0.0 here, because from_chars is never asked to parse a mantissa without
    // digits.
    if (text[mantissaStart] == '.' && (text.size() == mantissaStart + 1 || !isAsciiDigit(text[mantissaStart + 1]))) {
        return floatNumber(negative ? -0.0 : 0.0);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports underflow and overflow alike as out of range; only underflow becomes a
    // signed zero here.
    if (error == std::errc::result_out_of_range && !exceedsFloatRange(text)) {
        return floatNumber(negative ? -0.0 : 0.0);  // nearer to zero than any double
    }
    // Overflows such as "1e400" reach this check and raise the reader's message.
    if (error != std::errc{} || end != text.data() + text.size()) {
        failAfterToken(formatText(tr("Number is not an integer or real number: {1}"), text));
    }
    return floatNumber(value);
}
