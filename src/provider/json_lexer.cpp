/*
 * Splits JSON text into tokens in place, tracking the line and line start for error messages.
 * next() skips whitespace and picks the token kind from its first byte. Strings without escapes
 * stay views into the input, while escaped strings are decoded into a buffer. Numbers are checked
 * and classified while scanned but converted only when numberValue() is asked for. Single-quoted
 * strings, bare words and case-insensitive literals are accepted, and every error is thrown as
 * TAppError.
 */
#include "provider/json_lexer.h"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "provider/app_error.h"

namespace {

// Bytes that end the fast run through a string: either quote, a backslash, a line break or NUL.
constexpr std::array<bool, 256> stringStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char byte : {'"', '\'', '\\', '\r', '\n', '\0'}) {
        stops[byte] = true;
    }
    return stops;
}();

// isWordStart accepts only ASCII letters and underscore; isWordByte also allows digits after the
// first byte, so "a1" is one word but "1a" is not.
bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

bool isWordStart(char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_'; }

bool isWordByte(char byte) { return isWordStart(byte) || isDigit(byte); }

// Returns -1 for any non-hex byte; callers test for a negative result.
int hexValue(char byte) {
    if (isDigit(byte)) {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    return -1;
}

// lowerCase must already be lower case, and only ASCII A-Z is folded, so "TRUE" and "True" both
// match "true".
bool equalsIgnoringCase(std::string_view word, std::string_view lowerCase) {
    if (word.size() != lowerCase.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char byte = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
        if (byte != lowerCase[i]) {
            return false;
        }
    }
    return true;
}

// Worked example: 0xE9 takes the two-byte branch, giving 0xC0|(0xE9>>6)=0xC3 and
// 0x80|(0xE9&0x3F)=0xA9. Callers never pass more than 0x10FFFF, the largest value a surrogate pair
// yields.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

constexpr std::uint32_t replacementCharacter = 0xFFFD;

// Whether a decimal number that the float conversion found out of range is too large
// (rather than too close to zero): the power of ten of its first significant digit.
bool exceedsFloatRange(std::string_view number) {
    // Example: "1e400" gives pointShift 1 and exponent 400, so 401 > 0 means too large; "1e-400"
    // gives -399, which means too small. Relies on readNumber having already accepted the text, so
    // a digit always follows the e and its sign.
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
        const bool negative = number[at] == '-';
        at += number[at] == '-' || number[at] == '+' ? 1 : 0;
        // Capping the exponent before each step keeps it inside long long; once it reaches 1e9,
        // further digits cannot change the sign of the sum.
        for (; at < number.size() && exponent < 1'000'000'000; ++at) {
            exponent = exponent * 10 + (number[at] - '0');
        }
        exponent = negative ? -exponent : exponent;
    }
    return pointShift + exponent > 0;
}

}  // namespace

// text must outlive the lexer and every string token taken from it, because unescaped strings are
// views into it.
TJsonLexer::TJsonLexer(std::string_view text)
    : begin_(text.data()), cursor_(text.data()), end_(text.data() + text.size()), lineStart_(text.data()) {}

// Positions in messages are offsets from lineStart_, so it moves past every break byte, including
// the LF of a CR LF pair.
void TJsonLexer::lineBreakAt(const char* at) {
    // CR LF is one line end: the LF only moves the start of the line past itself.
    if (!(*at == '\n' && at != begin_ && at[-1] == '\r')) {
        ++line_;
    }
    lineStart_ = at + 1;
}

// Only space, tab, CR and LF are skipped; any other control byte stops the loop and then fails in
// next() as an invalid character.
void TJsonLexer::skipWhitespace() {
    // A local cursor: stores through the member would make the compiler reload it per byte.
    const char* at = cursor_;
    while (at != end_) {
        const char byte = *at;
        if (byte == ' ' || byte == '\t') {
            ++at;
        } else if (byte == '\n' || byte == '\r') {
            lineBreakAt(at);
            ++at;
        } else {
            break;
        }
    }
    cursor_ = at;
}

TJsonToken TJsonLexer::next() {
    // The test keeps the common case of no whitespace free of a call; every byte up to ' ' enters,
    // but only the four whitespace bytes are skipped.
    if (cursor_ != end_ && static_cast<unsigned char>(*cursor_) <= ' ') {
        skipWhitespace();
    }
    // Recorded after whitespace, since numbers, words, tokenText and numberValue all slice the
    // token from here.
    tokenStart_ = cursor_;
    if (atEnd()) {
        return token_ = TJsonToken::endOfText;
    }
    switch (*cursor_) {
        case '{':
            ++cursor_;
            return token_ = TJsonToken::beginObject;
        case '}':
            ++cursor_;
            return token_ = TJsonToken::endObject;
        case '[':
            ++cursor_;
            return token_ = TJsonToken::beginArray;
        case ']':
            ++cursor_;
            return token_ = TJsonToken::endArray;
        case ',':
            ++cursor_;
            return token_ = TJsonToken::comma;
        case ':':
            ++cursor_;
            return token_ = TJsonToken::colon;
        case '"':
        case '\'':
            readString();
            return token_ = TJsonToken::string;
        default:
            break;
    }
    // A leading '.' starts a number, so ".5" is read, while a leading '+' is an invalid character.
    if (isDigit(*cursor_) || *cursor_ == '-' || *cursor_ == '.') {
        readNumber();
        return token_ = TJsonToken::number;
    }
    if (isWordStart(*cursor_)) {
        readWord();
        return token_;
    }
    failCharacter(cursor_);
}

void TJsonLexer::failStringCutOff() const {
    throw TAppError("string exceeds end of line " + std::to_string(stringFirstLine_));
}

// Without escapes the result is a view of the input with no copy. At the first backslash the run
// before it is copied into string_, and every later run and decoded escape is appended to that
// buffer. Only the quote that opened the string closes it. Raw line breaks stay in the string and
// are counted as lines.
void TJsonLexer::readString() {
    const char quote = *cursor_;
    // Saved because line_ moves on through raw line breaks, and a cut-off message should name the
    // line where the string began.
    stringFirstLine_ = line_;
    const char* at = cursor_ + 1;
    const char* run = at;
    stringEscaped_ = false;
    for (;;) {
        while (at != end_ && !stringStops[static_cast<unsigned char>(*at)]) {
            ++at;
        }
        cursor_ = at;
        if (atEnd()) {
            failStringCutOff();
        }
        const char byte = *at;
        if (byte == quote) {
            if (stringEscaped_) {
                string_.append(run, static_cast<std::size_t>(at - run));
            } else {
                stringView_ = std::string_view(run, static_cast<std::size_t>(at - run));
            }
            cursor_ = at + 1;
            return;
        }
        if (byte == '\\') {
            if (!stringEscaped_) {
                stringEscaped_ = true;
                string_.clear();
            }
            string_.append(run, static_cast<std::size_t>(at - run));
            cursor_ = at + 1;
            readEscape();
            // The next run starts just after the escape sequence that readEscape consumed.
            at = run = cursor_;
            continue;
        }
        // A NUL byte stops the fast loop but is neither quote nor backslash, so it is kept in the
        // string like the other quote kind.
        if (byte == '\r' || byte == '\n') {
            lineBreakAt(at);
        }
        ++at;  // the other kind of quote, or a raw line break: part of the string
    }
}

// The cursor stands on the byte after the backslash; an unknown escape such as \x fails pointing
// at the x.
void TJsonLexer::readEscape() {
    if (atEnd()) {
        failStringCutOff();
    }
    const char byte = *cursor_;
    switch (byte) {
        case '"':
        case '\'':
        case '\\':
        case '/':
            string_ += byte;
            break;
        case 'b':
            string_ += '\b';
            break;
        case 'f':
            string_ += '\f';
            break;
        case 'n':
            string_ += '\n';
            break;
        case 'r':
            string_ += '\r';
            break;
        case 't':
            string_ += '\t';
            break;
        case 'u':
            // readUnicodeEscape moves the cursor past its own digits, so this returns early and
            // skips the shared ++cursor_.
            ++cursor_;
            readUnicodeEscape();
            return;
        default:
            failCharacter(cursor_);
    }
    ++cursor_;
}

void TJsonLexer::readUnicodeEscape() {
    const unsigned unit = readHexUnit();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate pairs only with a low-surrogate escape right after it.
        if (end_ - cursor_ >= 6 && cursor_[0] == '\\' && cursor_[1] == 'u') {
            unsigned low = 0;
            bool hex = true;
            for (int i = 2; i < 6 && hex; ++i) {
                const int digit = hexValue(cursor_[i]);
                hex = digit >= 0;
                low = low * 16 + static_cast<unsigned>(digit);
            }
            if (hex && low >= 0xDC00 && low <= 0xDFFF) {
                cursor_ += 6;
                appendUtf8(string_, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                return;
            }
        }
        appendUtf8(string_, replacementCharacter);
    } else if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
        // Code point 0 would cut the text short in every C string it reaches; a lone
        // surrogate is no character at all.
        appendUtf8(string_, replacementCharacter);
    } else {
        appendUtf8(string_, unit);
    }
}

// Exactly four hex digits: the end of text fails as a cut-off string, and a non-hex byte fails as
// an invalid character.
unsigned TJsonLexer::readHexUnit() {
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
        if (atEnd()) {
            failStringCutOff();
        }
        const int digit = hexValue(*cursor_);
        if (digit < 0) {
            failCharacter(cursor_);
        }
        unit = unit * 16 + static_cast<unsigned>(digit);
        ++cursor_;
    }
    return unit;
}

// Only checks the grammar and records whether the number is a plain integer and whether its digits
// fit in 64 bits unsigned; numberValue does the conversion.
void TJsonLexer::readNumber() {
    numberIsPlainInteger_ = true;
    numberFitsUnsigned_ = true;
    std::uint64_t magnitude = 0;
    const char* at = cursor_;
    if (*at == '-') {
        ++at;
    }
    const char* integerStart = at;
    while (at != end_ && isDigit(*at)) {
        const auto digit = static_cast<std::uint64_t>(*at - '0');
        // Worked example: with magnitude 1844674407370955161, the digit 5 passes, since (max-5)/10
        // equals it and the result is max, but 6 overflows. After an overflow, magnitude wraps but
        // is never used.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            numberFitsUnsigned_ = false;
        }
        magnitude = magnitude * 10 + digit;
        ++at;
    }
    numberMagnitude_ = magnitude;
    const bool hasIntegerPart = at != integerStart;
    // "1.e5" and ".5" are accepted; "1." followed by anything but a digit or e, and a lone ".",
    // fail at the point.
    if (at != end_ && *at == '.') {
        const char* point = at;
        numberIsPlainInteger_ = false;
        ++at;
        if (at != end_ && isDigit(*at)) {
            while (at != end_ && isDigit(*at)) {
                ++at;
            }
        } else if (at == end_ || (*at != 'e' && *at != 'E')) {
            failCharacter(point);
        }
    } else if (!hasIntegerPart) {
        failCharacter(tokenStart_);  // a "-" with no digits after it
    }
    if (at != end_ && (*at == 'e' || *at == 'E')) {
        const char* exponentMark = at;
        numberIsPlainInteger_ = false;
        ++at;
        if (at != end_ && (*at == '+' || *at == '-')) {
            ++at;
        }
        if (at == end_ || !isDigit(*at)) {
            failCharacter(exponentMark);
        }
        while (at != end_ && isDigit(*at)) {
            ++at;
        }
    }
    cursor_ = at;
    // A number must be followed by whitespace, a comma, a closing bracket or the end, so "12abc"
    // or "1:" fails at the offending byte.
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

// Any other word, such as an unquoted member name, becomes a word token whose text the reader
// takes from tokenText.
void TJsonLexer::readWord() {
    const char* at = cursor_;
    while (at != end_ && isWordByte(*at)) {
        ++at;
    }
    cursor_ = at;
    const std::string_view word(tokenStart_, static_cast<std::size_t>(cursor_ - tokenStart_));
    if (equalsIgnoringCase(word, "true")) {
        token_ = TJsonToken::literalTrue;
    } else if (equalsIgnoringCase(word, "false")) {
        token_ = TJsonToken::literalFalse;
    } else if (equalsIgnoringCase(word, "null")) {
        token_ = TJsonToken::literalNull;
    } else {
        token_ = TJsonToken::word;
    }
}

// Must be called while the number is still the current token, because it slices tokenStart_ to
// cursor_. Non-negative integers that fit become unsigned, negative ones down to -2^63 become
// signed, and everything else goes through from_chars as a double, e.g. "18446744073709551616".
TJsonValue TJsonLexer::numberValue() const {
    const std::string_view text(tokenStart_, static_cast<std::size_t>(cursor_ - tokenStart_));
    const bool negative = text[0] == '-';
    if (numberIsPlainInteger_ && numberFitsUnsigned_) {
        if (!negative) {
            return TJsonValue::makeUnsigned(numberMagnitude_);
        }
        // This is 2^63, the magnitude of the smallest int64 value.
        constexpr auto signedLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (numberMagnitude_ <= signedLimit) {
            // Unsigned negation wraps: 0 - 5 gives 2^64 - 5, which converts to -5, and a magnitude
            // of 2^63 converts to the smallest int64.
            return TJsonValue::makeSigned(static_cast<std::int64_t>(0 - numberMagnitude_));
        }
    }
    // ".e5" has no digit before its exponent: it reads as "0.e5".
    const std::size_t mantissaStart = negative ? 1 : 0;
    if (text[mantissaStart] == '.' && (text.size() == mantissaStart + 1 || !isDigit(text[mantissaStart + 1]))) {
        return TJsonValue::makeFloat(negative ? -0.0 : 0.0);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports result_out_of_range both for too large and for too near zero; "1e-400"
    // becomes a signed zero here, while "1e400" goes on to fail below.
    if (error == std::errc::result_out_of_range && !exceedsFloatRange(text)) {
        return TJsonValue::makeFloat(negative ? -0.0 : 0.0);  // nearer to zero than any double
    }
    if (error != std::errc{} || end != text.data() + text.size()) {
        failAfterToken("Number is not an integer or real number: " + std::string(text));
    }
    return TJsonValue::makeFloat(value);
}

// Text for error messages: the decoded string for string tokens, fixed names for the end and the
// literals, and otherwise the raw token bytes.
std::string TJsonLexer::tokenText() const {
    switch (token_) {
        case TJsonToken::endOfText:
            return "EOF";
        case TJsonToken::string:
            return std::string(stringText());
        case TJsonToken::literalTrue:
            return "True";
        case TJsonToken::literalFalse:
            return "False";
        case TJsonToken::literalNull:
            return "Null";
        default:
            return std::string(tokenStart_, cursor_);
    }
}

void TJsonLexer::failAfterToken(std::string_view message) const {
    // At the end of text the position is 0; otherwise it is the column just past the current
    // token.
    const std::size_t position = token_ == TJsonToken::endOfText ? 0 : static_cast<std::size_t>(cursor_ - lineStart_);
    throw TAppError("Error at line " + std::to_string(line_) + ", Pos " + std::to_string(position) + ": " +
                    std::string(message));
}

// The position is the offending byte's offset from the start of its line, and that byte is quoted
// in the message; at must point inside the text.
void TJsonLexer::failCharacter(const char* at) const {
    throw TAppError("Invalid character at line " + std::to_string(line_) + ", pos " + std::to_string(at - lineStart_) +
                    ": '" + std::string(1, *at) + "'");
}
