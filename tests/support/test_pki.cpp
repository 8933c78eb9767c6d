#include "support/test_pki.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <utility>

#include "core/c_release.h"

namespace {

using TKey = std::unique_ptr<EVP_PKEY, TRelease<EVP_PKEY_free>>;
using TCertificate = std::unique_ptr<X509, TRelease<X509_free>>;
using TBio = std::unique_ptr<BIO, TRelease<BIO_free>>;
using TBigNumber = std::unique_ptr<BIGNUM, TRelease<BN_free>>;
using TExtension = std::unique_ptr<X509_EXTENSION, TRelease<X509_EXTENSION_free>>;

[[noreturn]] void fail(const std::string& what) {
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw std::runtime_error("test PKI: " + what + ": " + reason);
}

TKey makeKey() {
    TKey key(EVP_RSA_gen(2048));
    if (!key) fail("RSA key generation");
    return key;
}

TKey makeEcKey() {
    TKey key(EVP_EC_gen("P-256"));
    if (!key) fail("EC key generation");
    return key;
}

// RSA generation is the slow part of a test, so leaf certificates share one key.
TKey leafKey(bool fresh) {
    if (fresh) return makeKey();
    static const TKey shared = makeKey();
    EVP_PKEY_up_ref(shared.get());
    return TKey(shared.get());
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificateText(X509* certificate) {
    TBio bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(bio.get(), certificate)) fail("writing a certificate");
    return bioText(bio.get());
}

std::string pkcs8KeyText(EVP_PKEY* key) {
    TBio bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) fail("writing a key");
    return bioText(bio.get());
}

std::string traditionalKeyText(EVP_PKEY* key) {
    TBio bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
        fail("writing a key in its traditional form");
    }
    return bioText(bio.get());
}

struct TCertificateOrder {
    std::string commonName;
    EVP_PKEY* subjectKey = nullptr;
    EVP_PKEY* issuerKey = nullptr;
    X509* issuer = nullptr;  // null: self-signed
    std::chrono::seconds notBefore{};
    std::chrono::seconds notAfter{};
    std::vector<std::pair<int, std::string>> extensions;  // NID and its OpenSSL config text
};

TCertificate makeCertificate(const TCertificateOrder& order) {
    TCertificate certificate(X509_new());
    X509* cert = certificate.get();
    X509_set_version(cert, 2);

    // A random positive serial, so two certificates of one CA never share one.
    unsigned char serialBytes[8];
    RAND_bytes(serialBytes, sizeof serialBytes);
    serialBytes[0] &= 0x7f;
    TBigNumber serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert));

    X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(order.notBefore.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(order.notAfter.count()));
    X509_set_pubkey(cert, order.subjectKey);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(order.commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, order.issuer ? X509_get_subject_name(order.issuer) : subject);

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, order.issuer ? order.issuer : cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : order.extensions) {
        TExtension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
        if (!extension || !X509_add_ext(cert, extension.get(), -1)) fail("extension " + value);
    }
    if (!X509_sign(cert, order.issuerKey, EVP_sha256())) fail("signing " + order.commonName);
    return certificate;
}

std::string subjectAltNames(const TServerCertificateRequest& request) {
    std::string names;
    for (const std::string& name : request.dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + name;
    for (const std::string& address : request.ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + address;
    return names;
}

TCertificateOrder serverOrder(const TServerCertificateRequest& request, EVP_PKEY* key) {
    TCertificateOrder order{.commonName = request.commonName,
                            .subjectKey = key,
                            .notBefore = request.notBefore,
                            .notAfter = request.notAfter,
                            .extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                           {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                           {NID_ext_key_usage, "serverAuth"},
                                           {NID_subject_key_identifier, "hash"}}};
    const std::string altNames = subjectAltNames(request);
    if (!altNames.empty()) order.extensions.emplace_back(NID_subject_alt_name, altNames);
    return order;
}

}  // namespace

struct TTestCa::TAuthority {
    TKey key;
    TCertificate certificate;
};

TServerCertificateRequest loopbackServerRequest() {
    TServerCertificateRequest request;
    request.dnsNames = {"localhost"};
    request.ipAddresses = {"127.0.0.1"};
    return request;
}

TTestCa::TTestCa(const std::string& commonName) : authority_(std::make_unique<TAuthority>()) {
    authority_->key = makeKey();
    authority_->certificate = makeCertificate({.commonName = commonName,
                                               .subjectKey = authority_->key.get(),
                                               .issuerKey = authority_->key.get(),
                                               .notBefore = std::chrono::hours(-24),
                                               .notAfter = std::chrono::hours(24 * 3650),
                                               .extensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                                                              {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                                              {NID_subject_key_identifier, "hash"},
                                                              {NID_authority_key_identifier, "keyid:always"}}});
    certificatePem_ = certificateText(authority_->certificate.get());
    privateKeyPem_ = pkcs8KeyText(authority_->key.get());
}

TTestCa::~TTestCa() = default;

TIssuedCertificate TTestCa::issueServer(const TServerCertificateRequest& request) const {
    TKey key = leafKey(request.freshKey);
    TCertificateOrder order = serverOrder(request, key.get());
    order.issuer = authority_->certificate.get();
    order.issuerKey = authority_->key.get();
    order.extensions.emplace_back(NID_authority_key_identifier, "keyid:always");
    TCertificate certificate = makeCertificate(order);
    return {certificateText(certificate.get()), pkcs8KeyText(key.get())};
}

TIssuedCertificate TTestCa::issueClient(const std::string& commonName, bool freshKey, TClientKeyForm form,
                                        std::chrono::seconds lifetime, std::chrono::seconds start) const {
    TKey key = form == TClientKeyForm::ec ? makeEcKey() : leafKey(freshKey);
    TCertificate certificate = makeCertificate({.commonName = commonName,
                                                .subjectKey = key.get(),
                                                .issuerKey = authority_->key.get(),
                                                .issuer = authority_->certificate.get(),
                                                .notBefore = start,
                                                .notAfter = lifetime,
                                                .extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                                               {NID_key_usage, "critical,digitalSignature"},
                                                               {NID_ext_key_usage, "clientAuth"},
                                                               {NID_subject_key_identifier, "hash"},
                                                               {NID_authority_key_identifier, "keyid:always"}}});
    // The "traditional" writer gives PKCS#1 for RSA and SEC 1 for EC.
    const bool traditional = form != TClientKeyForm::pkcs8;
    return {certificateText(certificate.get()), traditional ? traditionalKeyText(key.get()) : pkcs8KeyText(key.get())};
}

TIssuedCertificate TTestCa::selfSignedServer(const TServerCertificateRequest& request) {
    TKey key = leafKey(request.freshKey);
    TCertificateOrder order = serverOrder(request, key.get());
    order.issuerKey = key.get();
    TCertificate certificate = makeCertificate(order);
    return {certificateText(certificate.get()), pkcs8KeyText(key.get())};
}

