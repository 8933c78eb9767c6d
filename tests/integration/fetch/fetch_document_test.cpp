#include "provider/fetch/fetch_document.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "provider/fetch/http_request.h"
#include "support/raw_tcp_server.h"

// fetchDocument over plain HTTP against a server that plays exact bytes.

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

const std::string fixedLines = "User-Agent: " + std::string(fixedUserAgent) + "\r\nConnection: close\r\n\r\n";

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The body, or "error:" and the message.
std::string fetchOutcome(const std::string& url, const TFetchOptions& options = {}) {
    try {
        return fetchDocument(url, options);
    } catch (const TAppError& error) {
        return std::string("error:") + error.what();
    }
}

struct TRequestCase {
    std::string_view url;      // "{port}" stands for the server's port
    std::string_view request;  // the expected bytes up to the fixed User-Agent and Connection lines
};

constexpr std::array requestCases{
    TRequestCase{"http://127.0.0.1:{port}", "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"},
    TRequestCase{"http://127.0.0.1:{port}/provider.json", "GET /provider.json HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"},
    TRequestCase{"HTTP://127.0.0.1:{port}/a/b?x=1&y=%20#fragment",
                 "GET /a/b?x=1&y=%20 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"},
    TRequestCase{"http://user:secret@127.0.0.1:{port}/3/cert",
                 "GET /3/cert HTTP/1.1\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\nHost: 127.0.0.1:{port}\r\n"},
};

TEST(FetchDocumentRequest, PutsExactlyTheExpectedBytesOnTheWire) {
    for (const auto& [urlPattern, requestPattern] : requestCases) {
        TRawTcpServer server({.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
        const std::string port = std::to_string(server.port());
        const std::string url = replaceAll(std::string(urlPattern), "{port}", port);
        EXPECT_EQ(fetchOutcome(url), "ok") << url;
        ASSERT_EQ(server.servedConnections(), 1u) << url;
        EXPECT_EQ(server.requests().at(0), replaceAll(std::string(requestPattern), "{port}", port) + fixedLines) << url;
    }
}

const std::string longStatusWord(100000, '7');
const std::string longStatusLine = "HTTP/1.1 " + longStatusWord + " OK\r\n\r\n";
const std::string longStatusMessage = "error:Invalid response status code: " + longStatusWord.substr(0, 200) + "…";

struct TResponseCase {
    std::string_view name;
    std::vector<std::string_view> pieces;  // each in a write of its own
    std::string_view outcome;              // the body, or "error:" and the message; "{peer}" is host:port
};

const std::array responseCases{
    TResponseCase{"CR and LF of one line end in separate writes",
                  {"HTTP/1.1 200 OK\r", "\nContent-Length: 4\r", "\n\r", "\nbody"},
                  "body"},
    TResponseCase{"chunked in mixed case with extensions",
                  {"HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\n", "4;a=b\r\nwiki\r\n", "5 ; x\r\npedia\r\n",
                   "0\r\n\r\n"},
                  "wikipedia"},
    TResponseCase{"length 0", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, ""},
    TResponseCase{"body until close", {"HTTP/1.0 200 OK\r\n\r\n", "part one, ", "part two"}, "part one, part two"},
    TResponseCase{"bytes that are not UTF-8",
                  {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "\xef\xbb\xbf\xff\0"sv},
                  "\xef\xbb\xbf\xff\0"sv},
    TResponseCase{"an HTML page is a body like any other",
                  {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html></html>"},
                  "<html></html>"},
    TResponseCase{"close before any byte", {}, "error:Connection to {peer} closed before the response was complete."},
    TResponseCase{"close inside the headers",
                  {"HTTP/1.1 200 OK\r\nContent-Le"},
                  "error:Connection to {peer} closed before the response was complete."},
    TResponseCase{"close inside a counted body",
                  {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "-----BEGIN CERTIFICATE-----\nMIIB"},
                  "error:Connection to {peer} closed before the response was complete."},
    TResponseCase{"close inside the chunked framing",
                  {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "4\r\nwiki\r\n"},
                  "error:Connection to {peer} closed before the response was complete."},
    TResponseCase{"a length of 2^63",
                  {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", "abc"},
                  "error:Connection to {peer} closed before the response was complete."},
    TResponseCase{"a length far beyond 64 bits before a small one",
                  {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\nContent-Length: 4\r\n\r\n", "abcd"},
                  "error:Connection to {peer} closed before the response was complete."},
    TResponseCase{"status code 0", {"HTTP/1.1 0 OK\r\n\r\n"}, "error:Unexpected response status code: 0"},
    TResponseCase{"a status code word of 100 kB", {longStatusLine}, longStatusMessage},
    TResponseCase{
        "bad protocol word", {"SPDY/3 200 OK\r\n\r\n"}, "error:Invalid protocol version in response: \"SPDY/3\""},
    TResponseCase{"bad status code word", {"HTTP/1.1 OK 200\r\n\r\n"}, "error:Invalid response status code: OK"},
    TResponseCase{"chunk too big",
                  {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "2000000000000000\r\n"},
                  "error:Chunk too big: Got 2305843009213693952, maximum allowed size: 1152921504606846975"},
    TResponseCase{"chunk line end missing",
                  {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "4\r\nwikiXY0\r\n\r\n"},
                  "error:Chunk line end missing"},
};

TEST(FetchDocumentResponse, FramesTheBodyOrFailsWithTheMessage) {
    for (const auto& [name, pieces, outcomePattern] : responseCases) {
        TRawTcpServer server({.pieces = {pieces.begin(), pieces.end()}, .pause = 30ms});
        const std::string peer = "127.0.0.1:" + std::to_string(server.port());
        EXPECT_EQ(fetchOutcome(server.url("/doc")), replaceAll(std::string(outcomePattern), "{peer}", peer)) << name;
    }
}

// Refused answers fail on their status line and headers: the server below never sends the
// body it announces and keeps the connection open, so any attempt to read it would time out.
TEST(FetchDocumentResponse, RefusesEveryStatusButOkWithoutReadingTheBody) {
    constexpr std::array<std::pair<std::string_view, int>, 3> answers{{
        {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 9\r\n\r\n", 302},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", 404},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n", 401},
    }};
    for (const auto& [head, status] : answers) {
        TRawTcpServer server({.pieces = {std::string(head)}, .holdOpen = true});
        TFetchOptions options;
        options.ioTimeout = 2s;
        EXPECT_EQ(fetchOutcome(server.url(), options),
                  "error:Unexpected response status code: " + std::to_string(status))
            << head;
        EXPECT_EQ(server.requests().size(), 1u) << "no second request may follow " << head;
    }
}

TEST(FetchDocumentScheme, RefusesAnythingButHttpAndHttps) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> cases{{
        {"file:///etc/passwd", "Invalid protocol : \"file\""},
        {"velmor.net/provider.json", "Invalid protocol : \"\""},
        {"FTP://velmor.net/", "Invalid protocol : \"FTP\""},
        {"httpx://velmor.net/", "Invalid protocol : \"httpx\""},
    }};
    for (const auto& [url, message] : cases) {
        EXPECT_EQ(fetchOutcome(std::string(url)), "error:" + std::string(message)) << url;
    }
    const std::string longScheme(1 << 20, 's');
    EXPECT_EQ(fetchOutcome(longScheme + "://velmor.net/"),
              "error:Invalid protocol : \"" + longScheme.substr(0, 200) + "…\"");
}

}  // namespace
