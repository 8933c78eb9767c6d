#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_update_text.h"
#include "desktop/save_choices.h"

// The save dialog's choices, kept for the next save dialog and carried out for the profile just
// saved at `profilePath`: it is added to the desktop's VPN connections as add-to-desktop adds it,
// and its renewal timer is switched on as `auto-renew on` switches it. Each choice is tried
// whatever became of the other. Waits on NetworkManager and on the user's service manager, all
// of it ending by `deadline`; raises nothing.
// One part per choice made, in the words the window shows beside the validity, and one more when
// the choices could not be kept.
std::vector<TDesktopUpdateText> carryOutSaveChoices(const std::string& profilePath, const TSaveChoices& choices,
                                                    TDesktopDeadline deadline = desktopDeadline());

// Several parts as one notice: the line of the first failure, or else every line joined; every
// part's details, one a line; a failure when one part is. A part that says what an earlier one
// said is told once. Nothing without parts.
std::optional<TDesktopUpdateText> joinedNotice(const std::vector<TDesktopUpdateText>& parts);
