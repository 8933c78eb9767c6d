/*
 * Carries out the save dialog's choices after a save and folds their outcomes into one notice.
 * Each step catches TAppError and turns it into a part marked as a failure, so one choice failing
 * never stops the next. carryOutSaveChoices first keeps the choices, then adds the profile to the
 * desktop, then switches on renewal, in that order. joinedNotice then merges the parts and drops
 * repeated lines.
 */
#include "desktop/chosen_desktop_steps.h"

#include <algorithm>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/shown_message.h"
#include "core/translation.h"
#include "desktop/desktop_addition.h"
#include "desktop/renewal_timer.h"

namespace {

// The short line doubles as the details, with a full stop added.
TDesktopUpdateText plainPart(const std::string& line, bool failure) {
    return TDesktopUpdateText{.line = line, .details = messageWithFullStop(line), .failure = failure};
}

// No name is passed (nullopt); the resulting name comes back in addition.name and is quoted up to
// maxQuotedBytes.
TDesktopUpdateText addedPart(const std::string& profilePath, TDesktopDeadline deadline) {
    try {
        const TDesktopAddition addition = addProfileToDesktop(profilePath, std::nullopt, deadline);
        const std::string named = quotedText(addition.name);
        // updated marks an existing connection refreshed from the profile, as opposed to a new one
        // added.
        if (addition.updated) {
            return TDesktopUpdateText{
                .line = formatText(tr("Desktop connection updated: \"{1}\""), named),
                .details = formatText(tr("The desktop connection \"{1}\" was updated from the profile."), named)};
        }
        return TDesktopUpdateText{
            .line = formatText(tr("Added to the desktop's VPN connections: \"{1}\""), named),
            .details = formatText(tr("The profile was added to the desktop's VPN connections as \"{1}\"."), named)};
    } catch (const TAppError& refused) {
        return plainPart(formatText(tr("Not added to the desktop's VPN connections: {1}"), refused.what()), true);
    }
}

TDesktopUpdateText renewalPart(const std::string& profilePath, TDesktopDeadline deadline) {
    try {
        const TRenewalTimerState state = switchRenewalTimer(profilePath, true, deadline);
        // The part counts as a failure unless the timer ends both enabled and active. For example,
        // a timer that is enabled but not active is still reported as a failure, in
        // automaticRenewalText's words.
        return plainPart(automaticRenewalText(state), !(state.enabled() && state.active));
    } catch (const TAppError& refused) {
        return plainPart(formatText(tr("Automatic renewal not switched on: {1}"), refused.what()), true);
    }
}

}  // namespace

std::vector<TDesktopUpdateText> carryOutSaveChoices(const std::string& profilePath, const TSaveChoices& choices,
                                                    TDesktopDeadline deadline) {
    std::vector<TDesktopUpdateText> parts;
    try {
        // A failure to keep the choices for the next dialog does not stop them being carried out
        // now.
        keepSaveChoices(choices);
    } catch (const TAppError& refused) {
        parts.push_back(
            plainPart(formatText(tr("The save dialog's choices could not be kept: {1}"), refused.what()), true));
    }
    if (choices.addToDesktop) parts.push_back(addedPart(profilePath, deadline));
    if (choices.renewAutomatically) parts.push_back(renewalPart(profilePath, deadline));
    return parts;
}

// With no parts there is no notice.
std::optional<TDesktopUpdateText> joinedNotice(const std::vector<TDesktopUpdateText>& parts) {
    if (parts.empty()) return std::nullopt;
    TDesktopUpdateText notice;
    std::string lines;
    const TDesktopUpdateText* firstFailure = nullptr;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const TDesktopUpdateText& part = parts[i];
        // A part whose line equals any earlier part's line is skipped whole, details included.
        if (std::any_of(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const TDesktopUpdateText& earlier) { return earlier.line == part.line; })) {
            continue;
        }
        // firstFailure points into parts, which outlives every use of the pointer in this
        // function.
        if (part.failure && firstFailure == nullptr) firstFailure = &part;
        lines += (lines.empty() ? "" : "; ") + part.line;
        notice.details += (notice.details.empty() ? "" : "\n") + part.details;
    }
    // On a failure, the line shows only that failure. For example, the parts "Added to the
    // desktop's VPN connections: \"Work\"" and "Automatic renewal not switched on: x" give the
    // second as the line, while the details keep both.
    notice.line = firstFailure != nullptr ? firstFailure->line : lines;
    notice.failure = firstFailure != nullptr;
    return notice;
}
