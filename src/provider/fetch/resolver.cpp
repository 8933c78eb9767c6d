/*
 * Turns a host name into one dotted-quad IPv4 address with c-ares, behind a single channel that
 * each TResolver owns. A literal address is returned as is without any lookup. Otherwise
 * resolveIPv4 locks the channel and tries the hosts file, if this resolver uses it. It then starts
 * a DNS search and drives it with its own poll loop over the sockets that c-ares reports through
 * the socket-state callback. The default constructor follows the machine's resolver configuration.
 * The other constructor asks only the nameservers it is given, and a channel that cannot be set up
 * makes every lookup fail.
 */
#include "provider/fetch/resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "provider/fetch/address_query.h"

namespace {

// Four decimal numbers 0-255 joined by ".", the first not 0: used as the address without a lookup.
std::optional<std::string> directAddress(const std::string& host) {
    std::array<int, 4> numbers{};
    const char* position = host.data();
    const char* const end = host.data() + host.size();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            if (position == end || *position != '.') return std::nullopt;
            ++position;
        }
        if (position == end || *position < '0' || *position > '9') return std::nullopt;
        const auto [next, error] = std::from_chars(position, std::min(end, position + 3), numbers[i]);
        if (error != std::errc() || numbers[i] > 255) return std::nullopt;
        position = next;
    }
    if (position != end || numbers[0] == 0) return std::nullopt;
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + "." +
           std::to_string(numbers[3]);
}

void initialiseLibraryOnce() {
    static std::once_flag once;
    // call_once keeps concurrent constructors from initialising the library twice.
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

}  // namespace

struct TResolver::TChannel {
    ares_channel channel = nullptr;
    // Whether resolveIPv4 reads the hosts file before asking DNS; only the nameserver constructor
    // turns it off.
    bool hostsFile = true;
    // One c-ares channel serves one lookup at a time.
    std::mutex mutex;
    // The sockets c-ares waits on and for what, as it tells them.
    std::map<ares_socket_t, short> sockets;

    static void onSocketState(void* data, ares_socket_t socket, int readable, int writable) {
        auto& waits = static_cast<TChannel*>(data)->sockets;
        // Combines what c-ares wants into poll events, for example POLLIN alone for a socket that
        // only awaits a reply.
        const short events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
        // No interest at all means c-ares is done with the socket, so it leaves the set that the
        // poll loop watches.
        if (events == 0) {
            waits.erase(socket);
        } else {
            waits[socket] = events;
        }
    }
    // Must run before ares_init_options, so that the new channel reports its sockets into this
    // TChannel's map.
    static void watchSockets(ares_options& options, int& mask, TChannel& channel) {
        options.sock_state_cb = onSocketState;
        options.sock_state_cb_data = &channel;
        mask |= ARES_OPT_SOCK_STATE_CB;
    }

    ~TChannel() {
        if (channel) ares_destroy(channel);
    }
};

TResolver::TResolver() : channel_(std::make_unique<TChannel>()) {
    initialiseLibraryOnce();
    ares_options options{};
    // Hosts file first, then DNS.
    char lookups[] = "fb";
    options.lookups = lookups;
    options.timeout = 5000;
    options.tries = 1;
    int mask = ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NOROTATE;
    TChannel::watchSockets(options, mask, *channel_);
    // Reads /etc/resolv.conf and LOCALDOMAIN now; a channel that cannot be made finds nothing later.
    if (ares_init_options(&channel_->channel, &options, mask) != ARES_SUCCESS) channel_->channel = nullptr;
}

TResolver::TResolver(const std::vector<std::string>& nameservers, const std::vector<std::string>& searchDomains,
                     int ndots, int timeoutMs)
    : channel_(std::make_unique<TChannel>()) {
    initialiseLibraryOnce();
    channel_->hostsFile = false;
    std::vector<char*> domains;
    // The pointers borrow from searchDomains, which outlives the init call that reads them.
    for (const std::string& domain : searchDomains) domains.push_back(const_cast<char*>(domain.c_str()));
    ares_options options{};
    // DNS only: the hosts file is also skipped in resolveIPv4 through hostsFile.
    char lookups[] = "b";
    options.lookups = lookups;
    options.timeout = timeoutMs;
    options.tries = 1;
    options.ndots = ndots;
    options.domains = domains.data();
    options.ndomains = static_cast<int>(domains.size());
    int mask =
        ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NOROTATE | ARES_OPT_NDOTS | ARES_OPT_DOMAINS;
    TChannel::watchSockets(options, mask, *channel_);
    if (ares_init_options(&channel_->channel, &options, mask) != ARES_SUCCESS) {
        channel_->channel = nullptr;
        return;
    }
    std::string servers;
    for (const std::string& server : nameservers) servers += (servers.empty() ? "" : ",") + server;
    // Without its own servers the channel would ask the machine's: it must ask nobody then.
    if (servers.empty() || ares_set_servers_ports_csv(channel_->channel, servers.c_str()) != ARES_SUCCESS) {
        ares_destroy(channel_->channel);
        channel_->channel = nullptr;
    }
}

TResolver::~TResolver() = default;

const TResolver& TResolver::programResolver() {
    // Built on the first call; the language makes that construction happen once even with
    // concurrent callers.
    static const TResolver resolver;
    return resolver;
}

std::string TResolver::resolveIPv4(const std::string& host) const {
    if (auto address = directAddress(host)) return *address;
    const TAppError notFound(formatText(tr("Host name resolution for \"{1}\" failed."), quotedText(host)));

    // The lock covers the whole lookup, poll loop included, so the socket map and the channel
    // serve one query at a time while other callers wait.
    std::lock_guard lock(channel_->mutex);
    ares_channel channel = channel_->channel;
    if (!channel || host.empty()) throw notFound;

    if (channel_->hostsFile) {
        hostent* entry = nullptr;
        if (ares_gethostbyname_file(channel, host.c_str(), AF_INET, &entry) == ARES_SUCCESS) {
            std::optional<std::string> address;
            // Only the first address of a hosts entry is used; an entry without an IPv4 address
            // falls through to DNS.
            if (entry->h_addrtype == AF_INET && entry->h_addr_list[0]) address = ipv4Text(entry->h_addr_list[0]);
            ares_free_hostent(entry);
            if (address) return *address;
        }
    }

    TAddressAnswer query;
    searchAddress(channel, host, query);
    while (!query.done) {
        std::vector<pollfd> waits;
        for (const auto& [socket, events] : channel_->sockets) waits.push_back({socket, events, 0});
        timeval longest{5, 0};
        timeval left{};
        ares_timeout(channel, &longest, &left);
        // Rounds the remaining time up to whole milliseconds, so 1 s and 200 µs become 1001 ms
        // rather than a wait that ends just before the time-out is due.
        const int milliseconds = static_cast<int>(left.tv_sec * 1000 + (left.tv_usec + 999) / 1000);
        const int ready = ::poll(waits.data(), waits.size(), milliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // lets c-ares act on its time-outs
            continue;
        }
        for (const pollfd& wait : waits) {
            // An error or hang-up counts as readable, so that c-ares reads the socket and learns
            // of the failure itself.
            ares_process_fd(channel, wait.revents & (POLLIN | POLLERR | POLLHUP) ? wait.fd : ARES_SOCKET_BAD,
                            wait.revents & POLLOUT ? wait.fd : ARES_SOCKET_BAD);
        }
    }
    if (!query.address) {
        // A failed query names c-ares's reason; a successful query that carried no A record gets
        // its own cause.
        throw TAppError(notFound.what(), query.status != ARES_SUCCESS ? std::string(ares_strerror(query.status))
                                                                      : tr("the answer holds no IPv4 address"));
    }
    return *query.address;
}
