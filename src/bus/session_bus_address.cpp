/*
 * Finds the session bus from the environment alone. A non-empty DBUS_SESSION_BUS_ADDRESS is used
 * as it stands, except that "disabled:" means no bus. Without it, only an existing socket named
 * "bus" under a non-empty XDG_RUNTIME_DIR becomes a "unix:path=" address.
 */
#include "bus/session_bus_address.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "core/c_release.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"

std::optional<std::string> sessionBusAddress(std::string& missing) {
    if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        if (std::string_view(address) == "disabled:") {
            missing = tr("the session bus is switched off (DBUS_SESSION_BUS_ADDRESS=disabled:)");
            return std::nullopt;
        }
        return address;
    }
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        missing = tr("neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set");
        return std::nullopt;
    }
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    // stat follows symbolic links, so a link to the socket counts; a missing path, or any file
    // that is not a socket, means no bus.
    if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        missing =
            formatText(tr("no session bus at \"{1}\" and DBUS_SESSION_BUS_ADDRESS is not set"), quotedText(socket));
        return std::nullopt;
    }
    // The path is escaped as a D-Bus address value, so characters such as ',' or ';' in the
    // runtime directory cannot split the address.
    const std::unique_ptr<gchar, TRelease<g_free>> escaped(g_dbus_address_escape_value(socket.c_str()));
    return "unix:path=" + std::string(escaped.get());
}
