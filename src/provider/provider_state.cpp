/*
 * Reads the system clock and turns the current instant into the user's local calendar date and
 * time, keeping nanosecond precision.
 */
#include "provider/provider_state.h"

#include <ctime>

TLocalDateTime localNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t wholeSeconds = system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r fills the caller's tm instead of a shared static one.
    localtime_r(&wholeSeconds, &local);
    // The sub-second part is the same in UTC and local time.
    const auto subSecond = now - system_clock::from_time_t(wholeSeconds);
    const local_days day{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday};
    return TLocalDateTime{day.time_since_epoch()} + hours{local.tm_hour} + minutes{local.tm_min} +
           seconds{local.tm_sec} + duration_cast<nanoseconds>(subSecond);
}
