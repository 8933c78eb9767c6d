#include <array>
#include <string>

#include "core/app_error.h"
#include "provider/json/json_lexer.h"

namespace {

// Bytes that end the fast run through a string: either quote, a backslash, a line break or NUL.
constexpr std::array<bool, 256> stringStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char byte : {'"', '\'', '\\', '\r', '\n', '\0'}) {
        stops[byte] = true;
    }
    return stops;
}();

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
    throw TAppError("string exceeds end of line " + std::to_string(stringFirstLine_));
}

void TJsonLexer::readString() {
    const char quote = *cursor_;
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
            at = run = cursor_;
            continue;
        }
        if (byte == '\r' || byte == '\n') {
            lineBreakAt(at);
        }
        ++at;  // the other kind of quote, or a raw line break: part of the string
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
