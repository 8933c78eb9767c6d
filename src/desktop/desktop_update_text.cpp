#include "desktop/desktop_update_text.h"

#include "core/quoted_text.h"
#include "core/shown_message.h"

namespace {

// A tooltip that lists thousands of connections helps no one; the first ones and a count do.
constexpr std::size_t listedConnections = 10;

std::string named(const TConnectionOutcome& connection) { return "\"" + quotedText(connection.name) + "\""; }

bool isFailure(const TConnectionOutcome& connection) {
    return connection.state == TConnectionState::failed || connection.state == TConnectionState::unknown;
}

}  // namespace

std::string connectionFailureText(const TConnectionOutcome& connection) {
    return "The desktop connection " + named(connection) +
           (connection.state == TConnectionState::unknown ? " could not be checked: " : " could not be updated: ") +
           connection.reason;
}

std::string firstDesktopFailure(const TDesktopUpdate& update) {
    for (const TConnectionOutcome& connection : update.connections) {
        if (isFailure(connection)) return connectionFailureText(connection);
    }
    if (update.unknown) return "Desktop connections: unknown, " + *update.unknown;
    if (update.recordProblem) return "The desktop connections could not be recorded: " + *update.recordProblem;
    return {};
}

std::optional<TDesktopUpdateText> desktopUpdateText(const TDesktopUpdate& update) {
    if (update.absent) return std::nullopt;
    TDesktopUpdateText text;
    std::vector<std::string> updated;
    std::size_t listed = 0;
    std::size_t unlisted = 0;
    const auto list = [&](const std::string& line) {
        if (listed++ < listedConnections) {
            text.details += (text.details.empty() ? "" : "\n") + messageWithFullStop(line);
        } else {
            ++unlisted;
        }
    };
    for (const TConnectionOutcome& connection : update.connections) {
        if (isFailure(connection)) list(connectionFailureText(connection));
        if (connection.state == TConnectionState::updated) {
            updated.push_back(named(connection));
            list("The desktop connection " + named(connection) + " was updated");
        }
    }
    if (update.unknown) list("Desktop connections: unknown, " + *update.unknown);
    if (update.recordProblem) list("The desktop connections could not be recorded: " + *update.recordProblem);
    if (unlisted > 0) text.details += "\nand " + std::to_string(unlisted) + " more";

    text.failure = update.failed();
    if (text.failure) {
        text.line = update.unknown && update.connections.empty() ? "Desktop connections: unknown, " + *update.unknown
                                                                 : firstDesktopFailure(update);
    } else if (!updated.empty()) {
        text.line = updated.size() == 1 ? "Desktop connection updated: " : "Desktop connections updated: ";
        for (std::size_t i = 0; i < updated.size(); ++i) text.line += (i ? ", " : "") + updated[i];
    } else {
        return std::nullopt;  // every connection was current already, or there is none
    }
    return text;
}
