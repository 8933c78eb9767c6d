#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provider/provider_state.h"
#include "support/test_http_server.h"
#include "support/test_pki.h"

// The value as a JSON string literal (quoted and escaped), for building documents.
std::string jsonString(std::string_view text);

// What the service document ("/3/config/eip-service.json") holds. Changing it between the
// steps changes what the next fetch gets.
struct TFakeServiceDocument {
    // One gateway per host, in this order.
    std::vector<std::string> gatewayHosts{"gw1.velmor.test", "gw2.velmor.test", "gw3.velmor.test"};
    // The members of "openvpn_configuration" in order: the name and the value as JSON text,
    // so a test can write numbers, nulls or objects as well as strings (see jsonString).
    std::vector<std::pair<std::string, std::string>> openVpnSettings{
        {"auth", jsonString("SHA256")},
        {"cipher", jsonString("AES-256-GCM")},
        {"dev", jsonString("tun")},
        {"keepalive", jsonString("10 30")},
        {"tls-cipher", jsonString("TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384")},
        {"tls-version-min", jsonString("1.2")},
        {"verb", "3"},
    };

    std::string text() const;
};

struct TFakeProviderOptions {
    // Client certificates come from this CA; null: the provider's own CA. The real-client test
    // passes the CA that its OpenVPN server trusts.
    const TTestCa* clientCa = nullptr;
    // Serve the API from a second HTTPS server whose certificate comes from the provider's own
    // CA, which only the downloaded CA text vouches for; the web server's certificate then
    // comes from a separate web CA, the only one settings() trusts.
    bool apiUnderProviderCa = false;
    // A new RSA key for every client certificate (slow: a key takes a good part of a second
    // here); otherwise every certificate is new but shares the test program's leaf key.
    bool freshClientKeys = false;
    // The PEM form of the client keys served.
    TClientKeyForm clientKeyForm = TClientKeyForm::rsa;
};

// A VPN provider on 127.0.0.1 for tests: HTTPS with certificates made at start.
//
// Its CAs are made once per test program and shared by every fake provider in it (an RSA key
// takes a good part of a second on a slow machine); so only the first provider of a program
// waits for keys, and the others start in milliseconds.
//
// Web paths: "/provider.json" (api_uri and ca_cert_uri point back at this provider) and
// "/ca.crt" (the provider's own CA certificate, followed by the client CA's when that is
// another CA). API paths, matched by their ending so any api_uri and api_version work:
// ".../config/eip-service.json" (the service document) and ".../cert", which includes the
// renewal path "/3/cert" (a freshly issued client certificate: its key PEM, in the form the
// options choose, followed by the certificate PEM). A canned answer for an exact path
// overrides all of these. Every request is answered and the connection closed; the
// destructor stops the servers.
class TFakeProvider {
public:
    explicit TFakeProvider(TFakeProviderOptions options = {});
    ~TFakeProvider();
    TFakeProvider(const TFakeProvider&) = delete;
    TFakeProvider& operator=(const TFakeProvider&) = delete;

    // Addresses for the operations: providerDocUrl and renewCertUrl point here, and the fetch
    // options trust the web server's certificate (and nothing of the API server's own CA).
    TProviderSettings settings() const;

    // "https://127.0.0.1:PORT" of the API server, which is the api_uri the provider document names.
    std::string apiUri() const;
    std::string webUrl(std::string_view path) const;
    std::string providerDocument() const;
    std::string caCertificateText() const;

    // The provider's own CA: it signs the client certificates (unless another CA is chosen)
    // and, by default, the web server's certificate.
    const TTestCa& providerCa() const { return providerCa_; }

    void setServiceDocument(TFakeServiceDocument document);
    TFakeServiceDocument serviceDocument() const;

    // Answers `path` (the exact request target) with this status and body from now on.
    void answer(const std::string& path, int status, std::string body);
    void clearAnswers();

    // How long the client certificates issued from now on last (a year unless set), and from when
    // on they are valid (an hour ago unless set), both counted from the moment of issue.
    void setClientCertificateLifetime(std::chrono::seconds lifetime,
                                      std::chrono::seconds start = std::chrono::hours(-1));

    // Every client certificate body served so far, in order.
    std::vector<std::string> issuedCertificates() const;
    // Request targets: the web server's in arrival order, then the API server's when that is
    // a server of its own.
    std::vector<std::string> requestedPaths() const;
    std::size_t apiRequestCount() const;

private:
    std::string respond(const TTestHttpRequest& request);

    TFakeProviderOptions options_;
    const TTestCa& providerCa_;
    const TTestCa* webCa_ = nullptr;  // only with apiUnderProviderCa
    mutable std::mutex mutex_;
    TFakeServiceDocument serviceDocument_;
    std::map<std::string, std::string> cannedAnswers_;
    std::vector<std::string> issuedCertificates_;
    int certificateSerial_ = 0;
    std::chrono::seconds clientCertificateLifetime_ = std::chrono::hours(24 * 365);
    std::chrono::seconds clientCertificateStart_ = std::chrono::hours(-1);
    // Declared last: the servers stop (and join their threads) before the state they use goes.
    std::unique_ptr<TTestHttpServer> apiServer_;  // only with apiUnderProviderCa
    std::unique_ptr<TTestHttpServer> webServer_;
};
