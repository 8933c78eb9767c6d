#include "provider/fetch/address_query.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <strings.h>

std::string ipv4Text(const void* address) {
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, address, text, sizeof text);
    return text;
}

#if ARES_VERSION >= 0x011c00

namespace {

// The answer's A record for `host`, reached through the CNAME chain that starts at it. A chain
// is at most as long as the answer, which ends a loop of aliases.
std::optional<std::string> chainAddress(const ares_dns_record_t* record, std::string name) {
    const std::size_t count = ares_dns_record_rr_cnt(record, ARES_SECTION_ANSWER);
    for (std::size_t link = 0; link <= count; ++link) {
        const char* alias = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            const ares_dns_rr_t* answer = ares_dns_record_rr_get_const(record, ARES_SECTION_ANSWER, i);
            if (::strcasecmp(ares_dns_rr_get_name(answer), name.c_str()) != 0) continue;
            if (ares_dns_rr_get_type(answer) == ARES_REC_TYPE_A) {
                return ipv4Text(ares_dns_rr_get_addr(answer, ARES_RR_A_ADDR));
            }
            if (ares_dns_rr_get_type(answer) == ARES_REC_TYPE_CNAME) alias = ares_dns_rr_get_str(answer, ARES_RR_CNAME_CNAME);
        }
        if (alias == nullptr) return std::nullopt;
        name = alias;
    }
    return std::nullopt;
}

void onRecord(void* argument, ares_status_t status, size_t /*timeouts*/, const ares_dns_record_t* record) {
    auto& answer = *static_cast<TAddressAnswer*>(argument);
    answer.done = true;
    answer.status = status;
    if (status != ARES_SUCCESS || record == nullptr || ares_dns_record_query_cnt(record) == 0) return;
    // The name asked last, with the search list's domain that found it.
    const char* asked = nullptr;
    if (ares_dns_record_query_get(record, 0, &asked, nullptr, nullptr) == ARES_SUCCESS && asked != nullptr) {
        answer.address = chainAddress(record, asked);
    }
}

}  // namespace

void searchAddress(ares_channel channel, const std::string& host, TAddressAnswer& answer) {
    ares_dns_record_t* question = nullptr;
    ares_status_t status = ares_dns_record_create(&question, 0, ARES_FLAG_RD, ARES_OPCODE_QUERY, ARES_RCODE_NOERROR);
    if (status == ARES_SUCCESS) status = ares_dns_record_query_add(question, host.c_str(), ARES_REC_TYPE_A, ARES_CLASS_IN);
    if (status == ARES_SUCCESS) status = ares_search_dnsrec(channel, question, onRecord, &answer);
    ares_dns_record_destroy(question);  // a search keeps a copy of its own
    // Some versions refuse a search without calling back.
    if (status != ARES_SUCCESS && !answer.done) {
        answer.done = true;
        answer.status = status;
    }
}

#else

namespace {

void onReply(void* argument, int status, int /*timeouts*/, unsigned char* reply, int length) {
    auto& answer = *static_cast<TAddressAnswer*>(argument);
    answer.done = true;
    answer.status = status;
    hostent* host = nullptr;
    // The A records of the answer, reached through its CNAME chain.
    if (status != ARES_SUCCESS || ares_parse_a_reply(reply, length, &host, nullptr, nullptr) != ARES_SUCCESS) return;
    if (host->h_addrtype == AF_INET && host->h_addr_list[0] != nullptr) answer.address = ipv4Text(host->h_addr_list[0]);
    ares_free_hostent(host);
}

}  // namespace

void searchAddress(ares_channel channel, const std::string& host, TAddressAnswer& answer) {
    ares_search(channel, host.c_str(), ns_c_in, ns_t_a, onReply, &answer);
}

#endif
