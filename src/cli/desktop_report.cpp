/*
 * Turns a desktop update into terminal lines. reportDesktopUpdate writes updated connections on
 * out and failures, an unknown state and a record problem on err, then returns the exit status.
 * reportDesktopConnections writes one script-readable line per connection for `show`. Every line
 * built from outside text passes through terminalText before it is written. Both functions write a
 * single line and stop when no connection was found and `absent` gives the reason.
 */
#include "cli/desktop_report.h"

#include <ostream>

#include "cli/console_commands.h"
#include "cli/terminal_text.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/shown_message.h"
#include "core/translation.h"
#include "desktop/desktop_update_text.h"

namespace {

// `show`'s field line quotes the name as scripts read it, in straight quotes.
std::string named(const TConnectionOutcome& connection) { return "\"" + quotedText(connection.name) + "\""; }

// The certificate a connection holds, in words: `until` takes its end as {1}, and `unknown` is a
// whole message of its own, as "until an unknown date" is not always "until" and a date.
std::string heldText(const TConnectionOutcome& connection, const char* until, const char* unknown) {
    // The texts arrive untranslated, passed through by N_ at the call sites, and are looked up
    // only here. Without a known end date, the separate unknown message is used whole.
    return connection.heldUntil ? formatText(tr(until), utcDateTimeText(*connection.heldUntil)) : tr(unknown);
}

}  // namespace

int reportDesktopUpdate(const TDesktopUpdate& update, std::ostream& out, std::ostream& err) {
    // Finding nothing to update is not a failure: the reason goes to out and the status is
    // success.
    if (update.absent && update.connections.empty()) {
        out << terminalText(formatText(tr("No desktop connection was updated: {1}."), *update.absent)) << "\n";
        return exitSuccess;
    }
    // Only updated, failed and unknown states print here; current and behind connections say
    // nothing after `renew`.
    for (const TConnectionOutcome& connection : update.connections) {
        if (connection.state == TConnectionState::updated) {
            out << terminalText(formatText(tr("Updated the desktop connection \"{1}\""), quotedText(connection.name)))
                << "\n";
        } else if (connection.state == TConnectionState::failed || connection.state == TConnectionState::unknown) {
            err << terminalText(messageWithFullStop(connectionFailureText(connection))) << "\n";
        }
    }
    // The unknown state's cause, when there is one, stands on its own line rather than inside the
    // sentence.
    if (update.unknown) {
        err << terminalText(formatText(tr("Desktop connections: unknown, {1}"), messageWithFullStop(*update.unknown)))
            << "\n";
        if (!update.unknownCause.empty()) err << terminalText(update.unknownCause) << "\n";
    }
    if (update.recordProblem) {
        err << terminalText(formatText(tr("The desktop connections made from this profile could not be recorded: {1}"),
                                       messageWithFullStop(*update.recordProblem)))
            << "\n";
    }
    // The status is taken from update.failed(), not from which lines were written above.
    return update.failed() ? exitFailure : exitSuccess;
}

// The field names and the states stay English, as scripts read them; the words after them are
// the user's.
void reportDesktopConnections(const TDesktopUpdate& connections, std::ostream& out) {
    // Unlike reportDesktopUpdate, the lead words here stay in English, and `absent` follows "none"
    // as the reason.
    if (connections.absent && connections.connections.empty()) {
        out << terminalText("Desktop connections: none, " + *connections.absent) << "\n";
        return;
    }
    // An unknown state ends the listing with that one line, even when connections are present.
    if (connections.unknown) {
        out << terminalText("Desktop connections: unknown, " + *connections.unknown) << "\n";
        return;
    }
    // An empty list that has neither `absent` nor `unknown` still gets a "none" line, with no
    // reason after it.
    if (connections.connections.empty()) out << "Desktop connections: none\n";
    for (const TConnectionOutcome& connection : connections.connections) {
        std::string line = "Desktop connection: " + named(connection) + ", ";
        // Updated is listed as current, and failed as behind. For example: Desktop connection:
        // "Work", behind, holds a certificate valid until {date}; not renewed: {reason}.
        switch (connection.state) {
            case TConnectionState::current:
            case TConnectionState::updated:
                line += "current, " + heldText(connection, N_("certificate valid until {1}"),
                                               N_("certificate valid until an unknown date"));
                break;
            case TConnectionState::behind:
            case TConnectionState::failed:
                line += "behind, " + heldText(connection, N_("holds a certificate valid until {1}"),
                                              N_("holds a certificate valid until an unknown date"));
                // Only this tail is translated; the field name and state before it stay English.
                if (!connection.reason.empty()) line += formatText(tr("; not renewed: {1}"), connection.reason);
                break;
            case TConnectionState::unknown: line += "unknown, " + connection.reason; break;
        }
        out << terminalText(line) << "\n";
    }
}

