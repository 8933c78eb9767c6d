#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Points the program's libnm at a test's own system bus for the life of the object, then back
// at what it had (every test program starts with none that reaches the machine's bus).
class TSystemBusAddress {
public:
    explicit TSystemBusAddress(const std::string& address) {
        if (const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) before_ = before;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~TSystemBusAddress() {
        if (before_) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", before_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }
    TSystemBusAddress(const TSystemBusAddress&) = delete;
    TSystemBusAddress& operator=(const TSystemBusAddress&) = delete;

private:
    std::optional<std::string> before_;
};
