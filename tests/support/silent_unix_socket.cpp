/*
 * Binds a listening Unix socket at a file named "bus" in its own temporary folder, then runs one
 * thread that accepts connections and keeps each open without reading it, until the destructor
 * raises the stop signal and joins that thread.
 */
#include "support/silent_unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

TSilentUnixSocket::TSilentUnixSocket() {
    const std::string path = folder_.file("bus");
    sockaddr_un place{};
    place.sun_family = AF_UNIX;
    // A path too long for sun_path with its terminating zero leaves no socket, so address() stays
    // empty and no thread starts.
    if (path.size() >= sizeof place.sun_path) return;
    std::memcpy(place.sun_path, path.c_str(), path.size() + 1);
    listening_ = TOwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listening_.get() < 0 || ::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&place), sizeof place) != 0 ||
        ::listen(listening_.get(), 16) != 0) {
        return;
    }
    address_ = "unix:path=" + path;
    thread_ = std::thread([this] { serve(); });
}

TSilentUnixSocket::~TSilentUnixSocket() {
    stop_.raise();
    if (thread_.joinable()) thread_.join();
}

void TSilentUnixSocket::serve() {
    while (true) {
        pollfd watched[2] = {{listening_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        // A failed poll or a raised stop ends the thread; the held connections close only when the
        // object goes.
        if (::poll(watched, 2, -1) < 0 || stop_.raised()) return;
        if ((watched[0].revents & POLLIN) != 0) {
            TOwnedFd connection(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.get() >= 0) {
                held_.push_back(std::move(connection));
                ++accepted_;
            }
        }
    }
}
