#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// The first arguments that make the program a command line instead of a window: the commands
// and the command line's own options. A new command is added here and to parseCommandLine.
inline constexpr std::array<std::string_view, 8> commandLineWords{
    "generate", "renew", "show", "add-to-desktop", "auto-renew", "--help", "-h", "--version"};

// Whether `arguments` (the program's name first) ask for the command line. Anything else,
// among it no argument at all, is for the window and the options every GTK program takes.
inline bool choosesCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        return false;
    }
    for (const std::string_view word : commandLineWords) {
        if (arguments[1] == word) {
            return true;
        }
    }
    return false;
}
