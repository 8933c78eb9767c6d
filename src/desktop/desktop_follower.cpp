/*
 * Renews the desktop connections when the followed profile is saved, and turns the outcome of a
 * renewal into the window's notice of updated connections and its message of failed ones.
 */
#include "desktop/desktop_follower.h"

#include "core/quoted_text.h"

TDesktopRenewal TDesktopFollower::profileSaved(const std::string& text) {
    TDesktopRenewal renewal = renewDesktopConnections(loaded_, text);
    if (renewal.failures.empty()) loaded_ = text;
    return renewal;
}

std::optional<std::string> desktopRenewalNotice(const TDesktopRenewal& renewal) {
    if (renewal.updated.empty()) return std::nullopt;
    std::string notice = renewal.updated.size() == 1 ? "Desktop connection updated: " : "Desktop connections updated: ";
    for (std::size_t i = 0; i < renewal.updated.size(); ++i) {
        // Names are joined by ", ", each in double quotes: two names a and b give: Desktop
        // connections updated: "a", "b".
        notice += (i ? ", \"" : "\"") + quotedText(renewal.updated[i]) + "\"";
    }
    return notice;
}

std::optional<std::string> desktopRenewalFailure(const TDesktopRenewal& renewal) {
    if (renewal.failures.empty()) return std::nullopt;
    // A box that lists thousands of connections helps no one; the first ones and a count do.
    constexpr std::size_t listed = 10;
    std::string message;
    for (std::size_t i = 0; i < renewal.failures.size() && i < listed; ++i) {
        message += (i ? "\n" : "") + renewal.failures[i];
    }
    // With 13 failures, 10 lines are listed, then "and 3 more desktop connections".
    if (renewal.failures.size() > listed) {
        message += "\nand " + std::to_string(renewal.failures.size() - listed) + " more desktop connections";
    }
    return message;
}
