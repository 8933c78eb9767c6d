#include "desktop/profile_status.h"

#include <algorithm>
#include <chrono>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/shown_message.h"
#include "core/translation.h"
#include "desktop/desktop_renewal.h"
#include "desktop/renewal_timer.h"

namespace {

// A tooltip that lists thousands of connections helps no one; the first ones and a count do.
constexpr std::size_t listedConnections = 10;
// The tooltip is a glance, not a command: a user manager that has not answered by then is
// reported unknown rather than waited for as long as a switch would be.
constexpr std::chrono::seconds renewalQueryLimit{10};

// The window's words for a connection's state; `show` keeps its own, English for scripts.
std::string stateWord(TConnectionState state) {
    switch (state) {
    case TConnectionState::current:
    case TConnectionState::updated:
        return tr("current");
    case TConnectionState::behind:
    case TConnectionState::failed:
        return tr("behind");
    case TConnectionState::unknown:
        return tr("unknown");
    }
    return tr("unknown");
}

}  // namespace

std::string renewalStatusLine(const std::string& profilePath, TDesktopDeadline deadline) {
    try {
        return automaticRenewalText(
            renewalTimerState(profilePath, std::min(deadline, std::chrono::steady_clock::now() + renewalQueryLimit)));
    } catch (const TAppError& unknown) {
        return formatText(tr("Automatic renewal: unknown, {1}"), messageWithFullStop(unknown.what()));
    }
}

std::string connectionsStatusLine(const TDesktopUpdate& found) {
    if (found.absent && found.connections.empty())
        return formatText(tr("Desktop connections: none, {1}"), *found.absent);
    if (found.unknown) return formatText(tr("Desktop connections: unknown, {1}"), *found.unknown);
    if (found.connections.empty()) return tr("Desktop connections: none");
    std::string names;
    for (std::size_t i = 0; i < found.connections.size() && i < listedConnections; ++i) {
        const TConnectionOutcome& connection = found.connections[i];
        // TRANSLATORS: a connection's name and its state ("current", "behind") in a list
        const std::string entry = formatText(tr("\"{1}\" ({2})"), quotedText(connection.name), stateWord(connection.state));
        names += (i == 0 ? "" : ", ") + entry;
    }
    if (found.connections.size() > listedConnections) {
        names = formatText(tr("{1} and {2} more"), names, std::to_string(found.connections.size() - listedConnections));
    }
    return formatText(tr("Desktop connections: {1}"), names);
}

std::string profileStatusText(const std::string& profilePath, std::string_view profileText,
                              TDesktopDeadline deadline) {
    return renewalStatusLine(profilePath, deadline) + "\n" +
           connectionsStatusLine(desktopConnectionsOf(profilePath, profileText, deadline));
}
