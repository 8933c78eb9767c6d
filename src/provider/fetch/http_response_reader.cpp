/*
 * Parses one HTTP/1.1 response as a state machine that feed drives through whatever pieces arrive.
 * The status line and header lines gather into one header block, and each line takeLine finishes
 * is handled in place, the empty one handing over to startBody. startBody picks chunked, counted
 * or close-framed reading from the header lines. Counted and close-framed bytes go straight into
 * the body, chunked framing is walked by feedChunked, and finishAtClose decides what a close means
 * in the state reached.
 */
#include "provider/fetch/http_response_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "provider/fetch/body_buffer.h"

namespace {

// ASCII letters only, so header names compare alike in every locale; other bytes pass unchanged.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower;
}

std::string upperCase(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return upper;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trimmed(std::string_view text) {
    text = skipBlanks(text);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The next word of a status line: up to the next space, or up to the next tab when no space follows.
std::string_view nextWord(std::string_view text, std::string_view& rest) {
    // "HTTP/1.1 200 OK" gives "HTTP/1.1" and leaves " 200 OK" in `rest`, blank included for
    // skipBlanks to remove; with no blank the whole text is the word and `rest` is empty.
    auto end = text.find(' ');
    if (end == std::string_view::npos) end = text.find('\t');
    rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
    return text.substr(0, end);
}

// A whole decimal integer with an optional sign, or nothing.
std::optional<int> statusInteger(std::string_view text) {
    // from_chars reads a '-' but not a '+', so one '+' is removed first: "+200" gives 200, while
    // "+-5" is refused rather than read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, trailing bytes as in "200x" and values beyond int, which from_chars reports as
    // an error, give nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A whole decimal integer with an optional sign, or nothing. One beyond the 64-bit range is
// still an integer and stands as the largest (or smallest) value: a length no connection can
// deliver.
std::optional<std::int64_t> lengthInteger(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Once past 2^63 - 1 the value sticks at 2^63, and value * 10 + 9 fits in 64 bits until
        // then: "9223372036854775808" and longer digit runs end there.
        value = value > largest / 10 ? largest + 1 : std::min(value * 10 + digit, largest + 1);
    }
    // Positive values saturate at 2^63 - 1; -2^63 is exactly the smallest int64, and larger
    // negatives stay there too.
    if (!negative) return static_cast<std::int64_t>(std::min(value, largest));
    return value > largest ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of a header line when its name, letter case ignored, is `name`.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
    const std::string_view text = trimmed(line);
    // `name` must be lower case; leading blanks are allowed, but the colon must follow the name at
    // once, so "Content-Length : 5" does not match.
    if (text.size() < name.size() + 1 || lowerCase(text.substr(0, name.size())) != name || text[name.size()] != ':') {
        return std::nullopt;
    }
    return trimmed(text.substr(name.size() + 1));
}

}  // namespace

THttpResponseReader::THttpResponseReader(std::string connectionName) : connectionName_(std::move(connectionName)) {}

bool THttpResponseReader::takeLine(std::string_view& bytes) {
    while (!bytes.empty()) {
        const auto lf = bytes.find('\n');
        // Up to and including the next LF, or the whole rest when none came; the limit counts the
        // whole block, status line included, before anything is appended.
        const std::size_t size = lf == std::string_view::npos ? bytes.size() : lf + 1;
        if (headerBlock_.size() + size > maximumHeaderBlockSize) {
            throw TAppError(formatText(tr("The response headers from {1} are too large."), connectionName_));
        }
        headerBlock_.append(bytes.substr(0, size));
        bytes.remove_prefix(size);
        // A CR that ended the previous read still pairs with this LF: both are in the block now.
        if (lf != std::string_view::npos && headerBlock_.size() - lineStart_ >= 2 &&
            headerBlock_[headerBlock_.size() - 2] == '\r') {
            return true;
        }
    }
    return false;
}

std::string_view THttpResponseReader::lastLine() const {
    return std::string_view(headerBlock_).substr(lineStart_, headerBlock_.size() - 2 - lineStart_);
}

template <typename TVisit>
void THttpResponseReader::visitHeaderLines(TVisit visit) const {
    const std::string_view block(headerBlock_);
    // Every line in the block ends with CR LF, and no line holds a CR LF of its own.
    for (std::size_t start = headerStart_; start < block.size();) {
        const std::size_t end = block.find("\r\n", start);
        if (end == std::string_view::npos || end == start) return;  // the empty line ends the headers
        visit(block.substr(start, end - start));
        start = end + 2;
    }
}

std::vector<std::string> THttpResponseReader::headerLines() const {
    std::vector<std::string> lines;
    visitHeaderLines([&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

void THttpResponseReader::feed(std::string_view bytes) {
    // Each turn handles one state; the loop lets a single read carry the end of the headers and
    // the start of the body.
    while (!bytes.empty()) {
        switch (state_) {
            case TState::statusLine:
                if (!takeLine(bytes)) return;
                readStatusLine(lastLine());
                lineStart_ = headerStart_ = headerBlock_.size();
                state_ = TState::headerLines;
                break;
            case TState::headerLines:
                if (!takeLine(bytes)) return;
                // startBody sets the body state, and any bytes left from this read go to it on the
                // next turn.
                if (lastLine().empty()) startBody();
                lineStart_ = headerBlock_.size();
                break;
            case TState::countedBody: {
                // min bounds the 64-bit count by this read, so the cast cannot drop bits; bytes
                // after a counted body reach the complete state and are ignored.
                const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
                appendToBody(body_, bytes.substr(0, size));
                bytes.remove_prefix(size);
                remaining_ -= size;
                if (remaining_ == 0) state_ = TState::complete;
                break;
            }
            case TState::bodyUntilClose:
                appendToBody(body_, bytes);
                return;
            case TState::complete:
                return;
            // Every chunked state goes to feedChunked, which takes one step and leaves the rest of
            // `bytes` to this loop.
            default:
                feedChunked(bytes);
                break;
        }
    }
}

void THttpResponseReader::finishAtClose(TConnectionEnd end) {
    // A complete body passes whatever `end` says, so a close after the last byte raises nothing.
    if (state_ == TState::bodyUntilClose && end == TConnectionEnd::orderly) state_ = TState::complete;
    if (state_ != TState::complete) {
        throw TAppError(formatText(tr("Connection to {1} closed before the response was complete."), connectionName_));
    }
}

void THttpResponseReader::readStatusLine(std::string_view line) {
    std::string_view rest;
    const std::string_view protocol = nextWord(skipBlanks(line), rest);
    // Only the first five bytes are compared, letter case ignored: "http/1.0" and "HTTP/2" pass,
    // "HTTP" alone does not.
    if (!upperCase(protocol.substr(0, 5)).starts_with("HTTP/")) {
        throw TAppError(
            formatText(tr("Invalid protocol version in response: \"{1}\""), upperCase(quotedText(protocol))));
    }
    const std::string_view code = nextWord(skipBlanks(rest), rest);
    const std::optional<int> status = statusInteger(code);
    if (!status) throw TAppError(formatText(tr("Invalid response status code: {1}"), quotedText(code)));
    statusCode_ = *status;
}

void THttpResponseReader::startBody() {
    // Checked before any body byte is taken: the body of a refused answer is never read.
    if (statusCode_ != 200)
        throw TAppError(formatText(tr("Unexpected response status code: {1}"), std::to_string(statusCode_)));

    bool encodingSeen = false;
    bool chunked = false;
    std::optional<std::int64_t> length;
    visitHeaderLines([&](std::string_view line) {
        // A value counts as chunked only when it is exactly "chunked" in any letter case; with
        // "gzip, chunked" the body falls back to Content-Length or the close.
        if (const auto encoding = headerValue(line, "transfer-encoding"); encoding && !encodingSeen) {
            encodingSeen = true;  // only the first Transfer-Encoding line counts
            chunked = lowerCase(*encoding) == "chunked";
        }
        if (const auto value = headerValue(line, "content-length"); value && !length) {
            length = lengthInteger(*value);  // the first line whose value is an integer counts
        }
    });
    // Chunked wins over any Content-Length; a negative length or none frames the body by the
    // close, and length 0 completes at once.
    if (chunked) {
        state_ = TState::chunkSize;
    } else if (length && *length >= 0) {
        remaining_ = static_cast<std::uint64_t>(*length);
        state_ = remaining_ == 0 ? TState::complete : TState::countedBody;
    } else {
        state_ = TState::bodyUntilClose;
    }
}

// Handles one step of chunked framing per call; each chunk state takes at least one byte, or all
// of `bytes` while waiting for a line end, so feed's loop always advances.
void THttpResponseReader::feedChunked(std::string_view& bytes) {
    switch (state_) {
        case TState::chunkSize: {
            const char c = bytes.front();
            // Checked before each byte against the digits so far: (2^60 - 1) * 16 + 15 is 2^64 -
            // 1, so the size cannot wrap before the byte after it raises the error.
            if (chunkSize_ > maximumChunkSize) {
                throw TAppError(formatText(tr("Chunk too big: Got {1}, maximum allowed size: {2}"),
                                           std::to_string(chunkSize_), std::to_string(maximumChunkSize)));
            }
            bytes.remove_prefix(1);
            if (const int digit = hexDigitValue(c); digit >= 0) {
                chunkSize_ = chunkSize_ * 16 + static_cast<std::uint64_t>(digit);
                return;
            }
            // A size line with no digits at all, such as a bare CR LF, leaves the size 0 and so
            // ends the body.
            if (c != '\n') {
                state_ = TState::chunkSizeLineRest;  // extensions and the CR are skipped
                return;
            }
            break;
        }
        case TState::chunkSizeLineRest: {
            const auto lf = bytes.find('\n');
            if (lf == std::string_view::npos) {
                bytes = {};
                return;
            }
            bytes.remove_prefix(lf + 1);
            break;
        }
        case TState::chunkData: {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
            appendToBody(body_, bytes.substr(0, size));
            bytes.remove_prefix(size);
            remaining_ -= size;
            if (remaining_ == 0) state_ = TState::chunkDataCr;
            return;
        }
        case TState::chunkDataCr:
        case TState::chunkDataLf: {
            // The CR and the LF after a chunk's data are checked one per call, as they may arrive
            // in separate reads.
            const char expected = state_ == TState::chunkDataCr ? '\r' : '\n';
            if (bytes.front() != expected) throw TAppError(tr("Chunk line end missing"));
            bytes.remove_prefix(1);
            if (state_ == TState::chunkDataCr) {
                state_ = TState::chunkDataLf;
            } else {
                state_ = TState::chunkSize;
                chunkSize_ = 0;
            }
            return;
        }
        default:
            return;
    }
    // The size line is complete.
    if (chunkSize_ == 0) {
        state_ = TState::complete;  // trailers and the final CR LF are not read
    } else {
        // "5\r\nhello\r\n0\r\n\r\n" runs: size 5, data "hello", CR, LF, size 0, complete; the last
        // CR LF is left to feed, which ignores it.
        remaining_ = chunkSize_;
        state_ = TState::chunkData;
    }
}
