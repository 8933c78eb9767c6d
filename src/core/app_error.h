#pragma once

#include <stdexcept>
#include <string>

// The one error type of the program: it carries the message the error box shows.
// Operations never catch it; it travels to the window's error handler.
class TAppError : public std::runtime_error {
public:
    explicit TAppError(const std::string& message) : std::runtime_error(message) {}
};
