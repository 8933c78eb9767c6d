#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// How long the client certificate of a profile lasts, read with OpenSSL from the first
// certificate inside the profile's first <cert> block.

// Whole seconds: a certificate may run to the year 9999, beyond what nanoseconds can count.
using TCertificateTime = std::chrono::sys_seconds;

TCertificateTime certificateNow();

struct TCertificateValidity {
    std::string subject;  // distinguished names in the RFC 2253 form, UTF-8 kept as it is
    std::string issuer;
    TCertificateTime notBefore;
    TCertificateTime notAfter;
};

// The validity of the first certificate in PEM text; nothing when it holds none OpenSSL can read.
std::optional<TCertificateValidity> certificateValidity(std::string_view pemText);

// Nothing when the text has no <cert> block or the block holds no certificate OpenSSL can read.
std::optional<TCertificateValidity> clientCertificateValidity(std::string_view profileText);

bool isExpired(const TCertificateValidity& validity, TCertificateTime now);

// Before its notBefore second OpenVPN refuses the certificate, however long it lasts after.
bool isNotValidYet(const TCertificateValidity& validity, TCertificateTime now);

// Whole days until the certificate becomes valid, a begun day counting in full; 0 once it is.
long long daysUntilValid(const TCertificateValidity& validity, TCertificateTime now);

// Whole days left until the end of the validity, a day that has begun counting in full, so a
// certificate fetched just now for 84 days has 84 days left, and one that has not expired has at
// least 1; 0 once it has expired.
long long daysLeft(const TCertificateValidity& validity, TCertificateTime now);

// Whether the certificate ends within `days` days of `now` (or has ended already). Only the end
// counts: a certificate that is not valid yet is not about to expire.
bool expiresWithin(const TCertificateValidity& validity, TCertificateTime now, long long days);

// The line the window shows beside its editors, for example "Certificate valid until 9 Mar 2027
// (84 days left)" or "Certificate not valid before 14 Jan 2027 (in 30 days)". `dateText` writes
// a moment as a date; the window passes one that follows the user's locale.
std::string validityText(const std::optional<TCertificateValidity>& validity, TCertificateTime now,
                         const std::function<std::string(TCertificateTime)>& dateText);

// The same in the few words the window's line beside its editors has room for, days first, for
// example "84 days (until 3/9/27)" or "From 12/15/26 (in 30 days)"; the full sentence of
// validityText goes into its tooltip.
std::string shortValidityText(const std::optional<TCertificateValidity>& validity, TCertificateTime now,
                              const std::function<std::string(TCertificateTime)>& dateText);

// A moment as "2027-03-09 14:05:00 UTC": the same on every machine and in every locale.
std::string utcDateTimeText(TCertificateTime moment);
