#include "desktop/vpn_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/certificate_identity.h"
#include "profile/file_descriptor.h"

std::optional<std::string> certificateFileText(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Non-blocking, so that opening a FIFO planted at the path cannot stall renewal.
    const TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > static_cast<off_t>(maxCertificateFileBytes)) {
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > maxCertificateFileBytes) return std::nullopt;  // grew while being read
    }
}

bool usesCertificate(const TVpnConnection& connection, std::string_view der) {
    const std::optional<std::string> text = certificateFileText(connection.certificatePath);
    if (!text) return false;
    const std::optional<std::string> used = firstCertificateDer(*text);
    return used && *used == der;
}
