#pragma once

#include <optional>
#include <string_view>

#include "notify/desktop_notice.h"
#include "profile/certificate_validity.h"

// A renewal the daily timer runs fails quietly: the journal is all that knows. Once the
// certificate is this close to its end, or past it, the user is told on the desktop.
inline constexpr long long renewalNoticeDays = 7;

// The notice for a failed renewal of the profile at `profilePath`, whose text is
// `profileText`, failing with `cause`: nothing while the certificate lasts longer than
// renewalNoticeDays or when its end cannot be read. Each profile has one id, so each day's
// notice replaces the day before's.
std::optional<TDesktopNotice> renewalFailureNotice(std::string_view profilePath, std::string_view profileText,
                                                   TCertificateTime now, std::string_view cause);

// Sends that notice, when there is one, to the desktop; silent when nobody can be told.
void noticeFailedRenewal(std::string_view profilePath, std::string_view profileText, std::string_view cause);
