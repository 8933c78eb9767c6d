/*
 * Runs the desktop steps that follow a save from the window and gathers them into one notice and a
 * status text. Each function takes one deadline at its start and hands it to every step, so the
 * whole run shares a single time budget. After a renewed save, the existing connections are
 * updated first and then the dialog's choices are carried out, so the update's text leads the
 * notice.
 */
#include "desktop/after_save_steps.h"

#include <utility>
#include <vector>

#include "desktop/chosen_desktop_steps.h"
#include "desktop/desktop_renewal.h"
#include "desktop/profile_status.h"

TDesktopStepOutcome stepsAfterGeneratedSave(const std::string& profilePath, const std::string& savedText,
                                            const TSaveChoices& choices) {
    const TDesktopDeadline deadline = desktopDeadline();
    TDesktopStepOutcome outcome;
    outcome.notice = joinedNotice(carryOutSaveChoices(profilePath, choices, deadline));
    outcome.status = profileStatusText(profilePath, savedText, deadline);
    return outcome;
}

TDesktopStepOutcome stepsAfterRenewedSave(const std::string& profilePath, const std::string& savedText,
                                          const std::string& earlierText, const TSaveChoices& choices) {
    const TDesktopDeadline deadline = desktopDeadline();
    std::vector<TDesktopUpdateText> parts;
    // earlierText, the profile as it was loaded, is what identifies the connections that held the
    // old certificate.
    const TDesktopUpdate update = updateDesktopConnections(profilePath, savedText, earlierText, deadline);
    if (auto text = desktopUpdateText(update)) parts.push_back(std::move(*text));
    const std::vector<TDesktopUpdateText> chosen = carryOutSaveChoices(profilePath, choices, deadline);
    parts.insert(parts.end(), chosen.begin(), chosen.end());
    // The status has two lines: the renewal timer's state, then the connections. The connections
    // are queried again only when addToDesktop could have changed them; otherwise the update found
    // above is reused.
    TDesktopStepOutcome outcome;
    outcome.notice = joinedNotice(parts);
    // An addition changes the connections after the step found them.
    outcome.status = renewalStatusLine(profilePath, deadline) + "\n" +
                     connectionsStatusLine(choices.addToDesktop ? desktopConnectionsOf(profilePath, savedText, deadline)
                                                                : update);
    return outcome;
}
