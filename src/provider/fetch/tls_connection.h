#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "provider/fetch/socket_connection.h"

struct ssl_st;
struct ssl_ctx_st;

// Makes sure the TLS library is initialised; raises "Could not initialize OpenSSL library".
void ensureTlsLibrary();

// A TLS client session over a connected socket, with a context of its own.
//
// The server must present a chain that ends at a trust anchor (the system store plus the PEM
// certificates passed in) and a certificate valid for the host; a host written as an IPv4
// address is checked as an address and sends no server name. A failed handshake raises
// "Connect to %s failed."; a handshake that stalls for the socket's I/O time-out or runs past its
// deadline raises "Connection to %s timed out.". A server's request for a new handshake is
// refused. The destructor sends a close-notify without waiting for the peer's.
class TTlsConnection {
public:
    TTlsConnection(const TSocketConnection& socket, const std::string& host, const std::string& trustAnchorsPem);
    ~TTlsConnection();
    TTlsConnection(const TTlsConnection&) = delete;
    TTlsConnection& operator=(const TTlsConnection&) = delete;

    // Writes every byte; raises "Stream write error".
    void sendAll(std::string_view bytes);
    // Reads what has arrived, waiting for something; 0 means the peer ended the data, with a
    // close-notify or without one (a plain close, also in the middle of a record).
    // Raises "Error reading data from socket".
    std::size_t receiveSome(char* buffer, std::size_t size);
    // True once the data ended with the peer's close-notify, the only end that proves nobody
    // cut it short.
    bool closeNotifyReceived() const { return closeNotifyReceived_; }

private:
    struct TFree {
        void operator()(ssl_st* ssl) const;
        void operator()(ssl_ctx_st* context) const;
    };

    // After a call that did not complete: waits as the library asks and returns true, or false
    // when the session failed.
    bool waitAsAsked(int result);

    const TSocketConnection& socket_;
    std::unique_ptr<ssl_ctx_st, TFree> context_;
    std::unique_ptr<ssl_st, TFree> ssl_;
    bool intact_ = false;  // handshake done and no fatal error since: a close-notify may be sent
    bool closeNotifyReceived_ = false;
};
