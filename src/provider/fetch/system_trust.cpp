/*
 * Fills an OpenSSL certificate store with the system's trust anchors. The default certificate file
 * is parsed into a certificate stack once per process, and each call adds those shared
 * certificates to the given store. A hashed-directory lookup is also attached, which loads
 * certificates only when verification asks for them.
 */
#include "provider/fetch/system_trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <memory>

namespace {

struct TCertificateStackFree {
    void operator()(STACK_OF(X509) * certificates) const { sk_X509_pop_free(certificates, X509_free); }
};
using TCertificateStack = std::unique_ptr<STACK_OF(X509), TCertificateStackFree>;

// The certificates of the default file, read on first use and never changed after.
const STACK_OF(X509) * bundledCertificates() {
    static const TCertificateStack certificates = [] {
        // The environment variable that OpenSSL names for the certificate file takes precedence
        // over the built-in path.
        const char* path = std::getenv(X509_get_default_cert_file_env());
        if (!path) path = X509_get_default_cert_file();
        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> loader(X509_STORE_new(), X509_STORE_free);
        if (!loader || X509_STORE_load_file(loader.get(), path) != 1) {
            ERR_clear_error();  // no bundle: the directory alone serves
            return TCertificateStack(sk_X509_new_null());
        }
        // The stack holds its own references to the certificates, so it stays valid after the
        // loader store is freed.
        return TCertificateStack(X509_STORE_get1_all_certs(loader.get()));
    }();
    return certificates.get();
}

}  // namespace

void addSystemTrust(x509_store_st* store) {
    const STACK_OF(X509)* certificates = bundledCertificates();
    for (int i = 0; certificates && i < sk_X509_num(certificates); ++i) {
        // The store takes its own reference to each certificate, so the shared stack is never
        // changed or freed here.
        X509_STORE_add_cert(store, sk_X509_value(certificates, i));
    }
    if (X509_LOOKUP* directory = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
        // With a null path, the default directory or the one in the OpenSSL directory environment
        // variable is used.
        X509_LOOKUP_add_dir(directory, nullptr, X509_FILETYPE_DEFAULT);
    }
    // Failures to add duplicates or to find the directory are left out of the thread's error
    // queue, so later calls don't misread them.
    ERR_clear_error();
}
