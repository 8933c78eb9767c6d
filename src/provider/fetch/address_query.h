#pragma once

#include <ares.h>

#include <optional>
#include <string>

// The outcome of one DNS search for a host's A records: whether it ended, c-ares's status and,
// on success, the first IPv4 address at the end of the answer's CNAME chain.
struct TAddressAnswer {
    bool done = false;
    int status = ARES_SUCCESS;
    std::optional<std::string> address;
};

// Starts a search (the channel's search list and ndots apply) for the A records of `host`. The
// channel's processing fills `answer`, which must stay in place until it is done. c-ares 1.28
// replaced the reply parsers with DNS records and deprecated the old calls, so the calls used
// are chosen at build time.
void searchAddress(ares_channel channel, const std::string& host, TAddressAnswer& answer);

// The address text of an IPv4 address in network order.
std::string ipv4Text(const void* address);
