#include "notify/renewal_failure_notice.h"

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/c_release.h"
#include "core/formatted_text.h"
#include "core/shown_message.h"
#include "core/translation.h"

namespace {

// Sixteen hex digits that stay the same for a path from one run to the next (FNV-1a).
std::string pathDigest(std::string_view path) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : path) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = digits[hash & 0xF];
    return text;
}

// The program a click starts has a working directory of its own.
std::string absolutePath(std::string_view path) {
    const std::string given(path);
    const std::unique_ptr<gchar, TRelease<g_free>> absolute(g_canonicalize_filename(given.c_str(), nullptr));
    return absolute ? std::string(absolute.get()) : given;
}

std::string_view fileName(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<TDesktopNotice> renewalFailureNotice(std::string_view profilePath, TCertificateTime ends,
                                                   TCertificateTime now, std::string_view message,
                                                   std::string_view cause) {
    if (ends - now > std::chrono::days{renewalNoticeDays}) return std::nullopt;
    std::string causeLine = messageWithFullStop(message);
    if (!cause.empty()) causeLine += " " + messageWithFullStop(cause);
    for (char& c : causeLine) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return TDesktopNotice{
        .id = "renewal-failed-" + pathDigest(profilePath),
        .title = formatText(tr("VPN certificate of {1} not renewed"), fileName(profilePath)),
        .body =
            formatText(now >= ends ? tr("It ended {1}; renewing failed: {2}") : tr("It ends {1}; renewing failed: {2}"),
                       utcDateTimeText(ends), causeLine),
        .profile = absolutePath(profilePath),
    };
}

std::optional<TDesktopNotice> renewalFailureNotice(std::string_view profilePath, std::string_view profileText,
                                                   TCertificateTime now, std::string_view message,
                                                   std::string_view cause) {
    const std::optional<TCertificateValidity> validity = clientCertificateValidity(profileText);
    if (!validity) return std::nullopt;
    return renewalFailureNotice(profilePath, validity->notAfter, now, message, cause);
}

void noticeFailedRenewal(std::string_view profilePath, TCertificateTime ends, std::string_view message,
                         std::string_view cause) {
    if (const std::optional<TDesktopNotice> notice =
            renewalFailureNotice(profilePath, ends, certificateNow(), message, cause)) {
        sendDesktopNotice(*notice);
    }
}
