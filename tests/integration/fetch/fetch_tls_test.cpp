/*
 * Integration tests run fetchDocument against a local TLS test server whose certificates come from
 * test CAs, checking which servers are accepted given the trust anchors in TFetchOptions, what
 * server name and Host header reach the server, and how the way a session ends decides whether a
 * body is whole. Both CAs are created once and shared by every test, while each test starts its
 * own TTestHttpServer with a freshly issued identity. fetchOutcome folds a thrown TAppError into
 * an "error:" string, so a success and a failure each compare against a single expected value.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "provider/fetch/fetch_document.h"
#include "provider/fetch/resolver.h"
#include "support/dns_responder.h"
#include "support/test_http_server.h"
#include "support/test_pki.h"

// fetchDocument over TLS: which servers are trusted, what the client tells them, and a body
// that crosses many TLS records.

namespace {

// Returns the fetched body, or "error:" followed by the message of a TAppError; any other
// exception escapes and fails the test.
std::string fetchOutcome(const std::string& url, const TFetchOptions& options) {
    try {
        return fetchDocument(url, options);
    } catch (const TAppError& error) {
        return std::string("error:") + error.what();
    }
}

// The answer echoes the request target, so the result shows exactly what the client sent; in the
// first test the URL fragment is left out and the query is kept.
std::string echoTarget(const TTestHttpRequest& request) { return TTestHttpServer::okResponse("got " + request.target); }

class FetchDocumentTls : public ::testing::Test {
protected:
    // Both CAs carry the same subject name, so a chain from otherCa can match ca only by name and
    // never by key; the case "issued by a CA that is not passed" relies on that.
    static void SetUpTestSuite() {
        ca = std::make_unique<TTestCa>("Velmor Test CA");
        otherCa = std::make_unique<TTestCa>("Velmor Test CA");  // same name, another key
    }
    // Resetting here destroys the CAs when the suite ends, not during static destruction.
    static void TearDownTestSuite() {
        ca.reset();
        otherCa.reset();
    }

    static TTestTlsIdentity identity(const TIssuedCertificate& issued) {
        return {issued.certificatePem, issued.privateKeyPem};
    }
    // Options that carry nothing but anchor text; an empty string passes no anchors at all, which
    // is the "system store only" case.
    static TFetchOptions trusting(const std::string& pem) {
        TFetchOptions options;
        options.trustAnchorsPem = pem;
        return options;
    }

    static std::unique_ptr<TTestCa> ca;
    static std::unique_ptr<TTestCa> otherCa;
};

// The static members need definitions outside the class; they stay null until SetUpTestSuite runs.
std::unique_ptr<TTestCa> FetchDocumentTls::ca;
std::unique_ptr<TTestCa> FetchDocumentTls::otherCa;

TEST_F(FetchDocumentTls, TrustsAServerOfAPassedCaAndSendsNoServerNameForAnAddress) {
    TTestHttpServer server(echoTarget, identity(ca->issueServer()));
    // Text around the certificates and a second, unrelated CA change nothing.
    const std::string anchors = "provider CA follows\n" + otherCa->certificatePem() + ca->certificatePem() + "end\n";
    const std::string url = server.url("/3/cert?x=1#part");
    EXPECT_EQ(fetchOutcome(url, trusting(anchors)), "got /3/cert?x=1") << url;
    // ASSERT stops the test before requests()[0] is read when no request arrived.
    ASSERT_EQ(server.requestCount(), 1u);
    // The URL's host is an IP literal, so the client sends no server name; an empty serverName
    // records that no name was offered.
    EXPECT_EQ(server.requests()[0].serverName, "") << url;
    EXPECT_EQ(server.requests()[0].header("Host"), "127.0.0.1:" + std::to_string(server.port())) << url;
    // Exactly one close-notify shows the client ends its session with the TLS alert rather than a
    // bare TCP close.
    EXPECT_EQ(server.closeNotifyCount(), 1u) << url;
}

// Also a call that fails on the answer ends the TLS session with a close-notify.
TEST_F(FetchDocumentTls, EndsTheSessionWithACloseNotifyAfterARefusedAnswer) {
    TTestHttpServer server([](const TTestHttpRequest&) { return TTestHttpServer::response(404, "Not Found", "gone"); },
                           identity(ca->issueServer()));
    EXPECT_EQ(fetchOutcome(server.url("/"), trusting(ca->certificatePem())),
              "error:Unexpected response status code: 404");
    EXPECT_EQ(server.closeNotifyCount(), 1u);
}

TEST_F(FetchDocumentTls, RefusesServersThatCannotBeVerified) {
    TServerCertificateRequest expired = loopbackServerRequest();
    expired.notBefore = std::chrono::hours(-48);
    expired.notAfter = std::chrono::hours(-24);
    TServerCertificateRequest otherHost;
    otherHost.dnsNames = {"velmor.test"};
    otherHost.ipAddresses = {"127.0.0.2"};

    struct TRefusalCase {
        const char* name;
        TIssuedCertificate served;
        std::string anchors;
    };
    const std::vector<TRefusalCase> cases{
        {"issued by a CA that is not passed", otherCa->issueServer(), ca->certificatePem()},
        {"system store only", ca->issueServer(), ""},
        {"anchor text without a certificate", ca->issueServer(), "no certificate here"},
        {"expired", ca->issueServer(expired), ca->certificatePem()},
        {"made for another host", ca->issueServer(otherHost), ca->certificatePem()},
        {"self-signed", TTestCa::selfSignedServer(), ca->certificatePem()},
    };
    // Each case gets a fresh server. Every refusal yields the same connect error and a request
    // count of zero, so verification fails during the handshake, before any HTTP byte is sent.
    for (const auto& [name, served, anchors] : cases) {
        TTestHttpServer server(echoTarget, identity(served));
        EXPECT_EQ(fetchOutcome(server.url("/"), trusting(anchors)),
                  "error:Connect to 127.0.0.1:" + std::to_string(server.port()) + " failed.")
            << name;
        EXPECT_EQ(server.requestCount(), 0u) << name << ": the request must not be sent";
    }
}

// A host name found by DNS is the server name sent and the name the certificate must carry;
// the Host line keeps the port the URL writes, as the renewal address does with ":443".
TEST_F(FetchDocumentTls, VerifiesAHostNameAndSendsItAsServerName) {
    // The record's name is in mixed case. The resolver asks only this responder and has an empty
    // search list.
    TDnsResponder dns({{"Api.Velmor.Test", TDnsRecord::TType::a, "127.0.0.1"}});
    const TResolver resolver({dns.nameserver()}, {});
    // named lists no IP address, so it can pass only through a match on the host name.
    TServerCertificateRequest named;
    named.dnsNames = {"api.velmor.test"};
    TServerCertificateRequest wrongName;
    wrongName.dnsNames = {"www.velmor.test"};
    wrongName.ipAddresses = {"127.0.0.1"};

    TFetchOptions options = trusting(ca->certificatePem());
    options.resolver = &resolver;
    {
        TTestHttpServer server(echoTarget, identity(ca->issueServer(named)));
        const std::string url = server.url("/3/cert", "Api.Velmor.Test");
        EXPECT_EQ(fetchOutcome(url, options), "got /3/cert") << url;
        ASSERT_EQ(server.requestCount(), 1u) << url;
        // The name is sent in the URL's own case even though the certificate holds it in lower
        // case, so the match against the certificate ignores case.
        EXPECT_EQ(server.requests()[0].serverName, "Api.Velmor.Test") << url;
        EXPECT_EQ(server.requests()[0].header("Host"), "Api.Velmor.Test:" + std::to_string(server.port())) << url;
    }
    {
        TTestHttpServer server(echoTarget, identity(ca->issueServer(wrongName)));
        const std::string url = server.url("/3/cert", "api.velmor.test");
        EXPECT_EQ(fetchOutcome(url, options),
                  "error:Connect to api.velmor.test:" + std::to_string(server.port()) + " failed.")
            << url;
    }
}

// Only the server's close-notify proves that a body framed by the close is whole: a bare TCP
// close, or one that cuts the last record short, could come from anyone on the path. A body
// framed by its length or by chunks is whole once its last byte is in, however the server
// closes afterwards.
TEST_F(FetchDocumentTls, ABodyFramedByTheCloseNeedsTheServersCloseNotify) {
    using TEnding = TTestTlsBehaviour::TEnding;
    // 4096 bytes, a chunk of size 1000 in hex.
    const std::string pem = "-----BEGIN CERTIFICATE-----\n" + std::string(4041, 'A') + "\n-----END CERTIFICATE-----\n";
    // HTTP/1.0 with no Content-Length: only the end of the connection marks the end of the body.
    const std::string untilClose = "HTTP/1.0 200 OK\r\n\r\n" + pem;
    const std::string counted = TTestHttpServer::okResponse(pem);
    // The chunk size 1000 in hex is 4096, exactly the length of pem, and the zero-size chunk that
    // follows ends the body.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + pem + "\r\n0\r\n\r\n";
    // The header announces 2000 hex, which is 8192 bytes, but only 4096 follow, so the close
    // always falls inside the chunk.
    const std::string chunkedCut = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2000\r\n" + pem;
    struct TEndingCase {
        const char* name;
        std::string answer;
        TEnding ending;
        bool whole;
    };
    const std::vector<TEndingCase> cases{
        {"until the close, with close-notify", untilClose, TEnding::closeNotify, true},
        {"until the close, bare TCP close", untilClose, TEnding::plainClose, false},
        {"until the close, last record cut in half", untilClose, TEnding::recordCutInHalf, false},
        {"counted, bare TCP close after the last byte", counted, TEnding::plainClose, true},
        {"counted, last record cut in half", counted, TEnding::recordCutInHalf, false},
        {"chunked, bare TCP close after the last chunk", chunked, TEnding::plainClose, true},
        {"chunked, bare TCP close inside a chunk", chunkedCut, TEnding::plainClose, false},
    };
    // This checks the length arithmetic of pem: 28 bytes of header line, 4041 letters and 27 bytes
    // of footer make 4096.
    ASSERT_EQ(pem.size(), 4096u);
    for (const auto& [name, answer, ending, whole] : cases) {
        // The handler holds answer by reference; this is valid because the server is destroyed at
        // the end of each iteration, while cases still lives.
        TTestHttpServer server([&](const TTestHttpRequest&) { return answer; }, identity(ca->issueServer()),
                               {.ending = ending});
        // A whole body comes back unchanged. Each cut-off case must fail with the
        // incomplete-response error and must not return the bytes it got.
        const std::string expected = whole ? pem
                                           : "error:Connection to 127.0.0.1:" + std::to_string(server.port()) +
                                                 " closed before the response was complete.";
        EXPECT_EQ(fetchOutcome(server.url("/ca.crt"), trusting(ca->certificatePem())), expected) << name;
    }
}

TEST_F(FetchDocumentTls, ReturnsALargeBodyByteForByte) {
    // That is 3 MiB plus 17 bytes. With at most 16 KiB of plaintext per TLS record, the body needs
    // at least 193 records, and the last one is only partly filled.
    std::string body(3 * 1024 * 1024 + 17, '\0');
    // The bytes repeat with period 251, a prime, and include NUL. A lost, repeated or reordered
    // record therefore changes the content, while the period stays out of step with power-of-two
    // record and buffer sizes.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
    TTestHttpServer counted([&](const TTestHttpRequest&) { return TTestHttpServer::okResponse(body); },
                            identity(ca->issueServer()));
    // This server relies on the default ending, a close-notify, which is what makes a body framed
    // by the close count as whole.
    TTestHttpServer untilClose([&](const TTestHttpRequest&) { return "HTTP/1.0 200 OK\r\n\r\n" + body; },
                               identity(ca->issueServer()));
    for (const TTestHttpServer* server : {&counted, &untilClose}) {
        const std::string fetched = fetchOutcome(server->url("/big"), trusting(ca->certificatePem()));
        EXPECT_EQ(fetched.size(), body.size()) << server->url("/big");
        // Comparing with == inside EXPECT_TRUE reports only the verdict, so a failure does not
        // print two 3 MiB strings.
        EXPECT_TRUE(fetched == body) << server->url("/big");
    }
}

}  // namespace
