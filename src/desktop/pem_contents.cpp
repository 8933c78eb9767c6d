/*
 * Sorts the PEM blocks of a certificate or key file. pemContents walks the text line by line,
 * pairs each BEGIN boundary with the next END boundary and hands the whole block to addBlock.
 * addBlock asks OpenSSL for a certificate's DER bytes or a private key's public half, and
 * otherwise marks the file as holding other text. The helpers copy OpenSSL's buffers into
 * std::string DER bytes and free them at once, and sha256Hex fingerprints such bytes.
 */
#include "desktop/pem_contents.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "core/c_release.h"
#include "profile/pem_certificate.h"

namespace {

using TBio = std::unique_ptr<BIO, TRelease<BIO_free>>;
using TKey = std::unique_ptr<EVP_PKEY, TRelease<EVP_PKEY_free>>;

// OPENSSL_free is a macro, so TRelease needs this plain function to call it.
void freeOpenSslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }

TBio memoryOf(std::string_view text) {
    // BIO_new_mem_buf takes an int length; longer text gives a null BIO, which callers read as
    // unreadable.
    if (text.size() > INT_MAX) return nullptr;
    return TBio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string publicDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // A null key or a failed encoding gives an empty string, the same result callers take as no
    // key.
    const int size = key != nullptr ? i2d_PUBKEY(key, &der) : 0;
    if (size <= 0) return {};
    const std::unique_ptr<unsigned char, TRelease<freeOpenSslBytes>> owned(der);
    return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// The label of a boundary line "-----BEGIN X-----" or "-----END X-----", or nothing.
std::string_view boundaryLabel(std::string_view line, std::string_view word) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    const std::string prefix = "-----" + std::string(word) + " ";
    if (!line.starts_with(prefix) || !line.ends_with("-----") || line.size() < prefix.size() + 5) return {};
    // A line such as "-----BEGIN -----" yields an empty label, which callers treat as no boundary
    // at all.
    return line.substr(prefix.size(), line.size() - prefix.size() - 5);
}

bool isPrivateKeyLabel(std::string_view label) {
    return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
}

// Adds one complete block (boundaries included) to `contents`.
void addBlock(std::string_view label, std::string_view block, TPemContents& contents) {
    if (label == "CERTIFICATE") {
        const std::optional<std::string> der = firstCertificateDer(block);
        if (der) {
            contents.certificates.push_back(*der);
            return;
        }
    } else if (isPrivateKeyLabel(label)) {
        const std::string key = privateKeyPublic(block);
        if (!key.empty()) {
            contents.keyPublics.push_back(key);
            return;
        }
    }
    contents.otherText = true;
}

}  // namespace

TPemContents pemContents(std::string_view text) {
    TPemContents contents;
    std::string_view label;  // of the block being read; empty between blocks
    std::size_t blockStart = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        // The newline is cut off but a trailing '\r' stays; boundaryLabel and isBlank both ignore
        // it.
        const std::string_view line = text.substr(start, end - start - (text[end - 1] == '\n' ? 1 : 0));
        // Lines inside a block are not looked at here; OpenSSL judges them when addBlock reads the
        // whole block.
        if (label.empty()) {
            label = boundaryLabel(line, "BEGIN");
            if (!label.empty()) {
                // The block starts at the BEGIN line's first byte, so addBlock gets both
                // boundaries.
                blockStart = start;
            } else if (!isBlank(line)) {
                contents.otherText = true;
            }
        } else if (const std::string_view endLabel = boundaryLabel(line, "END"); !endLabel.empty()) {
            // A mismatched END still closes the block under its BEGIN label, but marks the file as
            // holding other text.
            if (endLabel != label) contents.otherText = true;
            addBlock(label, text.substr(blockStart, end - blockStart), contents);
            label = {};
        }
        start = end;
    }
    if (!label.empty()) contents.otherText = true;  // a block without its end
    return contents;
}

std::string certificatePublicKey(std::string_view certificateDer) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(certificateDer.data());
    // d2i_X509 takes a long length and advances `bytes`, a local copy of the pointer.
    if (certificateDer.size() > LONG_MAX) return {};
    const TX509 certificate(d2i_X509(nullptr, &bytes, static_cast<long>(certificateDer.size())));
    if (!certificate) {
        // Empties OpenSSL's error queue so that a failed parse leaves nothing behind for later
        // calls.
        ERR_clear_error();
        return {};
    }
    return publicDer(X509_get0_pubkey(certificate.get()));
}

std::string privateKeyPublic(std::string_view pemText) {
    const TBio bio = memoryOf(pemText);
    if (!bio) return {};
    // An encrypted key is not read: no passphrase is asked for, and OpenSSL's default would
    // prompt on the terminal.
    const TKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    // Cleared whether the read worked or not, since a refused or failed read leaves errors queued.
    ERR_clear_error();
    return publicDer(key.get());
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        // High half of the byte first: 0x3a gives "3" then "a".
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}
