#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// A private desktop session bus with the accessibility bus behind it, for one test: window
// processes started while it lives offer their accessible objects there, and AT-SPI clients of
// the test read them, as a screen reader does. The session bus is started here; D-Bus starts
// the accessibility bus launcher and the registry on first use, and they end with it.
//
// The addresses are put into this process's environment (DBUS_SESSION_BUS_ADDRESS,
// AT_SPI_BUS_ADDRESS), which processes started or forked later inherit; the old values come
// back when the object goes.
class TAccessibilityBus {
public:
    TAccessibilityBus();
    ~TAccessibilityBus();
    TAccessibilityBus(const TAccessibilityBus&) = delete;
    TAccessibilityBus& operator=(const TAccessibilityBus&) = delete;

    // Empty when the bus runs; otherwise why it does not (for example: dbus-daemon missing).
    const std::string& failure() const { return failure_; }

private:
    pid_t sessionBus_ = -1;
    std::string failure_;
    std::optional<std::string> sessionBefore_;
    std::optional<std::string> accessibilityBefore_;
};
