// Linked into every test program: the test runs apart from the desktop session of the machine
// it runs on, whether ctest starts it or a developer does.
//
// Without a session bus address, GLib and libdbus start a session bus for the X display
// (dbus-launch --autolaunch, where dbus-x11 is installed). That bus outlives the test, marks the
// display for every later test, and starts an accessibility bus whose socket, named after the
// display, the next test's own accessibility bus replaces and removes. "disabled:" means "no
// session bus" to both, so nothing is started; a test that needs a bus starts one of its own and
// names it in the environment. The user's accessibility bus and Wayland display would take the
// test's windows to the real desktop, so they go as well.

#include <cstdlib>

namespace {

// Before main, so that every library and every process the test starts sees it.
const bool isolated = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // Nor the machine's NetworkManager: a renewal would look at its connections. A test that
    // wants one starts its own on a system bus of its own.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "disabled:", 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
}();

}  // namespace
