#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "provider/json/json_lexer.h"

namespace {

constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t highs = 0x8080808080808080;

// For each of eight bytes (in memory order, lowest first), the high bit is set in the result
// when the byte may end the run through a string: the quote that opened it, a backslash, or
// a byte below 0x20 (a line break, NUL, or another control byte that turns out to be part
// of the string). Borrows only run upwards from a byte that matches, so the lowest set bit
// always marks the first such byte.
std::uint64_t stringStopBits(std::uint64_t bytes, std::uint64_t quotes) {
    const auto zeroBytes = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
    const std::uint64_t control = (bytes - 0x20 * ones) & ~bytes & highs;
    return control | zeroBytes(bytes ^ quotes) | zeroBytes(bytes ^ ('\\' * ones));
}

bool isStringStop(char byte, char quote) {
    return byte == quote || byte == '\\' || static_cast<unsigned char>(byte) < 0x20;
}

int hexValue(char byte) {
    if (isAsciiDigit(byte)) {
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

}  // namespace

void TJsonLexer::failStringCutOff() const {
    throw TAppError(formatText(tr("string exceeds end of line {1}"), std::to_string(stringFirstLine_)));
}

void TJsonLexer::readString() {
    const char quote = *cursor_;
    const std::uint64_t quotes = static_cast<unsigned char>(quote) * ones;
    stringFirstLine_ = line_;
    const char* at = cursor_ + 1;
    const char* run = at;
    stringEscaped_ = false;
    for (;;) {
        // Eight bytes at a time while the text has that many; the words may reach past the
        // string's end, but never past the text's.
        while (end_ - at >= 8) {
            std::uint64_t bytes;
            std::memcpy(&bytes, at, 8);
            if (const std::uint64_t stops = stringStopBits(bytes, quotes)) {
                at += std::countr_zero(stops) / 8;
                break;
            }
            at += 8;
        }
        while (at != end_ && !isStringStop(*at, quote)) {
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
            at = run = cursor_;
            continue;
        }
        if (byte == '\r' || byte == '\n') {
            lineBreakAt(at);
        }
        ++at;  // a raw line break or another control byte: part of the string
    }
}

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
