/*
 * Provides the socket plumbing of the test servers: an owning descriptor, an eventfd-based stop
 * signal, a poll wait that watches a socket and the signal together, loopback binding to a port
 * the system picks, and a complete send. Servers bind with bindLoopback, then loop on
 * waitForSocket until a TStopSignal raised from another thread makes the wait return stopped.
 */
#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

TOwnedFd::~TOwnedFd() { reset(); }

// The self-move check keeps reset() from closing the very descriptor that would then be released
// back into this object.
TOwnedFd& TOwnedFd::operator=(TOwnedFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Gives up ownership: the caller must close the returned descriptor.
int TOwnedFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void TOwnedFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The eventfd is non-blocking, so raise() does not block. Neither raised() nor waitForSocket reads
// the counter, so once raised it stays readable for every later poll.
TStopSignal::TStopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_.get() < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

void TStopSignal::raise() const {
    const std::uint64_t one = 1;
    // A failed write is ignored.
    [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
}

bool TStopSignal::raised() const {
    pollfd entry{fd_.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

TWaitResult waitForSocket(int fd, short events, const TStopSignal& stop, std::chrono::milliseconds timeout) {
    pollfd entries[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
        // A negative millisecond count makes poll wait without a limit.
        const int count = ::poll(entries, 2, static_cast<int>(timeout.count()));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        // The stop signal takes precedence even when the socket is ready as well.
        if (entries[1].revents != 0) return TWaitResult::stopped;
        return count == 0 ? TWaitResult::timedOut : TWaitResult::ready;
    }
}

TOwnedFd bindLoopback(int type, int backlog, std::uint16_t& port) {
    // The socket is non-blocking, so callers must wait with waitForSocket and retry on EAGAIN.
    TOwnedFd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    }
    if (type == SOCK_STREAM && ::listen(fd.get(), backlog) != 0) {
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

bool sendAll(int fd, const std::string& bytes, const TStopSignal& stop, std::chrono::milliseconds timeout) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // With MSG_NOSIGNAL a closed peer yields EPIPE and a false return instead of SIGPIPE.
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full send buffer waits for the socket to become writable; a stop or a timeout on
            // any single wait returns false with part of the bytes unsent.
            if (waitForSocket(fd, POLLOUT, stop, timeout) != TWaitResult::ready) return false;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}
