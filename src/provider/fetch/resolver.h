#pragma once

#include <memory>
#include <string>
#include <vector>

// An IPv4 stub resolver over c-ares: the hosts file first, then DNS (A records only) as
// /etc/resolv.conf and LOCALDOMAIN configure it.
class TResolver {
public:
    // The configuration of the machine, read once.
    TResolver();
    // Tests: ask only these nameservers ("127.0.0.1:5353"), with this search list and no hosts file.
    TResolver(const std::vector<std::string>& nameservers, const std::vector<std::string>& searchDomains,
              int ndots = 1, int timeoutMs = 5000);
    ~TResolver();
    TResolver(const TResolver&) = delete;
    TResolver& operator=(const TResolver&) = delete;

    // The dotted-quad IPv4 address of the host; raises TAppError
    // "Host name resolution for \"%s\" failed." when nothing is found.
    std::string resolveIPv4(const std::string& host) const;

    // The program's resolver, made once at start-up.
    static const TResolver& programResolver();

private:
    struct TChannel;
    std::unique_ptr<TChannel> channel_;
};
