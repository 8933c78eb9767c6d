/*
 * Opens one non-blocking IPv4 TCP connection and sends and receives bytes on it. Every wait goes
 * through pollFor, capped both by a per-wait time-out and by one overall deadline shared by the
 * whole connection. The constructor connects and verifies the result. sendAll and receiveSome then
 * loop, checking the deadline before each system call and waiting through waitFor whenever the
 * socket would block.
 */
#include "provider/fetch/socket_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/app_error.h"
#include "core/cause_text.h"
#include "core/formatted_text.h"
#include "core/translation.h"

namespace {

using TClock = std::chrono::steady_clock;

// The shorter of `wait` and the time left until `deadline`, never negative.
std::chrono::milliseconds boundedWait(std::chrono::milliseconds wait, TClock::time_point deadline) {
    // Rounds up, so a deadline 2500.3 ms away allows 2501 ms; a deadline already past gives 0, and
    // poll then only checks readiness without waiting.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
    return std::clamp(left, std::chrono::milliseconds(0), wait);
}

}  // namespace

bool pollFor(int fd, short events, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
        pollfd entry{fd, events, 0};
        // The remaining time is recomputed on each pass, so a signal that interrupts poll does not
        // extend the total wait.
        const int count = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (count > 0) return true;
        if (count == 0) return false;
        if (errno != EINTR) return true;  // let the following call report the fault
    }
}

TSocketConnection::TSocketConnection(const std::string& address, std::uint16_t port, std::string connectionName,
                                     const TConnectionWaits& waits)
    : connectionName_(std::move(connectionName)), ioTimeout_(waits.ioTimeout), deadline_(waits.deadline) {
    const std::string failed = formatText(tr("Connect to {1} failed."), connectionName_);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // Only a dotted-quad address is accepted; a host name must already be resolved.
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) throw TAppError(failed);

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw TAppError(failed);
    // The destructor does not run when the constructor throws, so every failure below closes here.
    auto fail = [this](const std::string& message, std::string cause = {}) {
        ::close(fd_);
        // Marking the descriptor closed before throwing keeps any later close from acting on a
        // reused number.
        fd_ = -1;
        throw TAppError(message, std::move(cause));
    };

    // Non-blocking, an interrupted connect carries on in the background just like one in progress.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        fail(failed, causeOfError(errno));
    }
    // The connect wait is also capped by the deadline, through waitWithin.
    if (!waitWithin(POLLOUT, waits.connectTimeout)) {
        fail(formatText(tr("Connection to {1} timed out."), connectionName_));
    }
    int error = 0;
    socklen_t length = sizeof error;
    // Readiness for writing only says that the connect finished; SO_ERROR tells whether it
    // succeeded, such as a refused connection.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) fail(failed, causeOfError(errno));
    if (error != 0) fail(failed, causeOfError(error));
}

TSocketConnection::~TSocketConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool TSocketConnection::waitWithin(short events, std::chrono::milliseconds wait) const {
    return pollFor(fd_, events, boundedWait(wait, deadline_));
}

void TSocketConnection::waitFor(short events) const {
    if (!waitWithin(events, ioTimeout_)) {
        throw TAppError(formatText(tr("Connection to {1} timed out."), connectionName_));
    }
}

void TSocketConnection::checkDeadline() const {
    if (TClock::now() >= deadline_) throw TAppError(formatText(tr("Connection to {1} timed out."), connectionName_));
}

void TSocketConnection::sendAll(std::string_view bytes) const {
    while (!bytes.empty()) {
        checkDeadline();
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t count = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(POLLOUT);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            // A send that returns 0 lands here as well as real errors.
            throw TAppError(tr("Stream write error"));
        }
    }
}

std::size_t TSocketConnection::receiveSome(char* buffer, std::size_t size) const {
    for (;;) {
        checkDeadline();
        const ssize_t count = ::recv(fd_, buffer, size, 0);
        // A count of 0 is the peer's orderly close and is passed on as is.
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitFor(POLLIN);
        } else if (errno != EINTR) {
            throw TAppError(tr("Error reading data from socket"));
        }
    }
}
