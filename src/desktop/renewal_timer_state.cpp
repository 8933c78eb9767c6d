/*
 * Turns a renewal timer's state into the one-line English text the window and `show` print. A
 * masked timer's line names the systemctl command that unmasks it.
 */
#include "desktop/renewal_timer_state.h"

#include "desktop/systemd_unit_name.h"

// The unit is shell-quoted so that the command can be pasted as shown.
std::string unmaskCommand(const std::string& unit) { return "systemctl --user unmask " + shellQuotedUnit(unit); }

std::string automaticRenewalText(const TRenewalTimerState& state) {
    if (!state.installed) {
        return "Automatic renewal: off, the user service manager finds no velmor-vpn-renew@.timer (is the "
               "package installed?)";
    }
    const std::string next = state.nextCheck ? " (next check " + utcDateTimeText(*state.nextCheck) + ")" : "";
    // Checks run in order: enabled and running, enabled only, running only, masked; anything else
    // is off.
    if (state.enabled() && state.active) return "Automatic renewal: on" + next;
    if (state.enabled()) return "Automatic renewal: on from the next start of your user services (the timer is stopped now)";
    if (state.active) return "Automatic renewal: on until your user services end" + next + "; the timer is not enabled";
    if (state.masked()) return "Automatic renewal: off, the timer is masked (" + unmaskCommand(state.unit) + " unmasks it)";
    return "Automatic renewal: off";
}
