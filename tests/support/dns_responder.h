#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

// One record the responder knows. Names compare without regard to letter case or a final ".".
struct TDnsRecord {
    enum class TType { a, cname };
    std::string name;
    TType type = TType::a;
    std::string value;  // a dotted quad for A, the target name for CNAME
};

// A DNS server on 127.0.0.1 over UDP (port picked by the system) that answers from a table,
// as a recursive resolver would: a question of type A gets the CNAME chain from the asked name
// (16 links at most) followed by the A records of its end. A name with no record at all gets
// NXDOMAIN; a chain without A records, or another question type, gets an empty answer.
// It answers on its own thread until the destructor stops and joins it.
class TDnsResponder {
public:
    explicit TDnsResponder(std::vector<TDnsRecord> records);
    ~TDnsResponder();
    TDnsResponder(const TDnsResponder&) = delete;
    TDnsResponder& operator=(const TDnsResponder&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:" and the port: the form a test resolver takes its nameservers in.
    std::string nameserver() const;
    // Every name asked so far, as it arrived, in order.
    std::vector<std::string> questions() const;

private:
    void serve();
    std::string answer(const std::string& query);

    std::vector<TDnsRecord> records_;
    TStopSignal stop_;
    TOwnedFd socket_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> questions_;
    std::thread thread_;
};
