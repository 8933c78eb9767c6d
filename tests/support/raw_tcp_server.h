#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

// What the raw server plays on every connection.
struct TRawScript {
    // Written one after another, each in a write of its own with `pause` before the next, so
    // the client sees them in separate reads (the socket sends at once, without Nagle delay).
    std::vector<std::string> pieces{};
    std::chrono::milliseconds pause{40};
    // After the last piece: false closes the connection; true keeps it open and silent until
    // the server stops (a server that never answers).
    bool holdOpen = false;
    // false: the request is neither read nor recorded; playing starts as soon as its first
    // bytes have arrived (so the client is past connecting and busy writing).
    bool readRequest = true;
    // Ends the connection with a reset (RST) instead of an orderly close.
    bool reset = false;
};

// A TCP server on 127.0.0.1 (port picked by the system) that answers every connection with
// exactly the scripted bytes, for framing, early-close and time-out cases a real server would
// never produce. It first reads the request up to the empty line (or until the client stops
// sending for 5 s) and records it, unless the script says otherwise. Connections are served one at a time on the
// server's own thread; the destructor stops and joins it, closing any held connection.
class TRawTcpServer {
public:
    explicit TRawTcpServer(TRawScript script);
    ~TRawTcpServer();
    TRawTcpServer(const TRawTcpServer&) = delete;
    TRawTcpServer& operator=(const TRawTcpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:" port and `path`.
    std::string url(std::string_view path = "/") const;

    // The request bytes of every connection so far, in order (a copy, safe while the server runs).
    std::vector<std::string> requests() const;
    // Waits up to `timeout` for the current connection to be played and closed, then reports
    // how many connections were served; a test asserts on requests only after this.
    std::size_t servedConnections(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    void serve();
    void serveConnection(int fd);

    TRawScript script_;
    TStopSignal stop_;
    TOwnedFd listener_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::size_t served_ = 0;
    bool busy_ = false;
    std::thread thread_;
};
