#pragma once

#include <optional>
#include <string_view>

#include "notify/desktop_notice.h"
#include "profile/certificate_validity.h"

// A renewal the daily timer runs fails quietly: the journal is all that knows. Once the
// certificate is this close to its end, or past it, the user is told on the desktop.
inline constexpr long long renewalNoticeDays = 7;

// The notice for a failed renewal of the profile at `profilePath`, failing with `message` and
// the system's `cause` (may be empty), about a certificate that ends at `ends`: nothing while it
// lasts longer than renewalNoticeDays. Each profile has one id, so each day's notice replaces
// the day before's.
std::optional<TDesktopNotice> renewalFailureNotice(std::string_view profilePath, TCertificateTime ends,
                                                   TCertificateTime now, std::string_view message,
                                                   std::string_view cause = {});

// The same about the certificate of `profileText`; nothing when its end cannot be read.
std::optional<TDesktopNotice> renewalFailureNotice(std::string_view profilePath, std::string_view profileText,
                                                   TCertificateTime now, std::string_view message,
                                                   std::string_view cause = {});

// Sends that notice, when there is one, to the desktop; silent when nobody can be told.
void noticeFailedRenewal(std::string_view profilePath, TCertificateTime ends, std::string_view message,
                         std::string_view cause);
