#include "provider/fetch/http_response_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace {

constexpr std::string_view peer = "example.test:443";
const std::string closedEarly = "Connection to example.test:443 closed before the response was complete.";

// Feeds the pieces as a connection would deliver them, then reports a close if the reader
// still wants data. Returns the body, or the message of the error raised.
std::string readResponse(const std::vector<std::string_view>& pieces) {
    try {
        THttpResponseReader reader{std::string(peer)};
        for (const std::string_view piece : pieces) {
            if (reader.complete()) break;
            reader.feed(piece);
        }
        if (!reader.complete()) reader.finishAtClose();
        return "body:" + reader.takeBody();
    } catch (const TAppError& error) {
        return std::string("error:") + error.what();
    }
}

// The same bytes whole, one byte per read, and cut at random points (fixed seed).
std::vector<std::vector<std::string_view>> deliveries(std::string_view bytes) {
    std::vector<std::vector<std::string_view>> all;
    all.push_back({bytes});
    std::vector<std::string_view> singleBytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) singleBytes.push_back(bytes.substr(i, 1));
    all.push_back(singleBytes);
    std::mt19937 random(20240611);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string_view> pieces;
        std::size_t position = 0;
        while (position < bytes.size()) {
            const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 9)(random);
            pieces.push_back(bytes.substr(position, size));
            position += size;
        }
        all.push_back(pieces);
    }
    return all;
}

struct TResponseCase {
    std::string_view name;
    std::string_view bytes;
    std::string_view outcome;  // "body:..." or "error:..."
};

using namespace std::string_view_literals;

constexpr std::array bodyCases{
    TResponseCase{"counted body stops at its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA",
                  "body:hello"},
    TResponseCase{"empty counted body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nignored", "body:"},
    TResponseCase{"length header in any letter case, padded", "HTTP/1.1 200 OK\r\n  cOnTeNt-LeNgTh:\t 3 \r\n\r\nabcd",
                  "body:abc"},
    TResponseCase{"first integer length counts",
                  "HTTP/1.1 200 OK\r\nContent-Length: abc\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcdef",
                  "body:abc"},
    TResponseCase{"negative length reads until close", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nall of it",
                  "body:all of it"},
    TResponseCase{"no framing reads until close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall\r\nof it",
                  "body:all\r\nof it"},
    TResponseCase{"no body at all", "HTTP/1.0 200 OK\r\n\r\n", "body:"},
    TResponseCase{"chunked in mixed case with extensions",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: ChUnKeD\r\n\r\n5;name=value\r\nhello\r\n6 ; x\r\n world\r\n"
                  "a\r\n0123456789\r\nA\r\nABCDEFGHIJ\r\n0\r\nTrailer: x\r\n\r\n",
                  "body:hello world0123456789ABCDEFGHIJ"},
    TResponseCase{"chunked wins over a length",
                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "3\r\nabc\r\n0\r\n",
                  "body:abc"},
    TResponseCase{
        "only the first transfer coding line counts",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n"
        "3\r\nabc",
        "body:3\r"},
    TResponseCase{"a chunk size line may end in a bare LF",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "2\nok\r\n0\n",
                  "body:ok"},
    TResponseCase{"the final chunk ends the body without trailers",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "0\r\n",
                  "body:"},
    // A lone LF belongs to the line: the Content-Length below is part of the X line.
    TResponseCase{"a lone LF does not end a header line", "HTTP/1.1 200 OK\r\nX: a\nContent-Length: 2\r\n\r\nokzz",
                  "body:okzz"},
    TResponseCase{"status line with leading blanks and tabs", " \tHTTP/1.1\t200\tFine\r\nContent-Length: 2\r\n\r\nok",
                  "body:ok"},
    TResponseCase{"protocol word in any letter case", "http/1.0 200 ok\r\nContent-Length: 2\r\n\r\nok", "body:ok"},
    TResponseCase{"status code with a plus sign", "HTTP/1.1 +200 OK\r\nContent-Length: 2\r\n\r\nok", "body:ok"},
    TResponseCase{"a negative length beyond 64 bits reads until close",
                  "HTTP/1.1 200 OK\r\nContent-Length: -99999999999999999999\r\nContent-Length: 2\r\n\r\nall of it",
                  "body:all of it"},
    TResponseCase{"bytes that are not UTF-8 come back unchanged",
                  "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n\xff\xfe\0\x80\xc3\x28"sv,
                  "body:\xff\xfe\0\x80\xc3\x28"sv},
};

constexpr std::array errorCases{
    TResponseCase{"bad protocol word", "HTTX/1.1 200 OK\r\n\r\n",
                  "error:Invalid protocol version in response: \"HTTX/1.1\""},
    TResponseCase{"protocol word reported in upper case", "ftp/1.0 200\r\n\r\n",
                  "error:Invalid protocol version in response: \"FTP/1.0\""},
    TResponseCase{"empty status line", "\r\n\r\n", "error:Invalid protocol version in response: \"\""},
    TResponseCase{"bad status code word", "HTTP/1.1 2OO OK\r\n\r\n", "error:Invalid response status code: 2OO"},
    TResponseCase{"status code that does not fit", "HTTP/1.1 99999999999 OK\r\n\r\n",
                  "error:Invalid response status code: 99999999999"},
    TResponseCase{"missing status code", "HTTP/1.1\r\n\r\n", "error:Invalid response status code: "},
    TResponseCase{"redirect", "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\n\r\n",
                  "error:Unexpected response status code: 302"},
    // The body of a refused answer is never read, so its broken framing does not matter.
    TResponseCase{"not found", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\nzz",
                  "error:Unexpected response status code: 404"},
    TResponseCase{"status code zero", "HTTP/1.1 0 Nothing\r\n\r\n", "error:Unexpected response status code: 0"},
    TResponseCase{"negative status code", "HTTP/1.1 -1 Less\r\n\r\n", "error:Unexpected response status code: -1"},
    TResponseCase{"chunk size just over the limit",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "1000000000000000\r\n",
                  "error:Chunk too big: Got 1152921504606846976, maximum allowed size: 1152921504606846975"},
    TResponseCase{"chunk size far over the limit",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "FFFFFFFFFFFFFFFFFFFFFF\r\n",
                  "error:Chunk too big: Got 18446744073709551615, maximum allowed size: 1152921504606846975"},
    TResponseCase{"chunk data followed by another byte",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nhelloX\r\n0\r\n",
                  "error:Chunk line end missing"},
    TResponseCase{"chunk data followed by CR and another byte",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nhello\rX\n0\r\n",
                  "error:Chunk line end missing"},
};

// Every place where a close leaves the response unfinished.
constexpr std::array earlyCloseCases{
    TResponseCase{"before any byte", "", ""},
    TResponseCase{"inside the status line", "HTTP/1.1 200", ""},
    TResponseCase{"between CR and LF", "HTTP/1.1 200 OK\r", ""},
    TResponseCase{"inside the header block", "HTTP/1.1 200 OK\r\nContent-Le", ""},
    TResponseCase{"before the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", ""},
    TResponseCase{"inside a counted body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ""},
    TResponseCase{"inside a chunk size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext", ""},
    TResponseCase{"inside chunk data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", ""},
    TResponseCase{"before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", ""},
    // A length beyond 2^63 - 1 is still an integer: the first such line counts, and no
    // connection can deliver that many bytes.
    TResponseCase{"inside a body of 2^63 bytes", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nabc",
                  ""},
    TResponseCase{"inside a body of a length far beyond 64 bits",
                  "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\nContent-Length: 4\r\n\r\nabcd", ""},
    // The largest allowed size passes the limit check; the close then cuts the chunk short.
    TResponseCase{"inside the largest allowed chunk",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "FFFFFFFFFFFFFFF\r\nabc",
                  ""},
};

TEST(HttpResponseReader, ReturnsTheFramedBodyHoweverTheBytesArrive) {
    for (const auto& [name, bytes, outcome] : bodyCases) {
        for (const auto& pieces : deliveries(bytes)) {
            ASSERT_EQ(readResponse(pieces), outcome) << name << " in " << pieces.size() << " pieces";
        }
    }
}

TEST(HttpResponseReader, RaisesTheMessageOfEachFaultHoweverTheBytesArrive) {
    for (const auto& [name, bytes, outcome] : errorCases) {
        for (const auto& pieces : deliveries(bytes)) {
            ASSERT_EQ(readResponse(pieces), outcome) << name << " in " << pieces.size() << " pieces";
        }
    }
}

TEST(HttpResponseReader, AnEarlyCloseFailsInsteadOfReturningAPartialBody) {
    for (const auto& [name, bytes, unused] : earlyCloseCases) {
        for (const auto& pieces : deliveries(bytes)) {
            ASSERT_EQ(readResponse(pieces), "error:" + closedEarly) << name << " in " << pieces.size() << " pieces";
        }
    }
}

// A close that the peer did not confirm (a TLS connection without close-notify) completes
// nothing: not even a body that runs until the close.
TEST(HttpResponseReader, AnUnconfirmedEndFailsEvenABodyFramedByTheClose) {
    constexpr std::array<std::string_view, 3> responses{
        "HTTP/1.1 200 OK\r\n\r\n-----BEGIN CERTIFICATE-----\nMIIB",
        "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
    };
    for (const std::string_view response : responses) {
        THttpResponseReader reader{std::string(peer)};
        reader.feed(response);
        try {
            reader.finishAtClose(TConnectionEnd::unconfirmed);
            ADD_FAILURE() << "no error for " << response;
        } catch (const TAppError& error) {
            EXPECT_EQ(error.what(), closedEarly) << response;
        }
    }
}

// The same bytes whole, one byte per read, and in reads of 4093 bytes.
std::vector<std::vector<std::string_view>> fewDeliveries(std::string_view bytes) {
    std::vector<std::vector<std::string_view>> all{{bytes}, {}, {}};
    for (std::size_t i = 0; i < bytes.size(); ++i) all[1].push_back(bytes.substr(i, 1));
    for (std::size_t i = 0; i < bytes.size(); i += 4093) all[2].push_back(bytes.substr(i, 4093));
    return all;
}

// A status line, a Content-Length of 2 and header lines of 22 bytes, with the empty line that
// ends them: `size` bytes in all.
std::string headerBlockOfSize(std::size_t size) {
    std::string block = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    const std::string_view line = "X-Filler: 0123456789\r\n";
    while (block.size() + line.size() + 10 <= size) block += line;
    block += "X: " + std::string(size - block.size() - 7, 'z') + "\r\n\r\n";
    return block;
}

TEST(HttpResponseReader, TheHeaderBlockIsBoundedAtOneMebibyte) {
    constexpr std::size_t bound = THttpResponseReader::maximumHeaderBlockSize;
    static_assert(bound == 1024 * 1024);
    const std::string tooLarge = "error:The response headers from example.test:443 are too large.";
    std::string endlessLines = "HTTP/1.1 200 OK\r\n";
    while (endlessLines.size() < 3 * bound) endlessLines += "X-Filler: 012345678\r\n";
    const std::string cases[][2] = {
        {headerBlockOfSize(bound) + "ok", "body:ok"},
        {headerBlockOfSize(bound + 1) + "ok", tooLarge},
        {"HTTP/1.1 200 " + std::string(2 * bound, 'x'), tooLarge},
        {endlessLines, tooLarge},
    };
    for (const auto& [bytes, outcome] : cases) {
        for (const auto& pieces : fewDeliveries(bytes)) {
            ASSERT_EQ(readResponse(pieces), outcome) << bytes.size() << " bytes in " << pieces.size() << " pieces";
        }
    }
}

// Words of a status line are quoted up to 200 bytes and marked as cut.
TEST(HttpResponseReader, LongStatusLineWordsAreQuotedCutShort) {
    const std::string cases[][2] = {
        {"spdy/" + std::string(194, 'q') + "\xC3\xA9" + std::string(100000, 'q') + " 200 OK\r\n\r\n",
         "error:Invalid protocol version in response: \"SPDY/" + std::string(194, 'Q') + "…\""},
        {"SPDY" + std::string(100000, 'q') + " 200 OK\r\n\r\n",
         "error:Invalid protocol version in response: \"SPDY" + std::string(196, 'Q') + "…\""},
        {"HTTP/1.1 " + std::string(100000, '7') + " OK\r\n\r\n",
         "error:Invalid response status code: " + std::string(200, '7') + "…"},
        {"HTTP/1.1 2" + std::string(198, 'x') + "\xC3\xA9 OK\r\n\r\n",
         "error:Invalid response status code: 2" + std::string(198, 'x') + "…"},
    };
    for (const auto& [bytes, outcome] : cases) {
        for (const auto& pieces : fewDeliveries(bytes)) {
            ASSERT_EQ(readResponse(pieces), outcome) << bytes.substr(0, 20) << " in " << pieces.size() << " pieces";
        }
    }
}

TEST(HttpResponseReader, KeepsHeaderLinesAsReceived) {
    THttpResponseReader reader{std::string(peer)};
    reader.feed("HTTP/1.1 200 OK\r\nServer:  odd \t\r\nX: a\nb\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(reader.complete());
    EXPECT_EQ(reader.statusCode(), 200);
    EXPECT_EQ(reader.headerLines(), (std::vector<std::string>{"Server:  odd \t", "X: a\nb", "Content-Length: 0"}));
}

// A hostile length must not make the reader set memory aside that no byte has filled.
TEST(HttpResponseReader, DeclaredSizesReserveNoMemoryAhead) {
    constexpr std::array<std::string_view, 2> heads{
        "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFF\r\n",
    };
    for (const std::string_view head : heads) {
        THttpResponseReader reader{std::string(peer)};
        reader.feed(head);
        reader.feed("first bytes");
        EXPECT_FALSE(reader.complete()) << head;
        EXPECT_EQ(reader.body(), "first bytes") << head;
        EXPECT_LT(reader.body().capacity(), 4096u) << head;
    }
}

}  // namespace
