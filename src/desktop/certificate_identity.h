#pragma once

#include <optional>
#include <string>
#include <string_view>

// Which certificate a text holds, as its DER bytes: two PEM texts that differ only in line
// ends, in text around the boundaries or in the certificates that follow (a chain) hold the
// same client certificate when these bytes are equal.

// The first certificate in PEM text; nothing when there is none OpenSSL can read.
std::optional<std::string> firstCertificateDer(std::string_view pemText);

// The profile's client certificate: the first certificate of its first <cert> block.
std::optional<std::string> profileCertificateDer(std::string_view profileText);
