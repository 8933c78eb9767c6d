#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

// One request as the test server read it: everything up to and including the empty line.
struct TTestHttpRequest {
    std::string method;
    std::string target;
    std::vector<std::string> headerLines;  // without their CR LF, in arrival order
    std::string raw;                       // the bytes received, up to and including CR LF CR LF
    std::string serverName;                // TLS only: the server name the client indicated, if any

    // The value of the first header named `name` (letter case ignored), trimmed; empty when absent.
    std::string header(std::string_view name) const;
};

// Returns the raw response bytes for a request; the server writes them and closes.
using TTestHttpHandler = std::function<std::string(const TTestHttpRequest&)>;

// The certificate chain (leaf first, PEM) and the private key a TLS test server presents.
struct TTestTlsIdentity {
    std::string certificateChainPem;
    std::string privateKeyPem;
};

// How a TLS test server deviates from a well-behaved one.
struct TTestTlsBehaviour {
    // How an answered connection ends: with a close-notify, with a bare TCP close, or with the
    // last TLS record cut short by 5 bytes and a TCP close.
    enum class TEnding { closeNotify, plainClose, recordCutInHalf };
    TEnding ending = TEnding::closeNotify;
    // Rounds of renegotiation the server asks for after reading the request and before
    // answering; any number above 0 limits the server to TLS 1.2, which has renegotiation. A
    // round the client refuses ends the connection without an answer.
    int renegotiations = 0;
};

// An HTTP or HTTPS server on 127.0.0.1 with a port the system picks, for tests.
//
// It is listening when the constructor returns. Connections are served one after another on
// the server's own thread: it reads one request (up to the empty line; 64 KiB at most), calls
// the handler, writes back exactly the bytes the handler returned (for TLS, then a close-notify)
// and closes the connection. The server thread blocks SIGPIPE, so a client that goes away
// early cannot end the test program. A client that sends no complete request within 10 s is dropped.
// A handler that throws makes the server close the connection without an answer.
// The destructor stops the thread and joins it.
class TTestHttpServer {
public:
    explicit TTestHttpServer(TTestHttpHandler handler);  // plain TCP
    TTestHttpServer(TTestHttpHandler handler, const TTestTlsIdentity& identity,
                    TTestTlsBehaviour behaviour = {});  // TLS
    ~TTestHttpServer();
    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool usesTls() const { return tls_ != nullptr; }
    // "http://" or "https://", then host, ":", port and `path` (which should start with "/").
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

    // Every request read so far, in order (a copy, safe to call while the server runs).
    std::vector<TTestHttpRequest> requests() const;
    std::size_t requestCount() const;
    // TLS: how many answered connections the client ended with a close-notify. Waits up to
    // `wait` for that count to reach the number of requests, as the server notes it only after
    // the client has read the answer.
    std::size_t closeNotifyCount(std::chrono::milliseconds wait = std::chrono::seconds(2)) const;
    // TLS: how many rounds of renegotiation clients completed, over all connections.
    std::size_t renegotiationCount() const;

    // "HTTP/1.1 200 OK" with Content-Type, Content-Length and Connection: close, then the body.
    static std::string okResponse(std::string_view body, std::string_view contentType = "text/plain");
    // Any status with a Content-Length body; `extraHeaderLines` are added as given, each ending CR LF.
    static std::string response(int status, std::string_view reason, std::string_view body,
                                std::string_view extraHeaderLines = "");

private:
    struct TTlsContext;

    void serve();
    void serveConnection(TOwnedFd connection);

    TTestHttpHandler handler_;
    std::unique_ptr<TTlsContext> tls_;
    TTestTlsBehaviour behaviour_;
    TStopSignal stop_;
    TOwnedFd listener_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<TTestHttpRequest> requests_;
    std::size_t closeNotifies_ = 0;
    std::size_t renegotiations_ = 0;
    std::thread thread_;
};
