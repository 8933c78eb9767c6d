#pragma once

// Included by every window test program: any warning, critical or error message that GTK or a
// library below it logs fails the test that caused it. Each one is a fault of the program or of
// its tests, even where the test goes on to pass.

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace gui {

// Writes the message as GLib would, then fails the running test when it is a warning or worse.
inline GLogWriterOutput failOnWarnings(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    const GLogWriterOutput written = g_log_writer_default(level, fields, count, data);
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
        std::string domain;
        std::string message;
        for (gsize i = 0; i < count; ++i) {
            const std::string key = fields[i].key;
            if (fields[i].length < 0 && (key == "GLIB_DOMAIN" || key == "MESSAGE")) {
                (key == "MESSAGE" ? message : domain) = static_cast<const char*>(fields[i].value);
            }
        }
        ADD_FAILURE() << "logged: " << domain << ((level & G_LOG_LEVEL_WARNING) != 0 ? "-WARNING " : "-CRITICAL ")
                      << message;
    }
    return written;
}

// Installed before main, before anything can log.
inline const bool warningsFailTests = [] {
    g_log_set_writer_func(&failOnWarnings, nullptr, nullptr);
    return true;
}();

}  // namespace gui
