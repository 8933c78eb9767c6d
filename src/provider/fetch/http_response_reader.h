#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads one HTTP/1.1 response from the bytes of a connection, in whatever pieces they arrive.
//
// It takes the status line and the header lines (each ending at CR LF only; a lone LF belongs to
// the line), refuses every status but 200 before touching the body, then collects the body as
// the header lines frame it: chunked, counted by Content-Length, or up to the close of the
// connection. It never touches a socket, so any byte source can drive it. Every fault raises
// TAppError with the message the user sees.
class THttpResponseReader {
public:
    // `connectionName` (host, ":" and port) goes into the message about an early close.
    explicit THttpResponseReader(std::string connectionName);

    // Takes the next bytes that arrived. Bytes after the end of the body are ignored.
    void feed(std::string_view bytes);
    // The peer closed the connection: ends a body framed by the close, and raises
    // "Connection to %s closed before the response was complete." for any other unfinished state.
    void finishAtClose();

    // True once the body is whole; the connection needs no further reading.
    bool complete() const { return state_ == TState::complete; }
    int statusCode() const { return statusCode_; }
    const std::vector<std::string>& headerLines() const { return headerLines_; }
    const std::string& body() const { return body_; }
    std::string takeBody() { return std::move(body_); }

    static constexpr std::uint64_t maximumChunkSize = 1152921504606846975;  // 2^60 - 1

private:
    enum class TState {
        statusLine,
        headerLines,
        countedBody,
        bodyUntilClose,
        chunkSize,
        chunkSizeLineRest,
        chunkData,
        chunkDataCr,
        chunkDataLf,
        complete
    };

    // Consumes bytes of `bytes` up to a complete CR LF line; true with the line in `line_` then.
    bool takeLine(std::string_view& bytes);
    void readStatusLine(std::string_view line);
    void readHeaderLine(const std::string& line);
    void startBody();
    void feedChunked(std::string_view& bytes);

    std::string connectionName_;
    TState state_ = TState::statusLine;
    std::string line_;  // the line being collected, with its CR LF once complete
    int statusCode_ = 0;
    std::vector<std::string> headerLines_;
    std::string body_;
    std::uint64_t remaining_ = 0;  // bytes still to come of a counted body or of the current chunk
    std::uint64_t chunkSize_ = 0;
};
