/*
 * Runs a TLS client session with OpenSSL over an already connected non-blocking TSocketConnection.
 * The constructor builds a private context trusting the system anchors plus any PEM text, and pins
 * the expected host name or IP address. It then drives the handshake until it completes. sendAll
 * and receiveSome retry calls that would block through waitAsAsked, which waits on the socket as
 * the library asks. The socket must outlive this object, which only holds a reference to it.
 * intact_ records whether the session may still send a close-notify when the object is destroyed.
 */
#include "provider/fetch/tls_connection.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "core/app_error.h"
#include "core/cause_text.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "provider/fetch/system_trust.h"

namespace {

struct TBioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

void addTrustAnchors(SSL_CTX* context, const std::string& pem) {
    // Text without any PEM header adds nothing, so an empty string is fine.
    if (pem.find("-----BEGIN") == std::string::npos) return;
    std::unique_ptr<BIO, TBioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);  // takes its own reference; a duplicate is harmless
        X509_free(certificate);
    }
    ERR_clear_error();  // the end of the text reads as "no start line"
}

// The connection ended in the middle of the TLS data or without the peer's close-notify: a
// plain TCP close, also one that cuts a record in half.
bool isEndWithoutCloseNotify(int sslError) {
    // Only the reason code is checked, from the oldest queued error, which receiveSome clears
    // before each read.
    return sslError == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// Why a handshake failed, as far as the library can tell: a certificate the verification refused
// names the verification's reason, anything else the library's or the system's error.
std::string handshakeCause(SSL* ssl, int sslError, int systemError) {
    // The verification result is checked first because a rejected certificate also leaves a
    // generic handshake error in the queue.
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) {
        return formatText(tr("certificate verify failed: {1}"), X509_verify_cert_error_string(verified));
    }
    if (const unsigned long error = ERR_peek_error(); error != 0) {
        if (const char* reason = ERR_reason_error_string(error)) return reason;
    }
    if (sslError == SSL_ERROR_SYSCALL) {
        return systemError != 0 ? causeOfError(systemError)
                                : tr("the server closed the connection during the handshake");
    }
    // An empty cause leaves the message as "Connect to … failed." alone.
    return {};
}

bool isIPv4Literal(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

void ensureTlsLibrary() {
    if (OPENSSL_init_ssl(0, nullptr) != 1) throw TAppError(tr("Could not initialize OpenSSL library"));
}

void TTlsConnection::TFree::operator()(ssl_st* ssl) const { SSL_free(ssl); }
void TTlsConnection::TFree::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }

TTlsConnection::TTlsConnection(const TSocketConnection& socket, const std::string& host,
                               const std::string& trustAnchorsPem)
    : socket_(socket) {
    const std::string failed = formatText(tr("Connect to {1} failed."), socket.connectionName());
    ERR_clear_error();
    context_.reset(SSL_CTX_new(TLS_client_method()));
    // Any failure to set up the context gives the same connect failure, without a cause.
    if (!context_ || SSL_CTX_set_cipher_list(context_.get(), "DEFAULT") != 1) throw TAppError(failed);
    addSystemTrust(SSL_CTX_get_cert_store(context_.get()));
    addTrustAnchors(context_.get(), trustAnchorsPem);
    // With no verify callback, a chain that does not reach an anchor or a name that does not match
    // ends the handshake with an error.
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    // A server may not start a new handshake: each round would count as progress and could
    // hold the fetch at will.
    SSL_CTX_set_options(context_.get(), SSL_OP_NO_RENEGOTIATION);
    // Partial writes let sendAll advance its view after each piece, and the moving buffer allows a
    // retried write to come from the new position.
    SSL_CTX_set_mode(context_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Reading ahead takes several records per system call instead of two calls per record.
    SSL_CTX_set_read_ahead(context_.get(), 1);
    SSL_CTX_set_default_read_buffer_len(context_.get(), 64 * 1024);

    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), socket.fd()) != 1) throw TAppError(failed);
    // An address literal is matched against the certificate's IP entries and sends no SNI, since
    // SNI carries only names.
    if (isIPv4Literal(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str()) != 1) throw TAppError(failed);
    } else if (SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1 ||
               SSL_set1_host(ssl_.get(), host.c_str()) != 1) {
        throw TAppError(failed);
    }

    for (;;) {
        // Checked every round, so a peer that keeps the handshake moving still cannot pass the
        // deadline.
        socket.checkDeadline();
        ERR_clear_error();
        // Clearing errno leaves only this call's system error for handshakeCause; a 0 means the
        // peer simply closed.
        errno = 0;
        const int result = SSL_connect(ssl_.get());
        if (result == 1) break;
        const int sslError = SSL_get_error(ssl_.get(), result);
        if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE) {
            std::string cause = handshakeCause(ssl_.get(), sslError, errno);
            ERR_clear_error();
            throw TAppError(failed, std::move(cause));
        }
        waitAsAsked(result);
    }
    // Only a completed handshake allows the destructor to send a close-notify.
    intact_ = true;
}

TTlsConnection::~TTlsConnection() {
    if (intact_) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get());  // sends our close-notify; the peer's is not awaited
    }
    ERR_clear_error();
}

void TTlsConnection::sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        socket_.checkDeadline();
        ERR_clear_error();
        // SSL_write takes an int length, so a larger view is sent in pieces of at most INT_MAX
        // bytes.
        const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int result = SSL_write(ssl_.get(), bytes.data(), size);
        if (result > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(result));
        } else if (!waitAsAsked(result)) {
            throw TAppError(tr("Stream write error"));
        }
    }
}

std::size_t TTlsConnection::receiveSome(char* buffer, std::size_t size) {
    for (;;) {
        socket_.checkDeadline();
        ERR_clear_error();
        const int result = SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (result > 0) return static_cast<std::size_t>(result);
        const int error = SSL_get_error(ssl_.get(), result);
        // A clean end with the peer's close-notify, recorded for closeNotifyReceived.
        if (error == SSL_ERROR_ZERO_RETURN) {
            closeNotifyReceived_ = true;
            return 0;
        }
        // A plain TCP close also returns 0, but the session no longer sends a close-notify.
        if (isEndWithoutCloseNotify(error)) {
            intact_ = false;
            ERR_clear_error();
            return 0;
        }
        if (!waitAsAsked(result)) throw TAppError(tr("Error reading data from socket"));
    }
}

bool TTlsConnection::waitAsAsked(int result) {
    // Any error other than a wait request, a closed connection included, marks the session broken,
    // so the destructor skips SSL_shutdown.
    switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ:
            socket_.waitFor(POLLIN);
            return true;
        case SSL_ERROR_WANT_WRITE:
            socket_.waitFor(POLLOUT);
            return true;
        default:
            intact_ = false;
            ERR_clear_error();
            return false;
    }
}
