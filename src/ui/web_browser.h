#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Browser programs looked for on the search path, in this order; the first one found is used.
inline constexpr std::array<std::string_view, 11> browserCandidates{"xdg-open",      "htmlview", "firefox",   "mozilla",
                                                                    "google-chrome", "galeon",   "konqueror", "safari",
                                                                    "netscape",      "opera",    "iexplore"};

// The full path of the first candidate found in the directories of `searchPath` (a PATH
// value, ":"-separated). Empty and relative entries are skipped, so the working directory is
// never searched. The search ends at the first candidate found, whether or not it can be run.
std::optional<std::string> findBrowserProgram(std::string_view searchPath);

// Starts the browser found on `searchPath` with `address` as its only argument: no shell,
// standard input from /dev/null, no other descriptor beyond standard output and error, not
// waited for, and reaped so that it never lingers as a zombie. False when no candidate was
// found or the one found cannot be run.
bool openWebAddress(const std::string& address, std::string_view searchPath);

// The same with the PATH of the environment.
bool openWebAddress(const std::string& address);
