#pragma once

#include <string>
#include <utility>

#include "core/app_error.h"

// The store cannot be asked. `absent`: there is none on this machine (no system bus, no
// NetworkManager running), which is no failure. Otherwise it is there and did not answer in
// time, or answered with an error: the state of the connections is unknown.
class TStoreUnreachable : public TAppError {
public:
    TStoreUnreachable(const std::string& message, bool absent, std::string cause = {})
        : TAppError(message, std::move(cause)), absent_(absent) {}
    bool absent() const { return absent_; }

private:
    bool absent_;
};
