#include "profile/certificate_validity.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <memory>

#include "core/c_release.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "profile/number_text.h"
#include "profile/pem_certificate.h"
#include "profile/profile_blocks.h"

namespace {

using TBio = std::unique_ptr<BIO, TRelease<BIO_free>>;

// A name is shown on one line of a terminal; a certificate could hold names of any length.
constexpr std::size_t nameLimit = 1000;

std::string nameText(const X509_NAME* name) {
    TBio bio(BIO_new(BIO_s_mem()));
    // RFC 2253 escapes control characters; multi-byte UTF-8 stays readable.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, static_cast<std::size_t>(size));
    if (text.size() > nameLimit) {
        std::size_t cut = nameLimit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;  // never in the middle of a UTF-8 sequence
        }
        text.resize(cut);
        text += "...";
    }
    return text;
}

std::optional<TCertificateTime> momentOf(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{year{parts.tm_year + 1900}, month{static_cast<unsigned>(parts.tm_mon + 1)},
                              day{static_cast<unsigned>(parts.tm_mday)}};
    return sys_days{date} + hours{parts.tm_hour} + minutes{parts.tm_min} + seconds{parts.tm_sec};
}

}  // namespace

TCertificateTime certificateNow() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::optional<TCertificateValidity> certificateValidity(std::string_view pemText) {
    const TX509 certificate = firstCertificate(pemText);
    if (!certificate) {
        return std::nullopt;
    }
    const std::optional<TCertificateTime> notBefore = momentOf(X509_get0_notBefore(certificate.get()));
    const std::optional<TCertificateTime> notAfter = momentOf(X509_get0_notAfter(certificate.get()));
    if (!notBefore || !notAfter) {
        return std::nullopt;
    }
    return TCertificateValidity{.subject = nameText(X509_get_subject_name(certificate.get())),
                                .issuer = nameText(X509_get_issuer_name(certificate.get())),
                                .notBefore = *notBefore,
                                .notAfter = *notAfter};
}

std::optional<TCertificateValidity> clientCertificateValidity(std::string_view profileText) {
    const std::optional<std::string_view> block = profileBlock(profileText, "cert");
    return block ? certificateValidity(*block) : std::nullopt;
}

// As OpenSSL's verification has it: the certificate is no longer valid from its notAfter second on.
bool isExpired(const TCertificateValidity& validity, TCertificateTime now) { return now >= validity.notAfter; }

bool isNotValidYet(const TCertificateValidity& validity, TCertificateTime now) { return now < validity.notBefore; }

long long daysUntilValid(const TCertificateValidity& validity, TCertificateTime now) {
    if (!isNotValidYet(validity, now)) {
        return 0;
    }
    return std::chrono::ceil<std::chrono::days>(validity.notBefore - now).count();
}

long long daysLeft(const TCertificateValidity& validity, TCertificateTime now) {
    if (isExpired(validity, now)) {
        return 0;
    }
    return std::chrono::ceil<std::chrono::days>(validity.notAfter - now).count();
}

bool expiresWithin(const TCertificateValidity& validity, TCertificateTime now, long long days) {
    return validity.notAfter - now <= std::chrono::days{days};
}

std::string validityText(const std::optional<TCertificateValidity>& validity, TCertificateTime now,
                         const std::function<std::string(TCertificateTime)>& dateText) {
    if (!validity) {
        return tr("No client certificate found");
    }
    if (isExpired(*validity, now)) {
        return formatText(tr("Certificate expired on {1}"), dateText(validity->notAfter));
    }
    if (isNotValidYet(*validity, now)) {
        const long long days = daysUntilValid(*validity, now);
        std::string count;
        appendNumber(count, days, 1);
        return formatText(trn("Certificate not valid before {1} (in {2} day)",
                              "Certificate not valid before {1} (in {2} days)", static_cast<unsigned long>(days)),
                          dateText(validity->notBefore), count);
    }
    const long long days = daysLeft(*validity, now);
    std::string count;
    appendNumber(count, days, 1);
    return formatText(trn("Certificate valid until {1} ({2} day left)", "Certificate valid until {1} ({2} days left)",
                          static_cast<unsigned long>(days)),
                      dateText(validity->notAfter), count);
}

std::string shortValidityText(const std::optional<TCertificateValidity>& validity, TCertificateTime now,
                              const std::function<std::string(TCertificateTime)>& dateText) {
    if (!validity) {
        return tr("No certificate");
    }
    if (isExpired(*validity, now)) {
        return formatText(tr("Expired on {1}"), dateText(validity->notAfter));
    }
    std::string count;
    if (isNotValidYet(*validity, now)) {
        const long long days = daysUntilValid(*validity, now);
        appendNumber(count, days, 1);
        return formatText(trn("From {1} (in {2} day)", "From {1} (in {2} days)", static_cast<unsigned long>(days)),
                          dateText(validity->notBefore), count);
    }
    const long long days = daysLeft(*validity, now);
    appendNumber(count, days, 1);
    return formatText(trn("{2} day (until {1})", "{2} days (until {1})", static_cast<unsigned long>(days)),
                      dateText(validity->notAfter), count);
}

std::string utcDateTimeText(TCertificateTime moment) {
    using namespace std::chrono;
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{moment - day};
    std::string text;
    appendNumber(text, static_cast<int>(date.year()), 4);
    text += '-';
    appendNumber(text, static_cast<unsigned>(date.month()), 2);
    text += '-';
    appendNumber(text, static_cast<unsigned>(date.day()), 2);
    text += ' ';
    appendTimeOfDay(text, time);
    return text + " UTC";
}
