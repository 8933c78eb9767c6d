#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"
#include "support/temp_folder.h"

// A Unix socket in a folder of its own that accepts every connection and never answers: the
// picture of a hung session bus. Connections stay open, unread, until the object goes.
class TSilentUnixSocket {
public:
    TSilentUnixSocket();
    ~TSilentUnixSocket();
    TSilentUnixSocket(const TSilentUnixSocket&) = delete;
    TSilentUnixSocket& operator=(const TSilentUnixSocket&) = delete;

    // "unix:path=…", as DBUS_SESSION_BUS_ADDRESS names a bus; empty when the socket could not be made.
    const std::string& address() const { return address_; }
    // How many connections it has taken so far.
    int acceptedConnections() const { return accepted_; }

private:
    void serve();

    TTempFolder folder_{"velmor-silent"};
    TOwnedFd listening_;
    TStopSignal stop_;
    std::vector<TOwnedFd> held_;  // only the serving thread touches it until it is joined
    std::atomic<int> accepted_{0};
    std::string address_;
    std::thread thread_;
};
