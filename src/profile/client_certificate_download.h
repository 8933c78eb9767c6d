#pragma once

#include <array>
#include <string>
#include <string_view>

// The PEM boundary lines around the client certificate in a certificate download.
inline constexpr std::string_view certBegin = "-----BEGIN CERTIFICATE-----";
inline constexpr std::string_view certEnd = "-----END CERTIFICATE-----";

// The begin and end boundary lines of one PEM form of a private key.
struct TKeyForm {
    std::string_view begin;
    std::string_view end;
};

// The private-key forms OpenSSL writes: PKCS#1 RSA (what providers traditionally hand out),
// PKCS#8 (OpenSSL 3's default for every key type) and SEC 1 EC.
inline constexpr std::array<TKeyForm, 3> keyForms{{
    {"-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----"},
    {"-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----"},
    {"-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----"},
}};

// begin text, "(?s)(.*)", end text: group 1 is everything between the first begin boundary and
// the last end boundary after it.
extern const std::string certExpression;
// One expression per entry of keyForms, in the same order.
extern const std::array<std::string, keyForms.size()> keyExpressions;

// The certificate and the private key as they stand in a download, each from the first
// character of its begin boundary to the last character of its end boundary, byte for byte.
struct TClientCredentials {
    std::string certificateBlock;
    std::string keyBlock;
};

// Throws TAppError when the download holds no certificate or no private key: a profile without
// them cannot connect, and renewal would replace a working key with nothing.
TClientCredentials clientCredentials(std::string_view download);
