#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a connection ended. Over TLS only the peer's close-notify proves that the data is
// complete: a connection that simply stops can be cut short by anyone on the path.
enum class TConnectionEnd { orderly, unconfirmed };

// Reads one HTTP/1.1 response from the bytes of a connection, in whatever pieces they arrive.
//
// It takes the status line and the header lines (each ending at CR LF only; a lone LF belongs to
// the line), refuses every status but 200 before touching the body, then collects the body as
// the header lines frame it: chunked, counted by Content-Length, or up to the close of the
// connection. It never touches a socket, so any byte source can drive it. Every fault raises
// TAppError with the message the user sees.
class THttpResponseReader {
public:
    // `connectionName` (host, ":" and port) goes into the messages about an early close and
    // about a header block that is too large.
    explicit THttpResponseReader(std::string connectionName);

    // Takes the next bytes that arrived. Bytes after the end of the body are ignored.
    void feed(std::string_view bytes);
    // The peer closed the connection: an orderly end completes a body framed by the close;
    // every other unfinished state raises
    // "Connection to %s closed before the response was complete.".
    void finishAtClose(TConnectionEnd end = TConnectionEnd::orderly);

    // True once the body is whole; the connection needs no further reading.
    bool complete() const { return state_ == TState::complete; }
    int statusCode() const { return statusCode_; }
    // The header lines as received, without their CR LF. Made anew on each call.
    std::vector<std::string> headerLines() const;
    const std::string& body() const { return body_; }
    std::string takeBody() { return std::move(body_); }

    static constexpr std::uint64_t maximumChunkSize = 1152921504606846975;  // 2^60 - 1
    // The status line and the header lines with their CR LF, up to and including the empty
    // line, may take this many bytes; more raises "The response headers from %s are too large.".
    static constexpr std::size_t maximumHeaderBlockSize = 1024 * 1024;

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

    // Moves bytes of `bytes` into the header block up to the end of a line; true once a line
    // ended with CR LF.
    bool takeLine(std::string_view& bytes);
    // The line just completed, without its CR LF.
    std::string_view lastLine() const;
    // Calls `visit` with each header line, without its CR LF, in arrival order.
    template <typename TVisit>
    void visitHeaderLines(TVisit visit) const;
    void readStatusLine(std::string_view line);
    void startBody();
    void feedChunked(std::string_view& bytes);

    std::string connectionName_;
    TState state_ = TState::statusLine;
    // The status line and the header lines as received, each with its CR LF, in one string: a
    // block of many short lines costs no more than its bytes.
    std::string headerBlock_;
    std::size_t lineStart_ = 0;    // where the line being collected begins in headerBlock_
    std::size_t headerStart_ = 0;  // where the first header line begins, after the status line
    int statusCode_ = 0;
    std::string body_;
    std::uint64_t remaining_ = 0;  // bytes still to come of a counted body or of the current chunk
    std::uint64_t chunkSize_ = 0;
};
