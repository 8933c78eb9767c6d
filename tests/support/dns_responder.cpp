/*
 * Serves DNS answers over UDP on loopback from a fixed table of records. The constructor binds the
 * socket and starts serve() on its own thread. serve() waits on the socket or the stop signal,
 * reads each datagram and sends back what answer() builds. answer() parses the first question and
 * records its name under the mutex, so questions() can copy the list from another thread. It then
 * follows CNAME links, collects A records, and writes a header, the echoed question and the
 * answers. The destructor raises the stop signal before joining, so the thread leaves its wait.
 */
#include "support/dns_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

constexpr std::uint16_t typeA = 1;
constexpr std::uint16_t typeCname = 5;
constexpr std::uint16_t classIn = 1;

// Drops one trailing dot and lowercases, so "Gw1.Test." and "gw1.test" compare equal.
std::string canonical(std::string name) {
    if (name.ends_with('.')) name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

// Appends in network (big-endian) order: 0x1234 gives the byte 0x12, then 0x34.
void putShort(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xff);
}

// Writes each dot-separated label as a length byte followed by its text, then a closing zero byte:
// "gw1.test" becomes 3 "gw1" 4 "test" 0. An empty name, or ".", gives the lone zero byte.
std::string encodeName(const std::string& name) {
    std::string encoded;
    std::size_t start = 0;
    const std::string plain = name.ends_with('.') ? name.substr(0, name.size() - 1) : name;
    while (start < plain.size()) {
        // find returns npos for the last label; min clamps that to the end, so the last label
        // takes the rest of the name.
        const auto dot = std::min(plain.find('.', start), plain.size());
        encoded += static_cast<char>(dot - start);
        encoded += plain.substr(start, dot - start);
        start = dot + 1;
    }
    encoded += '\0';
    return encoded;
}

// The question name of a query (labels without compression) and the offset after it.
std::optional<std::pair<std::string, std::size_t>> questionName(const std::string& query) {
    std::string name;
    // The question section begins right after the fixed 12-byte header.
    std::size_t position = 12;
    while (position < query.size()) {
        const auto length = static_cast<unsigned char>(query[position++]);
        if (length == 0) return std::make_pair(name, position);
        // A length byte above 63 (a compression pointer among others), or a label running past the
        // datagram, rejects the query.
        if (length > 63 || position + length > query.size()) return std::nullopt;
        if (!name.empty()) name += '.';
        name += query.substr(position, length);
        position += length;
    }
    // Running out of bytes before the closing zero byte also rejects the query.
    return std::nullopt;
}

// Appends one resource record: the uncompressed owner name, the type, class IN, the TTL, then the
// data length and the data.
void putRecord(std::string& out, const std::string& owner, std::uint16_t type, const std::string& data) {
    out += encodeName(owner);
    putShort(out, type);
    putShort(out, classIn);
    out += std::string("\0\0\0\x3c", 4);  // TTL 60 s
    putShort(out, static_cast<std::uint16_t>(data.size()));
    out += data;
}

}  // namespace

// The socket is bound before the thread starts, so port_ is already set when serve() runs and when
// nameserver() is called.
TDnsResponder::TDnsResponder(std::vector<TDnsRecord> records) : records_(std::move(records)) {
    socket_ = bindLoopback(SOCK_DGRAM, 0, port_);
    thread_ = std::thread([this] { serve(); });
}

// The raised signal makes serve()'s wait return stopped; join then waits for the thread, so it no
// longer touches members that are about to be destroyed.
TDnsResponder::~TDnsResponder() {
    stop_.raise();
    thread_.join();
}

std::string TDnsResponder::nameserver() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TDnsResponder::questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
}

void TDnsResponder::serve() {
    char buffer[1500];
    for (;;) {
        // The hour is only a long bound. After a timeout, recvfrom on the non-blocking socket
        // fails, and the count check below skips it.
        if (waitForSocket(socket_.get(), POLLIN, stop_, std::chrono::hours(1)) == TWaitResult::stopped) return;
        sockaddr_in client{};
        socklen_t length = sizeof client;
        const ssize_t count =
            ::recvfrom(socket_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &length);
        // A failed read (-1) or a datagram shorter than a DNS header is dropped.
        if (count < 12) continue;
        const std::string reply = answer(std::string(buffer, static_cast<std::size_t>(count)));
        // An empty reply means the question could not be parsed, and nothing is sent.
        if (!reply.empty()) {
            ::sendto(socket_.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&client), length);
        }
    }
}

std::string TDnsResponder::answer(const std::string& query) {
    const auto question = questionName(query);
    // The type and class need 4 more bytes after the name.
    if (!question || question->second + 4 > query.size()) return {};
    const auto& [asked, questionEnd] = *question;
    const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(query[questionEnd]) << 8 |
                                                 static_cast<unsigned char>(query[questionEnd + 1]));
    {
        std::lock_guard lock(mutex_);
        // Every parsed question is recorded, whatever its type.
        questions_.push_back(asked);
    }

    std::string answers;
    std::uint16_t answerCount = 0;
    bool known = false;
    std::string name = asked;
    if (type == typeA) {
        // At most 16 CNAME links are followed, so a loop in the table (a to b to a) stops after 16
        // records instead of spinning.
        for (int link = 0; link < 16; ++link) {
            const auto alias = std::find_if(records_.begin(), records_.end(), [&](const TDnsRecord& record) {
                return record.type == TDnsRecord::TType::cname && canonical(record.name) == canonical(name);
            });
            if (alias == records_.end()) break;
            known = true;
            putRecord(answers, name, typeCname, encodeName(alias->value));
            ++answerCount;
            // The next link and the A records below use the alias target as the owner name.
            name = alias->value;
        }
        for (const TDnsRecord& record : records_) {
            in_addr address{};
            if (record.type != TDnsRecord::TType::a || canonical(record.name) != canonical(name) ||
                ::inet_pton(AF_INET, record.value.c_str(), &address) != 1) {
                continue;
            }
            known = true;
            putRecord(answers, name, typeA, std::string(reinterpret_cast<const char*>(&address), 4));
            ++answerCount;
        }
    }
    // Any record of any type for the asked name makes it known, even when this question type gets
    // no answers; only names missing from the table get NXDOMAIN.
    known = known || std::any_of(records_.begin(), records_.end(),
                                 [&](const TDnsRecord& record) { return canonical(record.name) == canonical(asked); });

    std::string reply = query.substr(0, 2);  // the query's ID
    // The reply copies the recursion-desired bit from the query's flags.
    const auto recursionDesired = static_cast<unsigned char>(query[2]) & 0x01;
    reply += static_cast<char>(0x84 | recursionDesired);  // a response, authoritative
    reply += static_cast<char>(0x80 | (known ? 0 : 3));   // recursion available; NXDOMAIN when unknown
    // Section counts: one question, the answers, and no authority or additional records.
    putShort(reply, 1);
    putShort(reply, answerCount);
    putShort(reply, 0);
    putShort(reply, 0);
    // Echoes the question section: from the end of the header through the name, the type and the
    // class.
    reply += query.substr(12, questionEnd + 4 - 12);
    reply += answers;
    return reply;
}
