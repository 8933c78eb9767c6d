#include "cli/desktop_report.h"

#include <ostream>

#include "cli/console_commands.h"
#include "cli/terminal_text.h"
#include "core/shown_message.h"

int reportDesktopRenewal(const TDesktopRenewal& renewal, std::ostream& out, std::ostream& err) {
    if (renewal.unavailable) {
        out << terminalText("No desktop connection was updated: " + *renewal.unavailable) << ".\n";
        return exitSuccess;
    }
    for (const std::string& name : renewal.updated) {
        out << terminalText("Updated the desktop connection \"" + name + "\"") << "\n";
    }
    for (const std::string& failure : renewal.failures) {
        err << terminalText(messageWithFullStop(failure)) << "\n";
    }
    return renewal.failures.empty() ? exitSuccess : exitFailure;
}

void reportDesktopConnections(const TDesktopConnections& connections, const std::string& validUntil,
                              std::ostream& out) {
    if (connections.unavailable) {
        out << terminalText("Desktop connections: unknown, " + *connections.unavailable) << "\n";
    } else if (connections.names.empty()) {
        out << "Desktop connections: none\n";
    }
    for (const std::string& name : connections.names) {
        out << terminalText("Desktop connection: \"" + name + "\", certificate valid until " + validUntil) << "\n";
    }
}
