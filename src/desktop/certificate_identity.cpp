/*
 * Reduces PEM text to the DER bytes of its first certificate, so that certificates are compared by
 * content rather than by how their text is laid out. profileCertificateDer finds the profile's
 * cert block and hands it to firstCertificateDer. Any step that fails gives nothing instead of
 * raising.
 */
#include "desktop/certificate_identity.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "core/c_release.h"
#include "desktop/profile_blocks.h"

namespace {


void freeOpenSslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }

}  // namespace

std::optional<std::string> firstCertificateDer(std::string_view pemText) {
    // BIO_new_mem_buf takes an int length, so larger text is refused rather than cut.
    if (pemText.size() > INT_MAX) return std::nullopt;
    const std::unique_ptr<BIO, TRelease<BIO_free>> bio(
        BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())));
    if (!bio) return std::nullopt;
    // Skips whatever stands before the first boundary; OpenSSL takes CRLF and LF alike.
    const std::unique_ptr<X509, TRelease<X509_free>> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        ERR_clear_error();  // a later TLS handshake must not find this failure in the queue
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, which must be released with
    // OPENSSL_free. A size of zero or below means the encoding failed.
    const int size = i2d_X509(certificate.get(), &der);
    if (size <= 0) return std::nullopt;
    const std::unique_ptr<unsigned char, TRelease<freeOpenSslBytes>> owned(der);
    return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
}

std::optional<std::string> profileCertificateDer(std::string_view profileText) {
    const std::optional<std::string_view> block = profileBlock(profileText, "cert");
    return block ? firstCertificateDer(*block) : std::nullopt;
}
