#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// The one error type of the program: it carries the message the error box shows.
// Operations never catch it; it travels to the window's error handler.
//
// `cause` is what the system reported underneath, where it is known ("Connection refused",
// "certificate verify failed: certificate has expired"), in the system's own letter case. The
// window shows the message alone, as ever; the command line adds the cause on a line of its own.
class TAppError : public std::runtime_error {
public:
    explicit TAppError(const std::string& message, std::string cause = {})
        : std::runtime_error(message), cause_(std::move(cause)) {}

    const std::string& cause() const { return cause_; }

private:
    std::string cause_;
};
