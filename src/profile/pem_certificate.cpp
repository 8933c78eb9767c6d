/*
 * Reads the first PEM certificate of a text through an OpenSSL memory BIO and turns it into DER
 * bytes, which stand for the certificate's identity. profileCertificateDer chains profileBlock,
 * firstCertificate and certificateDer, so a profile's first <cert> block yields those bytes or
 * nothing.
 */
#include "profile/pem_certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

#include "profile/profile_blocks.h"

namespace {

void freeOpenSslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }

}  // namespace

TX509 firstCertificate(std::string_view pemText) {
    // BIO_new_mem_buf takes its length as an int, so a longer text is turned away here. An empty
    // text holds no certificate.
    if (pemText.empty() || pemText.size() > INT_MAX) return nullptr;
    const std::unique_ptr<BIO, TRelease<BIO_free>> bio(
        BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())));
    if (!bio) return nullptr;
    // Skips whatever stands before the first boundary; OpenSSL takes CRLF and LF alike.
    TX509 certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // A later TLS handshake must not find this read's failure in the thread's error queue.
    ERR_clear_error();
    return certificate;
}

std::optional<std::string> certificateDer(const X509& certificate) {
    unsigned char* der = nullptr;
    // When der starts as null, i2d_X509 allocates the output buffer itself. The unique_ptr below
    // returns it to OPENSSL_free after the bytes are copied into the string.
    const int size = i2d_X509(&certificate, &der);
    if (size <= 0) return std::nullopt;
    const std::unique_ptr<unsigned char, TRelease<freeOpenSslBytes>> owned(der);
    return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
}

std::optional<std::string> firstCertificateDer(std::string_view pemText) {
    const TX509 certificate = firstCertificate(pemText);
    return certificate ? certificateDer(*certificate) : std::nullopt;
}

std::optional<std::string> profileCertificateDer(std::string_view profileText) {
    const std::optional<std::string_view> block = profileBlock(profileText, "cert");
    return block ? firstCertificateDer(*block) : std::nullopt;
}
