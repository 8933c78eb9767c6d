#pragma once

#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/c_release.h"

// Certificates in PEM text, read with OpenSSL in this one place.
//
// Which certificate a text holds is told by its DER bytes: two PEM texts that differ only in
// line ends, in text around the boundaries or in the certificates that follow (a chain) hold
// the same client certificate when these bytes are equal.

using TX509 = std::unique_ptr<X509, TRelease<X509_free>>;

// The first certificate in PEM text, whatever stands before its boundary; nothing when there is
// none OpenSSL can read.
TX509 firstCertificate(std::string_view pemText);

std::optional<std::string> certificateDer(const X509& certificate);

// The DER bytes of the first certificate in PEM text.
std::optional<std::string> firstCertificateDer(std::string_view pemText);

// The profile's client certificate: the first certificate of its first <cert> block.
std::optional<std::string> profileCertificateDer(std::string_view profileText);
