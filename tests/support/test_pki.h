#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// Certificates made at test time with OpenSSL, so no test depends on files that expire.
//
// Keys are RSA 2048, except client keys asked for as P-256. Leaf certificates share one RSA
// key made once per test program unless a test asks for a fresh one; every CA gets a key of
// its own, so a certificate from one CA never verifies against another CA of the same name.

// A certificate and its private key, both PEM.
struct TIssuedCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
};

// The PEM forms OpenSSL writes for a client's private key.
enum class TClientKeyForm {
    rsa,    // PKCS#1 RSA ("-----BEGIN RSA PRIVATE KEY-----"), the form a provider hands out
    pkcs8,  // the same RSA key as PKCS#8 ("-----BEGIN PRIVATE KEY-----"), OpenSSL 3's default
    ec,     // a fresh P-256 key as SEC 1 ("-----BEGIN EC PRIVATE KEY-----")
};

// What a server certificate holds. Validity is given relative to now, so a test can make an
// expired certificate (notAfter in the past) or one not yet valid.
struct TServerCertificateRequest {
    std::vector<std::string> dnsNames;     // subjectAltName DNS entries
    std::vector<std::string> ipAddresses;  // subjectAltName IP entries, dotted quads
    std::string commonName = "test server";
    std::chrono::seconds notBefore = std::chrono::hours(-1);
    std::chrono::seconds notAfter = std::chrono::hours(24 * 365);
    bool freshKey = false;  // false: the shared leaf key
};

// The usual server certificate for 127.0.0.1 and localhost.
TServerCertificateRequest loopbackServerRequest();

// A self-signed certification authority with the given common name.
class TTestCa {
public:
    explicit TTestCa(const std::string& commonName = "Velmor Test CA");
    ~TTestCa();
    TTestCa(const TTestCa&) = delete;
    TTestCa& operator=(const TTestCa&) = delete;

    const std::string& certificatePem() const { return certificatePem_; }
    const std::string& privateKeyPem() const { return privateKeyPem_; }

    // A certificate for a TLS server (extendedKeyUsage serverAuth); the key is PKCS#8 PEM
    // ("-----BEGIN PRIVATE KEY-----").
    TIssuedCertificate issueServer(const TServerCertificateRequest& request = loopbackServerRequest()) const;

    // A certificate for a TLS client (extendedKeyUsage clientAuth, subject CN = commonName),
    // valid from `start` (an hour ago unless given) until `lifetime` from now, with its key in the
    // given form (an EC key is always new).
    TIssuedCertificate issueClient(const std::string& commonName, bool freshKey = false,
                                   TClientKeyForm form = TClientKeyForm::rsa,
                                   std::chrono::seconds lifetime = std::chrono::hours(24 * 365),
                                   std::chrono::seconds start = std::chrono::hours(-1)) const;

    // A server certificate signed by its own key (issuer = subject), trusted by nobody.
    static TIssuedCertificate selfSignedServer(const TServerCertificateRequest& request = loopbackServerRequest());

private:
    struct TAuthority;  // the CA's key and certificate as OpenSSL objects
    std::unique_ptr<TAuthority> authority_;
    std::string certificatePem_;
    std::string privateKeyPem_;
};
