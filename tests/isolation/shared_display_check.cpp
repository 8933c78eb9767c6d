// Linked into every test program that uses the X display the test run shares: fails the test
// that leaves a bus registered on it. dbus-launch marks a display by owning a selection, and an
// accessibility bus launcher by a root window property; both outlive the test that caused them,
// and every later window test on the display would then reach a bus that is not its own.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

// After GoogleTest, whose names Xlib's macros (None, Bool, Status) would replace.
#include <X11/Xlib.h>

namespace {

struct TDisplayMarks {
    bool sessionBus = false;        // dbus-launch's selection for this user and machine
    bool accessibilityBus = false;  // the root window's AT_SPI_BUS
};

std::string machineId() {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream stream(file);
        std::string id;
        if (std::getline(stream, id) && !id.empty()) return id;
    }
    return {};
}

// What the display carries now; nothing when there is no display to look at.
std::optional<TDisplayMarks> displayMarks() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return std::nullopt;
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(name), &XCloseDisplay);
    if (!display) return std::nullopt;
    TDisplayMarks marks;
    const passwd* user = ::getpwuid(::getuid());
    if (user != nullptr) {
        const std::string selection = "_DBUS_SESSION_BUS_SELECTION_" + std::string(user->pw_name) + "_" + machineId();
        const Atom atom = XInternAtom(display.get(), selection.c_str(), True);
        marks.sessionBus = atom != None && XGetSelectionOwner(display.get(), atom) != None;
    }
    if (const Atom property = XInternAtom(display.get(), "AT_SPI_BUS", True); property != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long left = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), property, 0, 0, False,
                               AnyPropertyType, &type, &format, &items, &left, &value) == Success) {
            marks.accessibilityBus = type != None;
        }
        if (value != nullptr) XFree(value);
    }
    return marks;
}

class TSharedDisplayCheck : public ::testing::Environment {
public:
    void SetUp() override { before_ = displayMarks(); }
    void TearDown() override {
        const std::optional<TDisplayMarks> after = displayMarks();
        if (!before_ || !after) return;
        EXPECT_FALSE(after->sessionBus && !before_->sessionBus)
            << "a session bus was started for the shared display (a process without DBUS_SESSION_BUS_ADDRESS)";
        EXPECT_FALSE(after->accessibilityBus && !before_->accessibilityBus)
            << "an accessibility bus registered itself on the shared display (AT_SPI_BUS)";
    }

private:
    std::optional<TDisplayMarks> before_;
};

// GoogleTest owns the environment it is given.
[[maybe_unused]] ::testing::Environment* const sharedDisplayCheck =
    ::testing::AddGlobalTestEnvironment(new TSharedDisplayCheck);

}  // namespace
