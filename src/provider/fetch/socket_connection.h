#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// The waits of one connection.
struct TConnectionWaits {
    std::chrono::milliseconds connectTimeout;
    // Longest wait without progress once connected.
    std::chrono::milliseconds ioTimeout;
    // Nothing of the connection, from connecting to the last byte, goes on past this moment.
    std::chrono::steady_clock::time_point deadline;
};

// An IPv4 TCP connection of its own, closed when the object goes. The socket is non-blocking:
// every wait goes through poll, so no wait can outlast its time-out.
class TSocketConnection {
public:
    // Connects to `address` (dotted quad) and `port` within the connect time-out; later waits
    // for reading or writing last at most the I/O time-out without progress, and nothing goes
    // on past the deadline, however steadily bytes arrive. `connectionName` (host as written,
    // ":" and port) goes into every message:
    // "Connection to %s timed out." or "Connect to %s failed.".
    TSocketConnection(const std::string& address, std::uint16_t port, std::string connectionName,
                      const TConnectionWaits& waits);
    ~TSocketConnection();
    TSocketConnection(const TSocketConnection&) = delete;
    TSocketConnection& operator=(const TSocketConnection&) = delete;

    int fd() const { return fd_; }
    const std::string& connectionName() const { return connectionName_; }

    // Waits until the socket is ready for `events` (POLLIN, POLLOUT); raises
    // "Connection to %s timed out." when the I/O time-out or the deadline passes first.
    void waitFor(short events) const;
    // Raises "Connection to %s timed out." once the deadline has passed; called before every
    // transfer, as a peer that always has bytes ready would never make the connection wait.
    void checkDeadline() const;

    // Writes every byte; raises "Stream write error" when that fails.
    void sendAll(std::string_view bytes) const;
    // Reads what has arrived, waiting for something; 0 means the peer closed.
    // Raises "Error reading data from socket" on a read error.
    std::size_t receiveSome(char* buffer, std::size_t size) const;

private:
    // Every wait of the connection, the connect included, goes through here, so that none
    // outlasts the deadline: whether `events` came within `wait` and before the deadline.
    bool waitWithin(short events, std::chrono::milliseconds wait) const;

    int fd_ = -1;
    std::string connectionName_;
    std::chrono::milliseconds ioTimeout_;
    std::chrono::steady_clock::time_point deadline_;
};

// Waits for `events` on `fd` up to `timeout`, repeating a wait the system interrupts; true when ready.
bool pollFor(int fd, short events, std::chrono::milliseconds timeout);
