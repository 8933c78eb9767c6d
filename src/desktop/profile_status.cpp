#include "desktop/profile_status.h"

#include <algorithm>
#include <chrono>

#include "core/app_error.h"
#include "core/quoted_text.h"
#include "core/shown_message.h"
#include "desktop/desktop_renewal.h"
#include "desktop/renewal_timer.h"

namespace {

// A tooltip that lists thousands of connections helps no one; the first ones and a count do.
constexpr std::size_t listedConnections = 10;
// The tooltip is a glance, not a command: a user manager that has not answered by then is
// reported unknown rather than waited for as long as a switch would be.
constexpr std::chrono::seconds renewalQueryLimit{10};

const char* stateWord(TConnectionState state) {
    switch (state) {
    case TConnectionState::current:
    case TConnectionState::updated: return "current";
    case TConnectionState::behind:
    case TConnectionState::failed: return "behind";
    case TConnectionState::unknown: return "unknown";
    }
    return "unknown";
}

}  // namespace

std::string renewalStatusLine(const std::string& profilePath, TDesktopDeadline deadline) {
    try {
        return automaticRenewalText(
            renewalTimerState(profilePath, std::min(deadline, std::chrono::steady_clock::now() + renewalQueryLimit)));
    } catch (const TAppError& unknown) {
        return "Automatic renewal: unknown, " + messageWithFullStop(unknown.what());
    }
}

std::string connectionsStatusLine(const TDesktopUpdate& found) {
    if (found.absent) return "Desktop connections: none, " + *found.absent;
    if (found.unknown) return "Desktop connections: unknown, " + *found.unknown;
    if (found.connections.empty()) return "Desktop connections: none";
    std::string line = "Desktop connections: ";
    for (std::size_t i = 0; i < found.connections.size() && i < listedConnections; ++i) {
        const TConnectionOutcome& connection = found.connections[i];
        line += (i == 0 ? "\"" : ", \"") + quotedText(connection.name) + "\" (" + stateWord(connection.state) + ")";
    }
    if (found.connections.size() > listedConnections) {
        line += " and " + std::to_string(found.connections.size() - listedConnections) + " more";
    }
    return line;
}

std::string profileStatusText(const std::string& profilePath, std::string_view profileText,
                              TDesktopDeadline deadline) {
    return renewalStatusLine(profilePath, deadline) + "\n" +
           connectionsStatusLine(desktopConnectionsOf(profilePath, profileText, deadline));
}
