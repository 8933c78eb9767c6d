#include "desktop/chosen_desktop_steps.h"

#include <algorithm>

#include "core/app_error.h"
#include "core/quoted_text.h"
#include "core/shown_message.h"
#include "desktop/desktop_addition.h"
#include "desktop/renewal_timer.h"

namespace {

TDesktopUpdateText plainPart(const std::string& line, bool failure) {
    return TDesktopUpdateText{.line = line, .details = messageWithFullStop(line), .failure = failure};
}

TDesktopUpdateText addedPart(const std::string& profilePath, TDesktopDeadline deadline) {
    try {
        const TDesktopAddition addition = addProfileToDesktop(profilePath, std::nullopt, deadline);
        const std::string named = "\"" + quotedText(addition.name) + "\"";
        if (addition.updated) {
            return TDesktopUpdateText{.line = "Desktop connection updated: " + named,
                                      .details = "The desktop connection " + named + " was updated from the profile."};
        }
        return TDesktopUpdateText{.line = "Added to the desktop's VPN connections: " + named,
                                  .details = "The profile was added to the desktop's VPN connections as " + named + "."};
    } catch (const TAppError& refused) {
        return plainPart("Not added to the desktop's VPN connections: " + std::string(refused.what()), true);
    }
}

TDesktopUpdateText renewalPart(const std::string& profilePath, TDesktopDeadline deadline) {
    try {
        const TRenewalTimerState state = switchRenewalTimer(profilePath, true, deadline);
        return plainPart(automaticRenewalText(state), !(state.enabled() && state.active));
    } catch (const TAppError& refused) {
        return plainPart("Automatic renewal not switched on: " + std::string(refused.what()), true);
    }
}

}  // namespace

std::vector<TDesktopUpdateText> carryOutSaveChoices(const std::string& profilePath, const TSaveChoices& choices,
                                                    TDesktopDeadline deadline) {
    std::vector<TDesktopUpdateText> parts;
    try {
        keepSaveChoices(choices);
    } catch (const TAppError& refused) {
        parts.push_back(plainPart("The save dialog's choices could not be kept: " + std::string(refused.what()), true));
    }
    if (choices.addToDesktop) parts.push_back(addedPart(profilePath, deadline));
    if (choices.renewAutomatically) parts.push_back(renewalPart(profilePath, deadline));
    return parts;
}

std::optional<TDesktopUpdateText> joinedNotice(const std::vector<TDesktopUpdateText>& parts) {
    if (parts.empty()) return std::nullopt;
    TDesktopUpdateText notice;
    std::string lines;
    const TDesktopUpdateText* firstFailure = nullptr;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const TDesktopUpdateText& part = parts[i];
        if (std::any_of(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const TDesktopUpdateText& earlier) { return earlier.line == part.line; })) {
            continue;
        }
        if (part.failure && firstFailure == nullptr) firstFailure = &part;
        lines += (lines.empty() ? "" : "; ") + part.line;
        notice.details += (notice.details.empty() ? "" : "\n") + part.details;
    }
    notice.line = firstFailure != nullptr ? firstFailure->line : lines;
    notice.failure = firstFailure != nullptr;
    return notice;
}
