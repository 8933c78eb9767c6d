#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// An OpenVPN connection of NetworkManager as far as renewal cares: its name and the files its
// "cert" and "key" data point to (empty when it has none).
struct TVpnConnection {
    std::string id;
    std::string uuid;
    std::string certificatePath;
    std::string keyPath;
};

// A certificate file is read up to this size; a larger one is no client certificate.
inline constexpr std::size_t maxCertificateFileBytes = 1 << 20;

// The content of a regular file of at most maxCertificateFileBytes; nothing otherwise (a
// missing file, a folder, a pipe that would never end, a file too large to be a certificate).
std::optional<std::string> certificateFileText(const std::string& path);

// Whether the connection's client certificate is the certificate with the DER bytes `der`:
// the first certificate in the file its "cert" data names. The rest of that file (a chain) and
// its line ends do not matter; a connection without a readable certificate file uses none.
bool usesCertificate(const TVpnConnection& connection, std::string_view der);
