/*
 * Implements the token reading of TJsonLexer. next() skips blanks while keeping line_ and
 * lineStart_ current, then dispatches on the first byte to punctuation, string, number or word
 * reading. Each token leaves tokenStart_ and cursor_ around its source bytes and its kind in
 * token_. The two failure methods compute their reported positions from those members and from
 * lineStart_.
 */
#include "provider/json/json_lexer.h"

#include <string>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"

namespace {

// A word starts with an ASCII letter or underscore and may continue with digits, so "null2" is one
// word token and not a literal.
bool isWordStart(char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_'; }

bool isWordByte(char byte) { return isWordStart(byte) || isAsciiDigit(byte); }

// Only ASCII A-Z is folded, and lowerCase must already be lower case: "NuLL" matches "null", but
// "NULL" never matches "Null".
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

}  // namespace

TJsonLexer::TJsonLexer(std::string_view text)
    : begin_(text.data()), cursor_(text.data()), end_(text.data() + text.size()), lineStart_(text.data()) {}

// For "\r\n" the CR counts the line and the LF only moves lineStart_ past itself. The at != begin_
// test keeps a leading LF from reading before the text.
void TJsonLexer::lineBreakAt(const char* at) {
    // CR LF is one line end: the LF only moves the start of the line past itself.
    if (!(*at == '\n' && at != begin_ && at[-1] == '\r')) {
        ++line_;
    }
    lineStart_ = at + 1;
}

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

// Any byte up to a space goes to skipWhitespace, which stops at a NUL (then taken as the end) or
// at another control byte, which reaches the default branch and fails.
TJsonToken TJsonLexer::next() {
    // Most tokens follow one space, after a comma or a colon: that needs no call.
    if (cursor_ != end_ && *cursor_ == ' ') {
        ++cursor_;
    }
    if (cursor_ != end_ && static_cast<unsigned char>(*cursor_) <= ' ') {
        skipWhitespace();
    }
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
        // Single quotes open a string as well; readString ends it only at the same quote byte.
        case '"':
        case '\'':
            readString();
            return token_ = TJsonToken::string;
        default:
            break;
    }
    // A leading "." is let through here; readNumber rejects a lone ".".
    if (isAsciiDigit(*cursor_) || *cursor_ == '-' || *cursor_ == '.') {
        readNumber();
        return token_ = TJsonToken::number;
    }
    if (isWordStart(*cursor_)) {
        readWord();
        return token_;
    }
    // failCharacter never returns, so no token is returned on this path.
    failCharacter(cursor_);
}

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

// A word or punctuation token is quoted from its raw source bytes; only strings are shown decoded.
std::string TJsonLexer::tokenText() const {
    switch (token_) {
        case TJsonToken::endOfText:
            return "EOF";
        case TJsonToken::string:
            return quotedText(stringText());
        case TJsonToken::literalTrue:
            return "True";
        case TJsonToken::literalFalse:
            return "False";
        case TJsonToken::literalNull:
            return "Null";
        default:
            return quotedText(std::string_view(tokenStart_, static_cast<std::size_t>(cursor_ - tokenStart_)));
    }
}

// Because the position runs to cursor_, a token "xyz" starting at byte 4 of its line reports Pos
// 7.
void TJsonLexer::failAfterToken(std::string_view message) const {
    const std::size_t position = token_ == TJsonToken::endOfText ? 0 : static_cast<std::size_t>(cursor_ - lineStart_);
    throw TAppError(
        formatText(tr("Error at line {1}, Pos {2}: {3}"), std::to_string(line_), std::to_string(position), message));
}

// The position is the zero-based byte offset on the line, so the first byte of a line reports pos
// 0.
void TJsonLexer::failCharacter(const char* at) const {
    throw TAppError(formatText(tr("Invalid character at line {1}, pos {2}: '{3}'"), std::to_string(line_),
                               std::to_string(at - lineStart_), std::string(1, *at)));
}
