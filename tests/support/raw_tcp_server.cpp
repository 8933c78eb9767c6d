/*
 * Serves scripted bytes on a loopback TCP port from one background thread, one connection at a
 * time. serve() waits on the listener or the stop signal, accepts a connection and hands it to
 * serveConnection(). serveConnection() may read and record the request, then plays the pieces and
 * resets, holds or shuts down the connection. mutex_ guards requests_, served_ and busy_, which
 * that thread and the test's calls share.
 */
#include "support/raw_tcp_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

using namespace std::chrono_literals;

TRawTcpServer::TRawTcpServer(TRawScript script) : script_(std::move(script)) {
    // The listener exists before the thread starts, so serve() never sees an unopened socket.
    listener_ = bindLoopback(SOCK_STREAM, 16, port_);
    thread_ = std::thread([this] { serve(); });
}

TRawTcpServer::~TRawTcpServer() {
    // Raising stop wakes every waitForSocket in the thread, so join returns even during a pause or
    // a held connection.
    stop_.raise();
    thread_.join();
}

std::string TRawTcpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> TRawTcpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TRawTcpServer::servedConnections(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Returns at once when no connection is being played. Otherwise it polls every 5 ms
            // until busy_ clears or the deadline passes, and then reports the count anyway.
            if (!busy_ || std::chrono::steady_clock::now() >= deadline) return served_;
        }
        std::this_thread::sleep_for(5ms);
    }
}

void TRawTcpServer::serve() {
    for (;;) {
        // Only the stop result ends the loop.
        if (waitForSocket(listener_.get(), POLLIN, stop_, std::chrono::hours(1)) == TWaitResult::stopped) return;
        TOwnedFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // A failed accept is dropped, and the loop waits again.
        if (connection.get() < 0) continue;
        {
            std::lock_guard lock(mutex_);
            busy_ = true;
        }
        serveConnection(connection.get());
        // The connection is closed before busy_ clears, so a test that sees the count go up also
        // sees the socket closed.
        connection.reset();
        std::lock_guard lock(mutex_);
        busy_ = false;
        ++served_;
    }
}

void TRawTcpServer::serveConnection(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::string request;
    char buffer[4096];
    // Reading stops at the first empty line, at end of stream or a real error, or after 5 s
    // without data. EINTR and EAGAIN only retry.
    while (script_.readRequest && request.find("\r\n\r\n") == std::string::npos &&
           waitForSocket(fd, POLLIN, stop_, 5s) == TWaitResult::ready) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0 && !(count < 0 && (errno == EINTR || errno == EAGAIN))) break;
        if (count > 0) request.append(buffer, static_cast<std::size_t>(count));
    }
    // Without readRequest, playing waits only for the first request bytes. The connection is
    // dropped unread when none arrive within 5 s or the server stops.
    if (script_.readRequest) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    } else if (waitForSocket(fd, POLLIN, stop_, 5s) != TWaitResult::ready) {
        return;
    }

    for (std::size_t i = 0; i < script_.pieces.size(); ++i) {
        // The pause is a wait on the stop signal itself, so it lasts script_.pause unless the
        // server stops.
        if (i > 0 && waitForSocket(stop_.fd(), POLLIN, stop_, script_.pause) == TWaitResult::stopped) return;
        if (!sendAll(fd, script_.pieces[i], stop_, 5s)) return;
    }
    // SO_LINGER with a zero timeout makes the close in serve() send RST, even when unread request
    // bytes remain.
    if (script_.reset) {
        const linger abort{1, 0};  // closing now sends RST
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return;
    }
    if (script_.holdOpen) {
        // Stays silent until stop, and serve() then closes the connection.
        waitForSocket(stop_.fd(), POLLIN, stop_, std::chrono::hours(1));
        return;
    }
    // Ends the sending side and lets the client close first, so no reset can overtake the data.
    ::shutdown(fd, SHUT_WR);
    // Drains incoming data until the client closes, an error occurs, or 2 s pass without data.
    while (waitForSocket(fd, POLLIN, stop_, 2s) == TWaitResult::ready) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
}
