#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "provider/json/json_document.h"

inline bool isAsciiDigit(char byte) { return byte >= '0' && byte <= '9'; }

// The value of a number token, in the form it will be stored.
struct TJsonNumber {
    enum class TKind : unsigned char { unsignedInteger, negativeInteger, float_ };
    TKind kind;
    union {
        std::uint64_t unsignedValue;
        std::int64_t negativeValue;
        double floatValue;
    };
};

enum class TJsonToken : unsigned char {
    endOfText,
    beginObject,
    endObject,
    beginArray,
    endArray,
    comma,
    colon,
    string,
    number,
    word,
    literalTrue,
    literalFalse,
    literalNull,
};

// Splits a JSON text into tokens in one pass, keeping the line and position that the
// messages report. A NUL byte counts as the end of the text. Character errors (a byte
// that cannot start or continue a token, a string cut off by the end) are raised here;
// grammar errors are raised by the reader through failAfterToken.
class TJsonLexer {
public:
    explicit TJsonLexer(std::string_view text);

    // Skips whitespace and reads the next token.
    TJsonToken next();
    // Reads the next token when it is that punctuation byte behind at most one space, the
    // usual layout, without the general reading of next(); otherwise reads nothing and
    // returns false, and next() reads the token.
    bool nextIs(char punctuation, TJsonToken token) {
        const char* at = cursor_;
        if (at != end_ && *at == ' ') {
            ++at;
        }
        if (at == end_ || *at != punctuation) {
            return false;
        }
        tokenStart_ = at;
        cursor_ = at + 1;
        token_ = token;
        return true;
    }
    TJsonToken token() const { return token_; }

    // The decoded contents of the last string token. Without escapes it is a view of the text
    // itself; with escapes it lives in the lexer and is overwritten by the next escaped string.
    std::string_view stringText() const { return stringEscaped_ ? std::string_view(string_) : stringView_; }
    bool stringDecoded() const { return stringEscaped_; }
    // The bytes of the last token as they stand in the text.
    std::string_view tokenSource() const {
        return std::string_view(tokenStart_, static_cast<std::size_t>(cursor_ - tokenStart_));
    }

    // The value of the last number token; raises the reader's message when it has none.
    TJsonNumber numberValue() const;

    // The token as messages quote it: strings decoded, literals capitalised, "EOF" at the end,
    // and a long token cut to the length a message quotes.
    std::string tokenText() const;

    // Raises "Error at line %d, Pos %d: " + message with the position just after the last
    // token (Pos 0 when that token is the end of the text).
    [[noreturn]] void failAfterToken(std::string_view message) const;

private:
    bool atEnd() const { return cursor_ == end_ || *cursor_ == '\0'; }
    void lineBreakAt(const char* at);
    void skipWhitespace();
    void readString();
    void readEscape();
    void readUnicodeEscape();
    unsigned readHexUnit();
    [[noreturn]] void failStringCutOff() const;
    void readNumber();
    void readWord();
    [[noreturn]] void failCharacter(const char* at) const;

    const char* begin_;
    const char* cursor_;
    const char* end_;
    std::size_t line_ = 1;
    const char* lineStart_;

    TJsonToken token_ = TJsonToken::endOfText;
    const char* tokenStart_ = nullptr;
    // A string without escapes is a view of the text; one with escapes is decoded into string_.
    bool stringEscaped_ = false;
    std::string_view stringView_;
    std::string string_;
    std::size_t stringFirstLine_ = 0;
    // Set by readNumber: digits only (with an optional "-"), and their value while it fits.
    bool numberIsPlainInteger_ = false;
    bool numberFitsUnsigned_ = false;
    std::uint64_t numberMagnitude_ = 0;
};
