#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "provider/fetch/fetch_document.h"
#include "provider/fetch/resolver.h"
#include "support/dns_responder.h"
#include "support/loopback_socket.h"
#include "support/raw_tcp_server.h"
#include "support/test_http_server.h"
#include "support/test_pki.h"

// Connecting: refusals, the connect time-out, stalled servers and the hosts file.

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

std::string fetchOutcome(const std::string& url, const TFetchOptions& options = {}) {
    try {
        return fetchDocument(url, options);
    } catch (const TAppError& error) {
        return std::string("error:") + error.what();
    }
}

TEST(FetchDocumentConnect, AClosedPortFailsWithConnectFailed) {
    // Bound but not listening: the port is ours, and a connection to it is refused.
    const TOwnedFd bound(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    for (const std::string scheme : {"http", "https"}) {
        const std::string url = scheme + "://127.0.0.1:" + std::to_string(port) + "/";
        EXPECT_EQ(fetchOutcome(url), "error:Connect to 127.0.0.1:" + std::to_string(port) + " failed.") << url;
    }
}

// A listener with backlog 0 takes one connection into its accept queue and drops the SYNs of
// any further one (SYN cookies do not apply while the accept queue is full), so the next
// connect hangs exactly as it would towards an address that never answers.
class TFullListener {
public:
    TFullListener() {
        listener_ = bindLoopback(SOCK_STREAM, 0, port_);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        for (int attempt = 0; attempt < 8 && !full_; ++attempt) {
            TOwnedFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
            pollfd entry{client.get(), POLLOUT, 0};
            full_ = ::poll(&entry, 1, 300) == 0;  // still pending: the queue is full
            fillers_.push_back(std::move(client));
        }
    }
    bool full() const { return full_; }
    std::uint16_t port() const { return port_; }

private:
    TOwnedFd listener_;
    std::uint16_t port_ = 0;
    std::vector<TOwnedFd> fillers_;
    bool full_ = false;
};

TEST(FetchDocumentConnect, AConnectionThatIsNeverEstablishedTimesOutAfterThreeSeconds) {
    const TFullListener listener;
    ASSERT_TRUE(listener.full()) << "the accept queue could not be filled";
    const std::string url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/provider.json";
    const auto start = TClock::now();
    EXPECT_EQ(fetchOutcome(url), "error:Connection to 127.0.0.1:" + std::to_string(listener.port()) + " timed out.")
        << url;
    const auto waited = TClock::now() - start;
    EXPECT_GE(waited, 2900ms) << url;
    EXPECT_LT(waited, 20s) << url;
}

// The connect wait counts against the whole fetch as well: with a total deadline shorter than
// the connect time-out, a connect that hangs ends at the deadline, not 3 s later.
TEST(FetchDocumentConnect, AConnectionThatIsNeverEstablishedEndsAtTheTotalDeadline) {
    const TFullListener listener;
    ASSERT_TRUE(listener.full()) << "the accept queue could not be filled";
    TFetchOptions options;
    options.totalTimeout = 500ms;
    ASSERT_EQ(options.connectTimeout, 3000ms);
    const std::string url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/provider.json";
    const auto start = TClock::now();
    EXPECT_EQ(fetchOutcome(url, options),
              "error:Connection to 127.0.0.1:" + std::to_string(listener.port()) + " timed out.");
    const auto waited = TClock::now() - start;
    EXPECT_GE(waited, 500ms);
    EXPECT_LT(waited, 500ms + 900ms) << "the connect was waited out to the end of the connect time-out";
}

// After the connection stands, a server that stops answering ends the call after the I/O
// time-out (shortened here) instead of freezing it: in the TLS handshake, before the status
// line, and in the middle of a body.
TEST(FetchDocumentConnect, AStalledServerEndsTheCallAfterTheIoTimeout) {
    struct TStallCase {
        const char* name;
        const char* scheme;
        std::vector<std::string> pieces;
    };
    const std::vector<TStallCase> cases{
        {"silent during the TLS handshake", "https", {}},
        {"silent after the request", "http", {}},
        {"silent inside a counted body", "http", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}},
    };
    for (const auto& [name, scheme, pieces] : cases) {
        TRawTcpServer server({.pieces = pieces, .holdOpen = true});
        TFetchOptions options;
        options.ioTimeout = 300ms;
        const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/";
        const auto start = TClock::now();
        EXPECT_EQ(fetchOutcome(url, options),
                  "error:Connection to 127.0.0.1:" + std::to_string(server.port()) + " timed out.")
            << name;
        EXPECT_GE(TClock::now() - start, 300ms) << name;
    }
}

// A peer that resets the connection: while the request is still being written (a request of
// 16 MB cannot fit in the socket buffers of a peer that reads nothing), and while the answer
// is awaited.
TEST(FetchDocumentConnect, AResetConnectionFailsTheWriteOrTheRead) {
    {
        TRawTcpServer server({.readRequest = false, .reset = true});
        const std::string url = server.url("/" + std::string(16 * 1024 * 1024, 'a'));
        EXPECT_EQ(fetchOutcome(url), "error:Stream write error") << "a reset during the request";
    }
    {
        TRawTcpServer server({.reset = true});
        EXPECT_EQ(fetchOutcome(server.url("/")), "error:Error reading data from socket") << "a reset before the answer";
    }
}

TEST(FetchDocumentConnect, AnUnknownHostFailsWithTheHostAsWritten) {
    TDnsResponder dns({{"known.velmor.test", TDnsRecord::TType::a, "127.0.0.1"}});
    const TResolver resolver({dns.nameserver()}, {});
    TFetchOptions options;
    options.resolver = &resolver;
    for (const std::string url : {"https://Unknown.Velmor.Test/provider.json", "http://unknown.velmor.test:8080/"}) {
        const std::string host =
            url.substr(url.find("//") + 2, url.find_first_of(":/", url.find("//") + 2) - url.find("//") - 2);
        EXPECT_EQ(fetchOutcome(url, options), "error:Host name resolution for \"" + host + "\" failed.") << url;
    }
    EXPECT_EQ(dns.questions().size(), 2u);

    // A host from a hostile document is quoted up to 200 bytes and marked as cut.
    const std::string longHost(1 << 20, 'h');
    EXPECT_EQ(fetchOutcome("https://" + longHost + "/ca.crt", options),
              "error:Host name resolution for \"" + longHost.substr(0, 200) + "…\" failed.");
}

bool hostsFileMapsLocalhostToLoopback() {
    std::ifstream hosts("/etc/hosts");
    for (std::string line; std::getline(hosts, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string address, name;
        fields >> address;
        while (fields >> name) {
            if (name == "localhost" && address.starts_with("127.")) return true;
        }
    }
    return false;
}

// The program's own resolver: "localhost" must come from the hosts file, in any letter case.
TEST(FetchDocumentConnect, LocalhostIsFoundInTheHostsFile) {
    // Without the entry the lookup would go to the machine's nameservers, which no test may ask.
    if (!hostsFileMapsLocalhostToLoopback()) GTEST_SKIP() << "/etc/hosts does not map localhost to 127.0.0.0/8";
    TTestHttpServer server([](const TTestHttpRequest& request) {
        return TTestHttpServer::okResponse("host line " + request.header("Host"));
    });
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(fetchOutcome(server.url("/", "localhost")), "host line localhost:" + port);
    EXPECT_EQ(fetchOutcome(server.url("/", "LocalHost")), "host line LocalHost:" + port);
}

}  // namespace
