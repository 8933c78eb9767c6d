#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app_error.h"
#include "provider/fetch/fetch_document.h"
#include "support/loopback_socket.h"
#include "support/raw_tcp_server.h"
#include "support/test_http_server.h"
#include "support/test_pki.h"

// fetchDocument under faults: many failures in a row, servers that trickle or stall, and a
// body far larger than any profile.

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
#else
constexpr bool underAddressSanitizer = false;
#endif

std::string fetchOutcome(const std::string& url, const TFetchOptions& options = {}) {
    try {
        return fetchDocument(url, options);
    } catch (const TAppError& error) {
        return std::string("error:") + error.what();
    }
}

std::size_t entriesIn(const char* folder) {
    const auto entries = std::filesystem::directory_iterator(folder);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// A "Vm...:" figure of /proc/self/status, in KiB.
long statusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Starts a new peak: VmHWM falls back to the present resident size. Heap memory that earlier
// cases freed goes back to the system first; reused, it would already count as resident and
// the peak would not show it.
void resetPeakResident() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string peerOf(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A port that is ours but where nothing listens: a connection to it is refused.
class TClosedPort {
public:
    TClosedPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(bound_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::getsockname(bound_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    std::uint16_t port() const { return port_; }

private:
    TOwnedFd bound_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port_ = 0;
};

// The servers that make fetches fail, run in a child process so that their sockets and
// threads do not mix with the fetching process's own. The ports come back through a pipe; the
// child stops its servers and ends when the parent closes the other pipe.
class TFailingServers {
public:
    static constexpr std::size_t count = 4;

    explicit TFailingServers(const TTestCa& ca) {
        std::array<int, 2> ports{};
        std::array<int, 2> release{};
        if (::pipe2(ports.data(), O_CLOEXEC) != 0 || ::pipe2(release.data(), O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ports[0]);
            ::close(release[1]);
            serveUntilReleased(ca, ports[1], release[0]);
            ::_exit(0);
        }
        ::close(ports[1]);
        ::close(release[0]);
        release_ = TOwnedFd(release[1]);
        const TOwnedFd portsIn(ports[0]);
        ready_ = ::read(portsIn.get(), ports_.data(), sizeof ports_) == static_cast<ssize_t>(sizeof ports_);
    }
    ~TFailingServers() {
        release_.reset();
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    TFailingServers(const TFailingServers&) = delete;
    TFailingServers& operator=(const TFailingServers&) = delete;

    bool ready() const { return ready_; }
    // A closed port, a server that resets inside the header, one whose certificate nobody
    // trusts, and one trusted by `ca` that answers 404.
    std::uint16_t port(std::size_t index) const { return ports_[index]; }

private:
    static void serveUntilReleased(const TTestCa& ca, int portsOut, int release) {
        const TClosedPort closedPort;
        TRawTcpServer resetInHeader({.pieces = {"HTTP/1.1 200 OK\r\nContent-Le"}, .pause = 0ms, .reset = true});
        const TIssuedCertificate selfSigned = TTestCa::selfSignedServer();
        TTestHttpServer untrusted([](const TTestHttpRequest&) { return TTestHttpServer::okResponse("never read"); },
                                  {selfSigned.certificatePem, selfSigned.privateKeyPem});
        const TIssuedCertificate trusted = ca.issueServer();
        TTestHttpServer notFound(
            [](const TTestHttpRequest&) { return TTestHttpServer::response(404, "Not Found", "no such document"); },
            {trusted.certificatePem, trusted.privateKeyPem});
        const std::array<std::uint16_t, count> ports{closedPort.port(), resetInHeader.port(), untrusted.port(),
                                                     notFound.port()};
        if (::write(portsOut, ports.data(), sizeof ports) != static_cast<ssize_t>(sizeof ports)) return;
        char ignored;
        while (::read(release, &ignored, 1) > 0) {
        }
    }

    pid_t child_ = -1;
    TOwnedFd release_;
    std::array<std::uint16_t, count> ports_{};
    bool ready_ = false;
};

TEST(FetchDocumentFaults, AThousandFailedFetchesLeaveNoDescriptorThreadOrMemoryBehind) {
    const TTestCa ca;
    const TFailingServers servers(ca);
    ASSERT_TRUE(servers.ready());
    TFetchOptions trusting;
    trusting.trustAnchorsPem = ca.certificatePem();
    const auto at = [&](std::size_t index, const char* scheme) {
        return std::string(scheme) + "://" + peerOf(servers.port(index)) + "/";
    };

    struct TFailure {
        const char* name;
        std::string url;
        std::string outcome;
    };
    const std::vector<TFailure> failures{
        {"refused", at(0, "http"), "error:Connect to " + peerOf(servers.port(0)) + " failed."},
        {"reset in the header", at(1, "http"), "error:Error reading data from socket"},
        {"TLS failure", at(2, "https"), "error:Connect to " + peerOf(servers.port(2)) + " failed."},
        {"bad status", at(3, "https"), "error:Unexpected response status code: 404"},
    };
    // A first round loads what stays loaded for the whole run (the system's trust store).
    for (const auto& [name, url, outcome] : failures) ASSERT_EQ(fetchOutcome(url, trusting), outcome) << name;

    const std::size_t descriptors = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");
    const long resident = statusKib("VmRSS");
    for (int round = 0; round < 250; ++round) {
        for (const auto& [name, url, outcome] : failures) {
            const std::string got = fetchOutcome(url, trusting);
            if (got != outcome) FAIL() << name << " in round " << round << ": " << got;
        }
    }
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
    EXPECT_EQ(entriesIn("/proc/self/task"), threads);
    // LeakSanitizer checks every byte in the sanitizer build, whose quarantine makes this figure
    // useless; here a leak of a few kilobytes per fetch would already show.
    if (!underAddressSanitizer) {
        EXPECT_LT(statusKib("VmRSS") - resident, 2048) << "KiB more after 1000 failures";
    }
}

// Each case either trickles its bytes or stops; the shortened I/O wait decides the outcome.
TEST(FetchDocumentFaults, TheIoWaitEndsASlowOrStalledServerButNotASteadyOne) {
    const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const auto bytesOf = [](const std::string& text) {
        std::vector<std::string> pieces;
        for (const char byte : text) pieces.emplace_back(1, byte);
        return pieces;
    };
    std::vector<std::string> trickleInChunk = bytesOf("10\r\n0123456789abcdef\r\n0\r\n\r\n");
    trickleInChunk.insert(trickleInChunk.begin(), header);
    std::vector<std::string> steady = bytesOf("HTTP/1.0 200 OK\r\n\r\nsteady");

    struct TSlowCase {
        const char* name;
        TRawScript script;
        std::chrono::milliseconds ioTimeout;
        bool timesOut;
    };
    const std::vector<TSlowCase> cases{
        {"one byte a second in the status line",
         {.pieces = bytesOf("HTTP/1.1 200 OK\r\n\r\n"), .pause = 1s},
         400ms,
         true},
        {"one byte a second inside a chunk", {.pieces = trickleInChunk, .pause = 1s}, 400ms, true},
        {"stops in the middle of a chunk", {.pieces = {header + "10\r\n01234"}, .holdOpen = true}, 400ms, true},
        // 25 bytes 60 ms apart take longer than the wait, which counts from the last progress.
        {"a steady trickle", {.pieces = steady, .pause = 60ms}, 400ms, false},
    };
    for (const auto& [name, script, ioTimeout, timesOut] : cases) {
        TRawTcpServer server(script);
        TFetchOptions options;
        options.ioTimeout = ioTimeout;
        const auto start = TClock::now();
        const std::string outcome = fetchOutcome(server.url("/"), options);
        const auto waited = TClock::now() - start;
        if (timesOut) {
            EXPECT_EQ(outcome, "error:Connection to " + peerOf(server.port()) + " timed out.") << name;
            EXPECT_GE(waited, ioTimeout) << name;
            EXPECT_LT(waited, ioTimeout + 900ms) << name << ": the call waited past the first silent gap";
        } else {
            EXPECT_EQ(outcome, "steady") << name;
            EXPECT_GT(waited, ioTimeout) << name << ": the trickle was too fast to prove anything";
        }
    }
}

// Serves one connection: reads the request, writes `header` and then `bodyBytes` bytes that
// repeat `unit` (by default the letters a to w), and closes.
class TStreamingServer {
public:
    static constexpr std::size_t blockSize = 1 << 20;

    TStreamingServer(std::string header, std::size_t bodyBytes, std::string unit = "abcdefghijklmnopqrstuvw")
        : header_(std::move(header)), bodyBytes_(bodyBytes), unit_(std::move(unit)) {
        listener_ = bindLoopback(SOCK_STREAM, 4, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~TStreamingServer() {
        stop_.raise();
        thread_.join();
    }
    TStreamingServer(const TStreamingServer&) = delete;
    TStreamingServer& operator=(const TStreamingServer&) = delete;

    std::string url() const { return "http://" + peerOf(port_) + "/big"; }
    std::uint16_t port() const { return port_; }
    static char patternAt(std::size_t index) { return static_cast<char>('a' + index % 23); }

private:
    void serve() {
        if (waitForSocket(listener_.get(), POLLIN, stop_, 30s) != TWaitResult::ready) return;
        const TOwnedFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (connection.get() < 0) return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos &&
               waitForSocket(connection.get(), POLLIN, stop_, 5s) == TWaitResult::ready) {
            const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        if (!sendAll(connection.get(), header_, stop_, 10s)) return;
        std::string block(blockSize, '\0');
        for (std::size_t i = 0; i < blockSize; ++i) block[i] = unit_[i % unit_.size()];
        for (std::size_t sent = 0; sent < bodyBytes_; sent += blockSize) {
            if (bodyBytes_ - sent < blockSize) block.resize(bodyBytes_ - sent);
            if (!sendAll(connection.get(), block, stop_, 10s)) return;
        }
    }

    std::string header_;
    std::size_t bodyBytes_;
    std::string unit_;
    TStopSignal stop_;
    TOwnedFd listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Every megabyte of the body is the server's same block.
bool holdsThePattern(const std::string& body) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != TStreamingServer::patternAt(i % TStreamingServer::blockSize)) return false;
    }
    return true;
}

TEST(FetchDocumentFaults, AHugeBodyArrivesWithMemoryGrowingOnlyWithIt) {
    // A gigabyte in the plain build; under the address sanitizer, whose shadow memory and
    // slower copies make that impractical, 128 MiB show the same growth.
    const std::size_t size = underAddressSanitizer ? std::size_t{128} << 20 : std::size_t{1} << 30;
    TStreamingServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n", size);
    resetPeakResident();
    const long before = statusKib("VmRSS");
    const std::string body = fetchOutcome(server.url());
    const long peakGrowth = statusKib("VmHWM") - before;
    const long keptGrowth = statusKib("VmRSS") - before;
    ASSERT_EQ(body.size(), size) << body.substr(0, 200);
    EXPECT_TRUE(holdsThePattern(body));
    // While the buffer doubles, its old storage stands next to the new one: the peak stays
    // under twice what has arrived. Once the call has returned, only the body itself is held.
    const long sizeKib = static_cast<long>(size >> 10);
    EXPECT_LT(peakGrowth, 2 * sizeKib + 64 * 1024) << "KiB of peak growth for " << sizeKib << " KiB";
    // The address sanitizer keeps freed buffers in its quarantine, so there only the peak tells.
    if (!underAddressSanitizer) {
        EXPECT_LT(keptGrowth, sizeKib + 64 * 1024) << "KiB held after the call for " << sizeKib << " KiB";
    }
}

TEST(FetchDocumentFaults, ADeclaredSizeReservesNothingAhead) {
    constexpr std::size_t sent = 4 << 20;
    struct TDeclaredCase {
        const char* name;
        std::string header;
    };
    const std::vector<TDeclaredCase> cases{
        {"a length of 64 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 68719476736\r\n\r\n"},
        {"a length beyond 2^63 - 1", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"},
        {"a chunk of 1 GiB", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40000000\r\n"},
    };
    for (const auto& [name, header] : cases) {
        TStreamingServer server(header, sent);
        resetPeakResident();
        const long before = statusKib("VmRSS");
        EXPECT_EQ(fetchOutcome(server.url()),
                  "error:Connection to " + peerOf(server.port()) + " closed before the response was complete.")
            << name;
        EXPECT_LT(statusKib("VmHWM") - before, 32 * 1024) << name << ": KiB of peak growth for 4 MiB received";
    }
}

}  // namespace

namespace {

std::vector<std::string> bytesOf(const std::string& text) {
    std::vector<std::string> pieces;
    for (const char byte : text) pieces.emplace_back(1, byte);
    return pieces;
}

// Each gap is far shorter than the I/O wait, so only the deadline for the whole fetch can end
// these servers; a fetch that ends before the deadline is not touched by it.
TEST(FetchDocumentFaults, TheTotalDeadlineEndsAServerThatKeepsMakingProgress) {
    std::vector<std::string> handshakeDrip = bytesOf(std::string(64, '\x01'));
    handshakeDrip.insert(handshakeDrip.begin(), std::string("\x16\x03\x03\x00\x40", 5));  // a 64-byte handshake record
    std::vector<std::string> bodyDrip = bytesOf(std::string(60, 'b'));
    bodyDrip.insert(bodyDrip.begin(), "HTTP/1.0 200 OK\r\n\r\n");
    std::vector<std::string> shortDrip = bytesOf("HTTP/1.0 200 OK\r\n\r\nquick");

    struct TDripCase {
        const char* name;
        const char* scheme;
        TRawScript script;
        std::chrono::milliseconds totalTimeout;
        bool timesOut;
    };
    const std::vector<TDripCase> cases{
        {"the body one byte every 100 ms", "http", {.pieces = bodyDrip, .pause = 100ms}, 800ms, true},
        {"the TLS handshake one byte every 100 ms",
         "https",
         {.pieces = handshakeDrip, .pause = 100ms, .readRequest = false},
         800ms,
         true},
        {"a short answer in 25 pieces, 20 ms apart", "http", {.pieces = shortDrip, .pause = 20ms}, 3s, false},
    };
    for (const auto& [name, scheme, script, totalTimeout, timesOut] : cases) {
        TRawTcpServer server(script);
        TFetchOptions options;
        options.ioTimeout = 1s;
        options.totalTimeout = totalTimeout;
        const std::string url = std::string(scheme) + "://" + peerOf(server.port()) + "/";
        const auto start = TClock::now();
        const std::string outcome = fetchOutcome(url, options);
        const auto waited = TClock::now() - start;
        if (timesOut) {
            EXPECT_EQ(outcome, "error:Connection to " + peerOf(server.port()) + " timed out.") << name;
            EXPECT_GE(waited, totalTimeout) << name;
            EXPECT_LT(waited, totalTimeout + 900ms) << name;
        } else {
            EXPECT_EQ(outcome, "quick") << name;
        }
    }

    // One long silence right after the headers: the wait ends at the deadline, not at the end of
    // the far longer wait for progress.
    {
        TRawTcpServer silent({.pieces = {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n"}, .holdOpen = true});
        TFetchOptions options;
        options.ioTimeout = 3s;
        options.totalTimeout = 500ms;
        const auto start = TClock::now();
        EXPECT_EQ(fetchOutcome(silent.url(), options), "error:Connection to " + peerOf(silent.port()) + " timed out.");
        const auto waited = TClock::now() - start;
        EXPECT_GE(waited, 500ms);
        EXPECT_LT(waited, 500ms + 900ms) << "the silence was waited out to the end of the I/O wait";
    }
    {
        const TTestCa ca;
        const TIssuedCertificate issued = ca.issueServer();
        TTestHttpServer silent(
            [](const TTestHttpRequest&) {
                std::this_thread::sleep_for(2s);
                return TTestHttpServer::okResponse("late");
            },
            {issued.certificatePem, issued.privateKeyPem});
        TFetchOptions options;
        options.trustAnchorsPem = ca.certificatePem();
        options.ioTimeout = 3s;
        options.totalTimeout = 500ms;
        const auto start = TClock::now();
        EXPECT_EQ(fetchOutcome(silent.url("/"), options), "error:Connection to " + peerOf(silent.port()) + " timed out.");
        const auto waited = TClock::now() - start;
        EXPECT_GE(waited, 500ms);
        EXPECT_LT(waited, 500ms + 900ms) << "over TLS the silence was waited out to the end of the I/O wait";
    }

    // A server that always has bytes ready never makes the fetch wait; the chunk extension
    // costs no memory, so only the deadline ends it.
    TStreamingServer endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;", std::size_t{64} << 30);
    TFetchOptions options;
    options.totalTimeout = 800ms;
    const auto start = TClock::now();
    EXPECT_EQ(fetchOutcome(endless.url(), options), "error:Connection to " + peerOf(endless.port()) + " timed out.");
    const auto waited = TClock::now() - start;
    EXPECT_GE(waited, 800ms);
    EXPECT_LT(waited, 800ms + 900ms);
}

// A TLS 1.2 server that asks for a new handshake again and again could make each round count
// as progress: the request is refused and the fetch ends at once, without the answer.
TEST(FetchDocumentFaults, ARenegotiationRequestEndsTheFetch) {
    const TTestCa ca;
    const TIssuedCertificate issued = ca.issueServer();
    TTestHttpServer server([](const TTestHttpRequest&) { return TTestHttpServer::okResponse("after renegotiation"); },
                           {issued.certificatePem, issued.privateKeyPem}, {.renegotiations = 3});
    TFetchOptions options;
    options.trustAnchorsPem = ca.certificatePem();
    const auto start = TClock::now();
    EXPECT_EQ(fetchOutcome(server.url("/"), options), "error:Error reading data from socket");
    EXPECT_LT(TClock::now() - start, 5s);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.renegotiationCount(), 0u);
}

// The status line and the header lines take at most 1 MiB, and the memory they hold stays a
// small multiple of their bytes, however short the lines.
TEST(FetchDocumentFaults, TheHeaderBlockIsBoundedInSizeAndMemory) {
    constexpr std::size_t streamed = 32 << 20;
    struct TEndlessCase {
        const char* name;
        std::string header;
        std::string unit;
    };
    const std::vector<TEndlessCase> endless{
        {"endless header lines of 20 bytes", "HTTP/1.1 200 OK\r\n", "X-Filler: 01234567\r\n"},
        {"an endless status line", "", "abcdefghijklmnopqrstuvw"},
    };
    for (const auto& [name, header, unit] : endless) {
        TStreamingServer server(header, streamed, unit);
        resetPeakResident();
        const long before = statusKib("VmRSS");
        EXPECT_EQ(fetchOutcome(server.url()),
                  "error:The response headers from " + peerOf(server.port()) + " are too large.")
            << name;
        // The server's own block of 1 MiB is part of the figure.
        EXPECT_LT(statusKib("VmHWM") - before, 8 * 1024) << name << ": KiB of peak growth";
    }

    // A block of exactly 1 MiB in lines of 4 bytes is taken whole.
    std::string block = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    while (block.size() + 4 + 6 <= 1024 * 1024) block += "X:\r\n";
    block += "Y:" + std::string(1024 * 1024 - 6 - block.size(), 'y') + "\r\n\r\nok";
    ASSERT_EQ(block.size(), 1024u * 1024u + 2u);
    TRawTcpServer server({.pieces = {block}});
    resetPeakResident();
    const long before = statusKib("VmRSS");
    EXPECT_EQ(fetchOutcome(server.url()), "ok");
    EXPECT_LT(statusKib("VmHWM") - before, 6 * 1024) << "KiB of peak growth for a header block of 1 MiB";
}

}  // namespace
