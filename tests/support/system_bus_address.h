#pragma once

#include <cstdlib>
#include <string>

// Points the program's libnm at a test's own system bus for the life of the object.
class TSystemBusAddress {
public:
    explicit TSystemBusAddress(const std::string& address) { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }
    ~TSystemBusAddress() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
    TSystemBusAddress(const TSystemBusAddress&) = delete;
    TSystemBusAddress& operator=(const TSystemBusAddress&) = delete;
};
