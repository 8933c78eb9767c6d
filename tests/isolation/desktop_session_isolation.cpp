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
//
// The program keeps records, settings and the desktop's recent-files list in the user's XDG
// folders and a connection's files under the home: each test program gets folders of its own, removed when it ends, so no test reads
// the developer's files or leaves any in them. A test program started again by itself (a death
// test in the "threadsafe" style runs the program anew) keeps its parent's folders: such a
// child may end through _Exit, which runs no destructor, and folders of its own would stay.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class TOwnUserFolders {
public:
    TOwnUserFolders() {
        if (const char* parents = std::getenv(ownerVariable); parents != nullptr && *parents != '\0') return;
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor-test-user-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        ::setenv(ownerVariable, root_.c_str(), 1);
        // The home too: NetworkManager's OpenVPN plugin writes a connection's files under it.
        for (const auto& [variable, name] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                             std::pair{"XDG_STATE_HOME", "state"}, std::pair{"HOME", "home"}}) {
            const std::filesystem::path folder = root_ / name;
            std::error_code ignored;
            std::filesystem::create_directory(folder, ignored);
            ::setenv(variable, folder.c_str(), 1);
        }
    }
    ~TOwnUserFolders() {
        std::error_code ignored;
        // A child forked without a new program that ends through exit() runs this too; the
        // folders are the parent's to remove.
        if (!root_.empty() && ::getpid() == owner_) std::filesystem::remove_all(root_, ignored);
    }
    TOwnUserFolders(const TOwnUserFolders&) = delete;
    TOwnUserFolders& operator=(const TOwnUserFolders&) = delete;

private:
    static constexpr const char* ownerVariable = "VELMOR_TEST_USER_FOLDERS";

    std::filesystem::path root_;
    pid_t owner_ = ::getpid();
};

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

const TOwnUserFolders userFolders;

}  // namespace
