#include <clocale>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_words.h"
#include "cli/console_commands.h"
#include "message_catalogues.h"
#include "ui/activated_window.h"
#include "ui/window_program.h"

int main(int argc, char** argv) {
    // Option values are text in the user's locale; the window would set it as well.
    std::setlocale(LC_ALL, "");
    bindMessageCatalogues();
    // D-Bus activation, as a click on the program's notification asks for it.
    if (argc == 2 && std::string_view(argv[1]) == "--gapplication-service") {
        return runActivatedWindow(applicationId);
    }
    const std::vector<std::string> arguments(argv, argv + argc);
    const TConsoleContext console{TProviderSettings{}, std::cout, std::cerr};
    if (choosesCommandLine(arguments)) {
        return runCommandLine(arguments, console);
    }
    takeToolkitOptions(argc, argv);
    if (argc > 1) {
        // Neither a command nor an option of GTK's: the command line says what is wrong with it.
        return runCommandLine(std::vector<std::string>(argv, argv + argc), console);
    }
    return runWindowProgram(argc, argv);
}
