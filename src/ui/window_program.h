#pragma once

// The desktop file, the D-Bus service file and the window's application id name the program alike.
inline constexpr const char* applicationId = "org.velmor2ovpn.VelmorVpnToOpenVpn";

#include <string>
#include <vector>

// The program as a window: GTK's own options, then the main window until it is closed.

// Takes the options every GTK program takes (--display, --screen, --class, --name,
// --gtk-module, --g-fatal-warnings, --gtk-debug …) out of `argc`/`argv`, without connecting to
// a display; what is left stays, the program's name first.
void takeToolkitOptions(int& argc, char**& argv);

// Connects to the display, shows the main window and runs until it is closed; the exit status.
int runWindowProgram(int& argc, char**& argv);
