/*
 * Turns a TDesktopUpdate into the words shown after a save. connectionFailureText words one failed
 * or unknown connection, and firstDesktopFailure picks the first problem for a short report.
 * desktopUpdateText walks the connections once, adding each failure and update to a tooltip
 * account capped at ten lines plus a count of the rest. It then picks one short line: the first
 * failure when the update failed, otherwise the updated names.
 */
#include "desktop/desktop_update_text.h"

#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/shown_message.h"
#include "core/translation.h"

namespace {

// A tooltip that lists thousands of connections helps no one; the first ones and a count do.
constexpr std::size_t listedConnections = 10;

std::string named(const TConnectionOutcome& connection) { return quotedText(connection.name); }

// Both failed and unknown connections count here; current and behind ones are never worded as
// failures by this file.
bool isFailure(const TConnectionOutcome& connection) {
    return connection.state == TConnectionState::failed || connection.state == TConnectionState::unknown;
}

}  // namespace

std::string connectionFailureText(const TConnectionOutcome& connection) {
    return formatText(connection.state == TConnectionState::unknown
                          ? tr("The desktop connection \"{1}\" could not be checked: {2}")
                          : tr("The desktop connection \"{1}\" could not be updated: {2}"),
                      named(connection), connection.reason);
}

// Checked in order: connection failures first, in NetworkManager's order, then an unknown state,
// then a record problem.
std::string firstDesktopFailure(const TDesktopUpdate& update) {
    for (const TConnectionOutcome& connection : update.connections) {
        if (isFailure(connection)) return connectionFailureText(connection);
    }
    if (update.unknown) return formatText(tr("Desktop connections: unknown, {1}"), *update.unknown);
    if (update.recordProblem) {
        return formatText(tr("The desktop connections could not be recorded: {1}"), *update.recordProblem);
    }
    return {};
}

std::optional<TDesktopUpdateText> desktopUpdateText(const TDesktopUpdate& update) {
    // An absent NetworkManager with recorded connections still gets text, since those connections
    // arrive as failed or unknown.
    if (update.absent && update.connections.empty()) return std::nullopt;
    TDesktopUpdateText text;
    std::vector<std::string> updated;
    std::size_t listed = 0;
    std::size_t unlisted = 0;
    // `listed` counts every line, even past the cap. With 13 lines, the first 10 go into details
    // and `unlisted` ends at 3, giving "and 3 more".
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
            list(formatText(tr("The desktop connection \"{1}\" was updated"), named(connection)));
        }
    }
    if (update.unknown) list(formatText(tr("Desktop connections: unknown, {1}"), *update.unknown));
    if (update.recordProblem) {
        list(formatText(tr("The desktop connections could not be recorded: {1}"), *update.recordProblem));
    }
    if (unlisted > 0) text.details += "\n" + formatText(tr("and {1} more"), std::to_string(unlisted));

    text.failure = update.failed();
    if (text.failure) {
        // With no connection known, the unknown reason leads. Otherwise firstDesktopFailure puts a
        // connection's failure ahead of it.
        text.line = update.unknown && update.connections.empty()
                        ? formatText(tr("Desktop connections: unknown, {1}"), *update.unknown)
                        : firstDesktopFailure(update);
    } else if (!updated.empty()) {
        if (updated.size() == 1) {
            text.line = formatText(tr("Desktop connection updated: \"{1}\""), updated.front());
        } else {
            // Two updated connections A and B give "A", "B", each quoted through its own
            // translatable pattern.
            std::string names;
            for (std::size_t i = 0; i < updated.size(); ++i) {
                // TRANSLATORS: a connection's name in a list of names, quoted as in a sentence
                names += (i ? ", " : "") + formatText(tr("\"{1}\""), updated[i]);
            }
            text.line = formatText(tr("Desktop connections updated: {1}"), names);
        }
    } else {
        return std::nullopt;  // every connection was current already, or there is none
    }
    return text;
}
