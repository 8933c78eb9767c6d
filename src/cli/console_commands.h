#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "provider/provider_state.h"

// Where the command line fetches from and writes to. The program passes the fixed addresses
// and the standard streams; tests pass a local provider and streams of their own.
struct TConsoleContext {
    TProviderSettings settings;
    std::ostream& out;
    std::ostream& err;
};

// Exit statuses of the command line.
inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;  // an operation failed; no file was changed
inline constexpr int exitUsage = 2;    // the command line itself is wrong

// Runs the command line `arguments` (the program's name first; at least one more argument).
// Errors are reported on `err` with the text the window's error box shows, and end in
// exitFailure; nothing is thrown.
int runCommandLine(const std::vector<std::string>& arguments, const TConsoleContext& context);
