#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Small socket pieces shared by the local test servers: an owned descriptor, a stop signal a
// server thread can wait on next to its socket, and a listening socket on 127.0.0.1.

class TOwnedFd {
public:
    TOwnedFd() = default;
    explicit TOwnedFd(int fd) : fd_(fd) {}
    ~TOwnedFd();
    TOwnedFd(TOwnedFd&& other) noexcept : fd_(other.release()) {}
    TOwnedFd& operator=(TOwnedFd&& other) noexcept;
    TOwnedFd(const TOwnedFd&) = delete;
    TOwnedFd& operator=(const TOwnedFd&) = delete;

    int get() const { return fd_; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

// An eventfd that, once raised, stays readable: every wait of a server thread ends at once.
class TStopSignal {
public:
    TStopSignal();
    void raise() const;
    bool raised() const;
    int fd() const { return fd_.get(); }

private:
    TOwnedFd fd_;
};

enum class TWaitResult { ready, stopped, timedOut };

// Waits until `fd` has one of `events` (POLLIN, POLLOUT), the stop signal is raised or the time is up.
TWaitResult waitForSocket(int fd, short events, const TStopSignal& stop, std::chrono::milliseconds timeout);

// A non-blocking socket of `type` (SOCK_STREAM listening with `backlog`, or SOCK_DGRAM) bound to
// 127.0.0.1 on a port the system picks; the port is stored in `port`.
TOwnedFd bindLoopback(int type, int backlog, std::uint16_t& port);

// Sends all of `bytes` on a non-blocking stream socket; false when the peer went away, the stop
// signal was raised or no progress was made for `timeout`.
bool sendAll(int fd, const std::string& bytes, const TStopSignal& stop, std::chrono::milliseconds timeout);
