#include "notify/desktop_notice.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <optional>

#include "core/quoted_text.h"

namespace {

// A notice is read at a glance; anything longer is cut.
constexpr std::size_t titleBytes = 120;
constexpr std::size_t bodyBytes = 400;
// The longest wait for the bus or a notification service.
constexpr int callTimeoutMs = 5000;

template <typename T>
using TGObject = std::unique_ptr<T, decltype(&g_object_unref)>;
using TVariant = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

// The bus may only carry UTF-8, and a notice shows one line: invalid bytes become U+FFFD,
// control characters blanks.
std::string noticeText(std::string_view text, std::size_t limit) {
    const std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
    std::string shown = quotedText(valid.get(), limit);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return shown;
}

// The session bus as the environment names it. GLib would fall back to starting a bus of its
// own for an X display, which a background job must not do: no bus means nobody to tell.
std::optional<std::string> sessionBusAddress() {
    if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        return address;
    }
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat status {};
        if (::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            const std::unique_ptr<gchar, decltype(&g_free)> escaped(g_dbus_address_escape_value(socket.c_str()),
                                                                    &g_free);
            return "unix:path=" + std::string(escaped.get());
        }
    }
    return std::nullopt;
}

TVariant call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
              GVariant* arguments, const char* replyType) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, G_VARIANT_TYPE(replyType),
                                    G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    return TVariant(reply, &g_variant_unref);
}

bool nameHasOwner(GDBusConnection* bus, const char* name) {
    const TVariant reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", g_variant_new("(s)", name), "(b)");
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

// GNOME's own service keeps notices by application and id, so a new one replaces the last.
bool sendAsGNotification(const TDesktopNotice& notice) {
    const std::string id(notifyingApplicationId);
    const TGObject<GApplication> application(g_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE), &g_object_unref);
    GError* error = nullptr;
    if (!g_application_register(application.get(), nullptr, &error)) {
        g_clear_error(&error);
        return false;
    }
    const TGObject<GNotification> shown(g_notification_new(noticeText(notice.title, titleBytes).c_str()),
                                        &g_object_unref);
    g_notification_set_body(shown.get(), noticeText(notice.body, bodyBytes).c_str());
    g_notification_set_priority(shown.get(), G_NOTIFICATION_PRIORITY_HIGH);
    // The shell starts the program through D-Bus activation and asks it for its window.
    g_notification_set_default_action(shown.get(), "app.open-window");
    g_application_send_notification(application.get(), notice.id.c_str(), shown.get());
    GDBusConnection* bus = g_application_get_dbus_connection(application.get());
    return bus != nullptr && g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// The freedesktop service numbers its notices itself and replaces one only when given its
// number. The number is kept for the desktop session, in the user's runtime folder, which
// ends with the session as the notices do.
std::optional<std::string> noticeNumberFile(const std::string& id) {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return std::nullopt;
    const std::string folder = std::string(runtime) + "/velmor-vpn-to-openvpn";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
    return folder + "/notice-" + id;
}

guint32 lastNoticeNumber(const std::string& id) {
    const std::optional<std::string> file = noticeNumberFile(id);
    if (!file) return 0;
    std::ifstream stream(*file, std::ios::binary);
    char digits[16] = {};
    stream.read(digits, sizeof digits - 1);
    guint32 number = 0;
    std::from_chars(digits, digits + stream.gcount(), number);
    return number;
}

void keepNoticeNumber(const std::string& id, guint32 number) {
    if (const std::optional<std::string> file = noticeNumberFile(id)) {
        const std::string text = std::to_string(number);
        g_file_set_contents(file->c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
    }
}

bool sendToFreedesktopService(GDBusConnection* bus, const TDesktopNotice& notice) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));  // critical, as GLib maps high
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notifyingApplicationId.data()));
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("network.error"));
    // No actions: this process ends right away, so nobody would answer a click.
    const TVariant reply =
        call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
             "Notify",
             g_variant_new("(susss@asa{sv}i)", "Velmor VPN to OpenVPN", lastNoticeNumber(notice.id),
                           notifyingApplicationId.data(), noticeText(notice.title, titleBytes).c_str(),
                           noticeText(notice.body, bodyBytes).c_str(), g_variant_new_strv(nullptr, 0), &hints, -1),
             "(u)");
    if (!reply) return false;
    guint32 number = 0;
    g_variant_get(reply.get(), "(u)", &number);
    keepNoticeNumber(notice.id, number);
    return true;
}

}  // namespace

TNoticeDelivery sendDesktopNotice(const TDesktopNotice& notice) {
    const std::optional<std::string> address = sessionBusAddress();
    if (!address) return TNoticeDelivery::noSessionBus;
    GError* error = nullptr;
    const TGObject<GDBusConnection> bus(
        g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error),
        &g_object_unref);
    if (!bus) {
        g_clear_error(&error);
        return TNoticeDelivery::noSessionBus;
    }
    const bool sent = nameHasOwner(bus.get(), "org.gtk.Notifications") ? sendAsGNotification(notice)
                                                                       : sendToFreedesktopService(bus.get(), notice);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return sent ? TNoticeDelivery::sent : TNoticeDelivery::notShown;
}
