#pragma once

#include <optional>
#include <string>

#include "desktop/desktop_update_text.h"
#include "desktop/save_choices.h"

// What the desktop steps after a save of the window did: the words for it, nothing when there
// is nothing to tell, and what is known of the saved file afterwards (profileStatusText).
struct TDesktopStepOutcome {
    std::optional<TDesktopUpdateText> notice;
    std::string status;
};

// After Download: the save dialog's choices carried out for the generated profile saved at
// `profilePath` with `savedText`. Waits on NetworkManager and the user's service manager, all of
// it within one desktop deadline from its start; raises nothing.
TDesktopStepOutcome stepsAfterGeneratedSave(const std::string& profilePath, const std::string& savedText,
                                            const TSaveChoices& choices);

// After Save new profile: the desktop connections made from the profile as it was loaded
// (`earlierText`) brought up to its new certificate, then the dialog's choices carried out.
TDesktopStepOutcome stepsAfterRenewedSave(const std::string& profilePath, const std::string& savedText,
                                          const std::string& earlierText, const TSaveChoices& choices);
