/*
 * Tests TResolver::resolveIPv4 against a TDnsResponder that serves a fixed zone. The cases cover A
 * answers, CNAME chains, dotted quads that skip DNS, completion from a search list, and a resolver
 * with no nameservers. resolveOutcome turns a TAppError into an "error:" string, so each case
 * compares a single value.
 */
#include "provider/fetch/resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_error.h"
#include "support/dns_responder.h"

// The resolver against a DNS responder of the test's own; the machine's nameservers are never asked.

namespace {

std::string resolveOutcome(const TResolver& resolver, const std::string& host) {
    try {
        return resolver.resolveIPv4(host);
    } catch (const TAppError& error) {
        return std::string("error:") + error.what();
    }
}

// www reaches api through edge in two CNAME links. dangling points at a name that has no records.
// gateway exists only under corp.test, so it is found only through the search list.
const std::vector<TDnsRecord> zone{
    {"api.velmor.test", TDnsRecord::TType::a, "127.0.0.7"},
    {"api.velmor.test", TDnsRecord::TType::a, "127.0.0.8"},
    {"www.velmor.test", TDnsRecord::TType::cname, "edge.velmor.test"},
    {"edge.velmor.test", TDnsRecord::TType::cname, "api.velmor.test"},
    {"dangling.velmor.test", TDnsRecord::TType::cname, "nowhere.velmor.test"},
    {"gateway.corp.test", TDnsRecord::TType::a, "127.0.0.9"},
};

TEST(Resolver, AnswersFromDnsAndFollowsAliases) {
    TDnsResponder dns(zone);
    const TResolver resolver({dns.nameserver()}, {});
    struct TCase {
        const char* host;
        std::string outcome;
    };
    const std::vector<TCase> cases{
        {"api.velmor.test", "127.0.0.7"},  // the first address of the answer
        {"API.Velmor.Test", "127.0.0.7"},
        {"www.velmor.test", "127.0.0.7"},  // two CNAME links, then the A records
        {"Missing.Velmor.Test", "error:Host name resolution for \"Missing.Velmor.Test\" failed."},
        {"dangling.velmor.test", "error:Host name resolution for \"dangling.velmor.test\" failed."},
        {"", "error:Host name resolution for \"\" failed."},
    };
    for (const auto& [host, outcome] : cases) EXPECT_EQ(resolveOutcome(resolver, host), outcome) << host;
}

TEST(Resolver, UsesADottedQuadWithoutAskingDns) {
    TDnsResponder dns(zone);
    const TResolver resolver({dns.nameserver()}, {});
    EXPECT_EQ(resolveOutcome(resolver, "127.0.0.1"), "127.0.0.1");
    // Leading zeros are read as decimal, not octal, so 020 becomes 20 and the answer is written
    // without the zeros.
    EXPECT_EQ(resolveOutcome(resolver, "127.000.10.020"), "127.0.10.20");
    EXPECT_TRUE(dns.questions().empty());

    // Not a usable dotted quad: these go to DNS like any name.
    for (const std::string host : {"0.1.2.3", "256.1.1.1", "1.2.3", "1.2.3.4.5"}) {
        EXPECT_EQ(resolveOutcome(resolver, host), "error:Host name resolution for \"" + host + "\" failed.") << host;
        EXPECT_EQ(dns.questions().back(), host) << host;
    }
}

TEST(Resolver, CompletesAShortNameFromTheSearchList) {
    TDnsResponder dns(zone);
    const TResolver resolver({dns.nameserver()}, {"other.test", "corp.test"}, 1);
    EXPECT_EQ(resolveOutcome(resolver, "gateway"), "127.0.0.9");
    // other.test is tried first and finds nothing. The bare name "gateway" is never asked.
    EXPECT_EQ(dns.questions(), (std::vector<std::string>{"gateway.other.test", "gateway.corp.test"}));
}

// The test resolver must never fall back on the machine's configuration.
TEST(Resolver, AResolverWithoutNameserversFindsNothing) {
    const TResolver resolver({}, {});
    EXPECT_EQ(resolveOutcome(resolver, "localhost"), "error:Host name resolution for \"localhost\" failed.");
}

}  // namespace
