/*
 * Runs the command line inside the test process under a fixed program name, and captures the exit
 * status and both output streams as strings instead of the console.
 */
#include "support/command_line_run.h"

#include <sstream>

#include "cli/console_commands.h"

TCommandRun runInProcess(const TProviderSettings& settings, const std::vector<std::string>& arguments) {
    std::vector<std::string> line{"velmor-vpn-to-openvpn"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    std::ostringstream out;
    std::ostringstream err;
    TCommandRun run;
    run.status = runCommandLine(line, TConsoleContext{settings, out, err});
    run.out = out.str();
    run.err = err.str();
    return run;
}
