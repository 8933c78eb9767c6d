/*
 * Serves a fake VPN provider's documents and client certificates over HTTPS. The constructor
 * issues server certificates from CAs shared across the program and starts one or two test HTTP
 * servers, all routing requests to respond() on their threads. respond() prefers a canned answer,
 * then serves the provider document, the CA text, the service document or a newly issued client
 * certificate, and answers 404 otherwise. The state that tests change while the servers answer
 * (service document, canned answers, certificate counter, lifetimes, issued list) sits behind
 * mutex_.
 */
#include "support/fake_provider.h"

#include <cstdio>

std::string jsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char byte : text) {
        switch (byte) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                // The cast to unsigned char keeps bytes above 0x7f from reading as negative and
                // being escaped as controls.
                if (static_cast<unsigned char>(byte) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
                    quoted += escape;
                } else {
                    quoted += byte;
                }
        }
    }
    return quoted + "\"";
}

std::string TFakeServiceDocument::text() const {
    std::string text =
        "{\n  \"serial\": 3,\n  \"version\": 3,\n"
        "  \"locations\": {\"local\": {\"country_code\": \"XX\", \"hemisphere\": \"N\", \"name\": \"Loopback\", "
        "\"timezone\": \"+0\"}},\n"
        "  \"openvpn_configuration\": {";
    for (std::size_t i = 0; i < openVpnSettings.size(); ++i) {
        // A separator precedes every member after the first.
        text += (i ? ", " : "") + jsonString(openVpnSettings[i].first) + ": " + openVpnSettings[i].second;
    }
    text += "},\n  \"gateways\": [";
    for (std::size_t i = 0; i < gatewayHosts.size(); ++i) {
        text += i ? ",\n    " : "\n    ";
        text +=
            "{\"capabilities\": {\"adblock\": false, \"filter_dns\": false, \"limited\": false, "
            "\"transport\": [{\"type\": \"openvpn\", \"ports\": [\"53\", \"80\", \"1194\"], "
            "\"protocols\": [\"tcp\", \"udp\"]}]}, \"host\": " +
            jsonString(gatewayHosts[i]) + ", \"ip_address\": \"127.0.0.1\", \"location\": \"local\"}";
    }
    text += "\n  ]\n}\n";
    return text;
}

namespace {

// Function-local statics: each CA is made on its first call and shared by every provider in the
// program, and C++ makes that first initialization thread-safe.
const TTestCa& sharedProviderCa() {
    static const TTestCa ca("Velmor Fake Provider CA");
    return ca;
}

const TTestCa& sharedWebCa() {
    static const TTestCa ca("Velmor Fake Web CA");
    return ca;
}

}  // namespace

// providerCa_ is a reference member, so it has to be bound in the initializer list.
TFakeProvider::TFakeProvider(TFakeProviderOptions options) : options_(options), providerCa_(sharedProviderCa()) {
    const auto handler = [this](const TTestHttpRequest& request) { return respond(request); };
    const TIssuedCertificate providerSigned = providerCa_.issueServer();
    // With a separate API server, the provider-signed certificate goes to the API server and the
    // web server gets one from the web CA. Otherwise the web server alone serves every path with
    // the provider-signed certificate.
    if (options_.apiUnderProviderCa) {
        webCa_ = &sharedWebCa();
        const TIssuedCertificate webSigned = webCa_->issueServer();
        apiServer_ = std::make_unique<TTestHttpServer>(
            handler, TTestTlsIdentity{providerSigned.certificatePem, providerSigned.privateKeyPem});
        webServer_ = std::make_unique<TTestHttpServer>(
            handler, TTestTlsIdentity{webSigned.certificatePem, webSigned.privateKeyPem});
    } else {
        webServer_ = std::make_unique<TTestHttpServer>(
            handler, TTestTlsIdentity{providerSigned.certificatePem, providerSigned.privateKeyPem});
    }
}

TFakeProvider::~TFakeProvider() = default;

TProviderSettings TFakeProvider::settings() const {
    TProviderSettings settings;
    settings.providerDocUrl = webUrl("/provider.json");
    settings.renewCertUrl = apiUri() + "/3/cert";
    // Trusts only the CA of the web server's certificate: the web CA when one exists, otherwise
    // the provider CA.
    settings.fetch.trustAnchorsPem = webCa_ ? webCa_->certificatePem() : providerCa_.certificatePem();
    return settings;
}

std::string TFakeProvider::apiUri() const {
    // Without an API server of its own, the web server answers API paths too.
    const TTestHttpServer& api = apiServer_ ? *apiServer_ : *webServer_;
    return api.url("");
}

std::string TFakeProvider::webUrl(std::string_view path) const { return webServer_->url(path); }

std::string TFakeProvider::providerDocument() const {
    return "{\n  \"api_uri\": " + jsonString(apiUri()) +
           ",\n  \"api_version\": \"3\",\n  \"ca_cert_uri\": " + jsonString(webUrl("/ca.crt")) +
           ",\n  \"default_language\": \"en\",\n  \"domain\": \"velmor.test\",\n"
           "  \"name\": {\"en\": \"Velmor\"},\n  \"services\": [\"openvpn\"]\n}\n";
}

std::string TFakeProvider::caCertificateText() const {
    std::string text = providerCa_.certificatePem();
    // The client CA is appended only when it is a different object from the provider CA; the two
    // are compared by address.
    if (options_.clientCa != nullptr && options_.clientCa != &providerCa_) {
        text += options_.clientCa->certificatePem();
    }
    return text;
}

void TFakeProvider::setServiceDocument(TFakeServiceDocument document) {
    const std::lock_guard lock(mutex_);
    serviceDocument_ = std::move(document);
}

TFakeServiceDocument TFakeProvider::serviceDocument() const {
    const std::lock_guard lock(mutex_);
    return serviceDocument_;
}

void TFakeProvider::answer(const std::string& path, int status, std::string body) {
    const std::lock_guard lock(mutex_);
    // A later answer for the same path replaces the earlier one.
    cannedAnswers_[path] = TTestHttpServer::response(status, status == 200 ? "OK" : "Canned", body);
}

void TFakeProvider::clearAnswers() {
    const std::lock_guard lock(mutex_);
    cannedAnswers_.clear();
}

void TFakeProvider::setClientCertificateLifetime(std::chrono::seconds lifetime, std::chrono::seconds start) {
    const std::lock_guard lock(mutex_);
    clientCertificateLifetime_ = lifetime;
    clientCertificateStart_ = start;
}

std::vector<std::string> TFakeProvider::issuedCertificates() const {
    const std::lock_guard lock(mutex_);
    return issuedCertificates_;
}

std::vector<std::string> TFakeProvider::requestedPaths() const {
    std::vector<std::string> paths;
    // All web requests come first, then all API requests; the two lists are not interleaved by
    // time.
    for (const TTestHttpServer* server : {webServer_.get(), apiServer_.get()}) {
        if (server != nullptr) {
            for (const TTestHttpRequest& request : server->requests()) {
                paths.push_back(request.target);
            }
        }
    }
    return paths;
}

std::size_t TFakeProvider::apiRequestCount() const {
    return apiServer_ ? apiServer_->requestCount() : webServer_->requestCount();
}

namespace {

bool endsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

}  // namespace

std::string TFakeProvider::respond(const TTestHttpRequest& request) {
    const std::string& path = request.target;
    {
        const std::lock_guard lock(mutex_);
        // The lock is released before the default responses are built, because serviceDocument()
        // takes the same mutex again.
        if (const auto canned = cannedAnswers_.find(path); canned != cannedAnswers_.end()) {
            return canned->second;
        }
    }
    if (path == "/provider.json") {
        return TTestHttpServer::okResponse(providerDocument(), "application/json");
    }
    if (path == "/ca.crt") {
        return TTestHttpServer::okResponse(caCertificateText(), "application/x-x509-ca-cert");
    }
    // Matching on the ending accepts any api_uri prefix and API version.
    if (endsWith(path, "/config/eip-service.json")) {
        return TTestHttpServer::okResponse(serviceDocument().text(), "application/json");
    }
    if (endsWith(path, "/cert")) {
        const TTestCa& issuer = options_.clientCa != nullptr ? *options_.clientCa : providerCa_;
        int serial = 0;
        std::chrono::seconds lifetime{};
        std::chrono::seconds start{};
        {
            const std::lock_guard lock(mutex_);
            // The serial is taken under the lock, so concurrent requests get distinct serials; the
            // first certificate is named velmor-client-1.
            serial = ++certificateSerial_;
            lifetime = clientCertificateLifetime_;
            start = clientCertificateStart_;
        }
        // Issuing runs outside the lock, since it may have to generate a key.
        const TIssuedCertificate issued =
            issuer.issueClient("velmor-client-" + std::to_string(serial), options_.freshClientKeys,
                               options_.clientKeyForm, lifetime, start);
        // The body holds the key PEM first, then the certificate PEM.
        const std::string body = issued.privateKeyPem + issued.certificatePem;
        {
            const std::lock_guard lock(mutex_);
            issuedCertificates_.push_back(body);
        }
        return TTestHttpServer::okResponse(body, "text/plain");
    }
    return TTestHttpServer::response(404, "Not Found", "no such path on the fake provider\n");
}
