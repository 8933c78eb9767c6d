/*
 * Serves one HTTP request per connection, plain or over TLS, on a loopback listener. serve()
 * accepts connections in turn on the server thread, and serveConnection() drives a TServerStream
 * through the handshake, request reading, optional renegotiation rounds, the handler's answer and
 * the chosen ending. Requests and counters are shared with the test's threads under mutex_. Every
 * socket wait is bounded and ends early once the destructor raises stop_.
 */
#include "support/test_http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Limits for one connection: each handshake or read wait, each write wait, and the request size
// checked before each further read.
constexpr auto requestWait = 10s;
constexpr auto writeWait = 10s;
constexpr std::size_t requestLimit = 64 * 1024;

// One deleter for every OpenSSL type used here, chosen by overload.
struct TSslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
template <typename T>
using TSslPtr = std::unique_ptr<T, TSslFree>;

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// Strips spaces and tabs at both ends; text that is all blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits the header block at CR LF, e.g. "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" gives the lines "GET
// /a HTTP/1.1" and "Host: x"; method and target are the first two space-separated words of the
// first line.
TTestHttpRequest parseRequest(std::string raw) {
    TTestHttpRequest request;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The loop stops at the first empty line (end == start), so nothing after the header block
    // becomes a line.
    for (std::size_t end; (end = raw.find("\r\n", start)) != std::string::npos && end != start; start = end + 2) {
        lines.emplace_back(raw, start, end - start);
    }
    if (!lines.empty()) {
        const std::string& requestLine = lines.front();
        const auto firstSpace = requestLine.find(' ');
        request.method = requestLine.substr(0, firstSpace);
        if (firstSpace != std::string::npos) {
            const auto secondSpace = requestLine.find(' ', firstSpace + 1);
            // Without a second space, npos makes substr take the rest of the request line as the
            // target.
            request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        }
        request.headerLines.assign(lines.begin() + 1, lines.end());
    }
    request.raw = std::move(raw);
    return request;
}

// One accepted connection, plain or TLS, on a non-blocking socket; every wait ends when the
// server is stopped.
class TServerStream {
public:
    // The stream borrows the descriptor, the TLS session and the stop signal; it frees none of
    // them and must not outlive them.
    TServerStream(int fd, SSL* ssl, const TStopSignal& stop) : fd_(fd), ssl_(ssl), stop_(stop) {}

    // On the non-blocking socket SSL_accept returns early whenever it needs the socket; each such
    // return waits up to requestWait for the socket.
    bool handshake() {
        if (!ssl_) return true;
        for (;;) {
            const int result = SSL_accept(ssl_);
            if (result == 1) return true;
            if (!waitForTls(result, requestWait)) return false;
        }
    }

    // Reads until CR LF CR LF; nothing when the client closes first, waits too long or sends too much.
    std::optional<std::string> readRequest() {
        std::string received;
        char buffer[4096];
        while (received.find("\r\n\r\n") == std::string::npos) {
            // The size is checked before each read, so `received` can grow past requestLimit by up
            // to one 4 KiB buffer before it is refused.
            if (received.size() > requestLimit) return std::nullopt;
            const long count = readSome(buffer, sizeof buffer);
            // 0 means the client closed; a negative count means a failure or timeout.
            if (count <= 0) return std::nullopt;
            received.append(buffer, static_cast<std::size_t>(count));
        }
        // Bytes after the blank line, such as a body or a second request, are dropped.
        received.resize(received.find("\r\n\r\n") + 4);
        return received;
    }

    bool writeAll(const std::string& bytes) {
        if (!ssl_) return sendAll(fd_, bytes, stop_, writeWait);
        std::size_t written = 0;
        while (written < bytes.size()) {
            // Chunks of at most 1 MiB keep the length within int; the context allows SSL_write to
            // report a partial write.
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
            const int result = SSL_write(ssl_, bytes.data() + written, chunk);
            if (result > 0) {
                written += static_cast<std::size_t>(result);
            } else if (!waitForTls(result, writeWait)) {
                return false;
            }
        }
        return true;
    }

    // Writes the bytes as TLS records but sends them without their last 5 bytes, which cuts
    // the last record short.
    bool writeCutShort(const std::string& bytes) {
        // Encrypted records now collect in this memory buffer instead of going to the socket, so
        // they can be trimmed before sending.
        BIO* memory = BIO_new(BIO_s_mem());
        if (memory == nullptr) return false;
        SSL_set0_wbio(ssl_, memory);  // the session owns it now
        for (std::size_t written = 0; written < bytes.size();) {
            const int result = SSL_write(ssl_, bytes.data() + written, static_cast<int>(bytes.size() - written));
            if (result <= 0) return false;
            written += static_cast<std::size_t>(result);
        }
        BUF_MEM* records = nullptr;
        BIO_get_mem_ptr(memory, &records);
        // Records of 5 bytes or fewer leave nothing to send, so this fails; e.g. 120 bytes of
        // records go out as 115.
        if (records == nullptr || records->length <= 5) return false;
        return sendAll(fd_, std::string(records->data, records->length - 5), stop_, writeWait);
    }

    // One round of renegotiation: asks for it, then lets SSL_read carry the client's new
    // handshake. False when the client refuses it or stops.
    bool renegotiate() {
        // This only queues the request; the context was capped at TLS 1.2 in the constructor when
        // any rounds are asked for.
        if (SSL_renegotiate(ssl_) != 1) return false;
        for (;;) {  // sends the request
            const int result = SSL_do_handshake(ssl_);
            if (result == 1) break;
            if (!waitForTls(result, requestWait)) return false;
        }
        char byte;
        for (;;) {
            const int result = SSL_read(ssl_, &byte, 1);
            if (result > 0) return false;  // the client has nothing more to send
            const int error = SSL_get_error(ssl_, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return false;
            }
            // The round counts as complete once no renegotiation is pending and the session is out
            // of its handshake, checked each time SSL_read wants more.
            if (SSL_renegotiate_pending(ssl_) == 0 && !SSL_in_init(ssl_)) return true;
            const short events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            if (waitForSocket(fd_, events, stop_, requestWait) != TWaitResult::ready) return false;
        }
    }

    // Sends close-notify (TLS, when `closeNotify`), ends the sending side and waits briefly for
    // the client to close, so the last bytes are not lost to a reset caused by unread data.
    // True when the client sent a TLS close-notify of its own.
    bool finish(bool closeNotify = true) {
        bool closeNotifyReceived = false;
        char buffer[4096];
        if (ssl_ && closeNotify) {
            // Sends this side's close-notify, then reads and discards data until the client's own
            // close-notify (SSL_ERROR_ZERO_RETURN) arrives or a 2 s wait fails.
            SSL_shutdown(ssl_);
            for (;;) {
                const int result = SSL_read(ssl_, buffer, sizeof buffer);
                if (result > 0) continue;
                closeNotifyReceived = SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN;
                if (closeNotifyReceived || !waitForTls(result, 2s)) break;
            }
            ERR_clear_error();
        }
        ::shutdown(fd_, SHUT_WR);
        // Drains whatever the client still sends until it closes, a real error occurs or 2 s pass
        // with nothing arriving.
        while (waitForSocket(fd_, POLLIN, stop_, 2s) == TWaitResult::ready) {
            const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
        return closeNotifyReceived;
    }

private:
    // Returns the count read, 0 when a plain client closed, or -1 on failure or timeout; a TLS
    // close also gives -1, as waitForTls rejects it.
    long readSome(char* buffer, std::size_t size) {
        for (;;) {
            if (ssl_) {
                const int result = SSL_read(ssl_, buffer, static_cast<int>(size));
                if (result > 0) return result;
                if (!waitForTls(result, requestWait)) return -1;
            } else {
                const ssize_t count = ::recv(fd_, buffer, size, 0);
                if (count >= 0) return count;
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
                if (waitForSocket(fd_, POLLIN, stop_, requestWait) != TWaitResult::ready) return -1;
            }
        }
    }

    // After a TLS call that did not complete: waits for what the library asks for; false on failure.
    bool waitForTls(int result, std::chrono::milliseconds timeout) {
        const int error = SSL_get_error(ssl_, result);
        // Cleared so a stale entry on the thread's error queue cannot affect the next TLS call.
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ) return waitForSocket(fd_, POLLIN, stop_, timeout) == TWaitResult::ready;
        if (error == SSL_ERROR_WANT_WRITE) return waitForSocket(fd_, POLLOUT, stop_, timeout) == TWaitResult::ready;
        return false;
    }

    int fd_;
    SSL* ssl_;
    const TStopSignal& stop_;
};

}  // namespace

// Holds the OpenSSL server context; it exists only for TLS servers, which is what usesTls() tests.
struct TTestHttpServer::TTlsContext {
    TSslPtr<SSL_CTX> context;
};

std::string TTestHttpRequest::header(std::string_view name) const {
    // The colon must follow the name directly: "content-type:" matches "Content-Type: text/plain"
    // and yields "text/plain".
    const std::string wanted = lowerCase(name) + ":";
    for (const std::string& line : headerLines) {
        if (lowerCase(line).starts_with(wanted))
            return std::string(trimmed(std::string_view(line).substr(wanted.size())));
    }
    return {};
}

TTestHttpServer::TTestHttpServer(TTestHttpHandler handler) : handler_(std::move(handler)) {
    // The thread starts only after the listener exists, so the constructor returns with the server
    // already listening.
    listener_ = bindLoopback(SOCK_STREAM, 64, port_);
    thread_ = std::thread([this] { serve(); });
}

TTestHttpServer::TTestHttpServer(TTestHttpHandler handler, const TTestTlsIdentity& identity,
                                 TTestTlsBehaviour behaviour)
    : handler_(std::move(handler)), tls_(std::make_unique<TTlsContext>()), behaviour_(behaviour) {
    tls_->context.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* context = tls_->context.get();
    // Partial writes let SSL_write report part of a chunk; the moving write buffer lets a retry
    // follow a want-write with a different pointer.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // TLS 1.3 has no renegotiation, so any requested round caps the version at 1.2.
    if (behaviour_.renegotiations > 0) SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);

    TSslPtr<BIO> chain(
        BIO_new_mem_buf(identity.certificateChainPem.data(), static_cast<int>(identity.certificateChainPem.size())));
    TSslPtr<X509> leaf(PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr));
    if (!leaf || SSL_CTX_use_certificate(context, leaf.get()) != 1) {
        throw std::runtime_error("test server: no usable certificate in the chain");
    }
    // Every further certificate in the PEM text joins the chain; add0 hands it to the context, so
    // it is not freed here.
    while (X509* intermediate = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)) {
        SSL_CTX_add0_chain_cert(context, intermediate);
    }
    ERR_clear_error();  // the end of the chain text leaves a "no start line" error behind

    TSslPtr<BIO> keyText(
        BIO_new_mem_buf(identity.privateKeyPem.data(), static_cast<int>(identity.privateKeyPem.size())));
    TSslPtr<EVP_PKEY> key(PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr));
    // The key must parse and match the leaf certificate already set.
    if (!key || SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
        throw std::runtime_error("test server: the key does not fit the certificate");
    }
    listener_ = bindLoopback(SOCK_STREAM, 64, port_);
    thread_ = std::thread([this] { serve(); });
}

TTestHttpServer::~TTestHttpServer() {
    stop_.raise();
    // The join returns once serve() sees the raised stop at its next socket wait.
    thread_.join();
}

std::string TTestHttpServer::url(std::string_view path, std::string_view host) const {
    return std::string(usesTls() ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
           std::string(path);
}

std::vector<TTestHttpRequest> TTestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TTestHttpServer::closeNotifyCount(std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Returns as soon as every recorded request has a matching close-notify, or at the
            // deadline with the count so far, releasing the lock between 5 ms looks.
            if (closeNotifies_ >= requests_.size() || std::chrono::steady_clock::now() >= deadline) {
                return closeNotifies_;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
}

std::size_t TTestHttpServer::renegotiationCount() const {
    std::lock_guard lock(mutex_);
    return renegotiations_;
}

std::size_t TTestHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::string TTestHttpServer::okResponse(std::string_view body, std::string_view contentType) {
    return response(200, "OK", body, "Content-Type: " + std::string(contentType) + "\r\n");
}

std::string TTestHttpServer::response(int status, std::string_view reason, std::string_view body,
                                      std::string_view extraHeaderLines) {
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    bytes += extraHeaderLines;
    // E.g. response(404, "Not Found", "abc") gives "HTTP/1.1 404 Not Found\r\nContent-Length:
    // 3\r\nConnection: close\r\n\r\nabc".
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    bytes += body;
    return bytes;
}

void TTestHttpServer::serve() {
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    // Blocked on this thread only, so a write to a client that has gone away fails with an error
    // instead of a signal.
    pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
    for (;;) {
        // The hour-long wait just repeats; only a raised stop ends the loop, and a failed accept
        // is skipped.
        if (waitForSocket(listener_.get(), POLLIN, stop_, std::chrono::hours(1)) == TWaitResult::stopped) return;
        // Accepted sockets are non-blocking, which every bounded wait in TServerStream depends on.
        TOwnedFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (connection.get() >= 0) serveConnection(std::move(connection));
    }
}

void TTestHttpServer::serveConnection(TOwnedFd connection) {
    // Without it, a short answer written after the session tickets waits for the client's
    // delayed acknowledgement (some 40 ms), which a fetch would then measure instead of itself.
    const int on = 1;
    ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    TSslPtr<SSL> ssl;
    if (tls_) {
        ssl.reset(SSL_new(tls_->context.get()));
        SSL_set_fd(ssl.get(), connection.get());
    }
    TServerStream stream(connection.get(), ssl.get(), stop_);
    if (!stream.handshake()) return;
    std::optional<std::string> raw = stream.readRequest();
    if (!raw) return;
    TTestHttpRequest request = parseRequest(std::move(*raw));
    if (ssl) {
        const char* serverName = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
        if (serverName) request.serverName = serverName;
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before renegotiation and the answer, so the request counts even when the
        // connection fails later.
        requests_.push_back(request);
    }
    for (int round = 0; round < behaviour_.renegotiations; ++round) {
        // A refused round ends the connection without an answer; earlier completed rounds stay
        // counted.
        if (!stream.renegotiate()) return;
        std::lock_guard lock(mutex_);
        ++renegotiations_;
    }
    std::string answer;
    try {
        answer = handler_(request);
    } catch (...) {
        return;
    }
    using TEnding = TTestTlsBehaviour::TEnding;
    // Only the default ending can count a close-notify; for plain TCP finish() returns false, so
    // closeNotifies_ stays 0.
    if (ssl && behaviour_.ending == TEnding::recordCutInHalf) {
        if (stream.writeCutShort(answer)) stream.finish(false);
    } else if (ssl && behaviour_.ending == TEnding::plainClose) {
        if (stream.writeAll(answer)) stream.finish(false);
    } else if (stream.writeAll(answer) && stream.finish()) {
        std::lock_guard lock(mutex_);
        ++closeNotifies_;
    }
}
