#include "notify/desktop_notice.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>

#include "bus/bus_client.h"
#include "bus/session_bus_address.h"
#include "core/app_error.h"
#include "core/c_release.h"
#include "core/quoted_text.h"
#include "core/translation.h"

namespace {

// A notice is read at a glance; anything longer is cut.
constexpr std::size_t titleBytes = 120;
constexpr std::size_t bodyBytes = 400;
// The longest the whole notice may take, from connecting to the last answer. The notice is sent
// by an unattended renewal that has already failed: a bus that hangs must not hang it too.
constexpr std::chrono::milliseconds noticeTimeLimit{5000};

using TGText = std::unique_ptr<gchar, TRelease<g_free>>;

// The bus may only carry UTF-8, and a notice shows one line: invalid bytes become U+FFFD,
// control characters blanks.
std::string noticeText(std::string_view text, std::size_t limit) {
    const TGText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    std::string shown = quotedText(valid.get(), limit);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return shown;
}

// One method call, answered within the time left, or nothing. The notification service may be
// one that the bus starts when asked.
TBusVariant call(TBusClient& bus, const TBusCall& request) {
    try {
        return bus.call(request);
    } catch (const TAppError&) {
        return TBusVariant();
    }
}

// GNOME's notification service, which GNotification talks to there, keeps notices by
// application and id, so a new one replaces the last. The notice is sent as GNotification sends
// it; the shell starts the program through D-Bus activation when it is clicked and asks it for
// its window ("app.open-window", or "app.open-profile" with the profile), so no process has to
// stay for the click.
bool sendAsGNotification(TBusClient& bus, const TDesktopNotice& notice) {
    GVariantBuilder shown;
    g_variant_builder_init(&shown, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&shown, "{sv}", "title", g_variant_new_string(noticeText(notice.title, titleBytes).c_str()));
    g_variant_builder_add(&shown, "{sv}", "body", g_variant_new_string(noticeText(notice.body, bodyBytes).c_str()));
    g_variant_builder_add(&shown, "{sv}", "priority", g_variant_new_string("high"));
    const bool profileFits =
        !notice.profile.empty() &&
        g_utf8_validate(notice.profile.data(), static_cast<gssize>(notice.profile.size()), nullptr);
    if (profileFits) {
        g_variant_builder_add(&shown, "{sv}", "default-action", g_variant_new_string("app.open-profile"));
        g_variant_builder_add(&shown, "{sv}", "default-action-target", g_variant_new_string(notice.profile.c_str()));
    } else {
        g_variant_builder_add(&shown, "{sv}", "default-action", g_variant_new_string("app.open-window"));
    }
    const std::string id(notifyingApplicationId);
    return call(bus, {"org.gtk.Notifications", "/org/gtk/Notifications", "org.gtk.Notifications", "AddNotification",
                      g_variant_new("(ssa{sv})", id.c_str(), notice.id.c_str(), &shown), "()", true}) != nullptr;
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
    // Only a regular file is read: a pipe or device put in its place could keep the read waiting.
    const int descriptor = ::open(file->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return 0;
    struct stat status {};
    char digits[16] = {};
    ssize_t got = 0;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        got = ::read(descriptor, digits, sizeof digits - 1);
    }
    ::close(descriptor);
    guint32 number = 0;
    if (got > 0) std::from_chars(digits, digits + got, number);
    return number;
}

void keepNoticeNumber(const std::string& id, guint32 number) {
    if (const std::optional<std::string> file = noticeNumberFile(id)) {
        const std::string text = std::to_string(number);
        g_file_set_contents(file->c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
    }
}

bool sendToFreedesktopService(TBusClient& bus, const TDesktopNotice& notice) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));  // critical, as GLib maps high
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notifyingApplicationId.data()));
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("network.error"));
    // No actions: this process ends right away, so nobody would answer a click.
    const TBusVariant reply =
        call(bus, {"org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                   "Notify",
                   g_variant_new("(susss@asa{sv}i)", tr("Velmor VPN to OpenVPN").c_str(), lastNoticeNumber(notice.id),
                           notifyingApplicationId.data(), noticeText(notice.title, titleBytes).c_str(),
                           noticeText(notice.body, bodyBytes).c_str(), g_variant_new_strv(nullptr, 0), &hints, -1),
                   "(u)", true});
    if (!reply) return false;
    guint32 number = 0;
    g_variant_get(reply.get(), "(u)", &number);
    keepNoticeNumber(notice.id, number);
    return true;
}

}  // namespace

TNoticeDelivery sendDesktopNotice(const TDesktopNotice& notice) {
    std::string missing;
    const std::optional<std::string> address = sessionBusAddress(missing);
    if (!address) return TNoticeDelivery::noSessionBus;
    std::optional<TBusClient> bus;
    try {
        bus.emplace(*address, std::chrono::steady_clock::now() + noticeTimeLimit);
    } catch (const TAppError&) {
        return TNoticeDelivery::noSessionBus;
    }
    bool owned = false;
    try {
        owned = bus->nameHasOwner("org.gtk.Notifications");
    } catch (const TAppError&) {
        // Asked of a bus that does not answer, the freedesktop service is tried in the time left.
    }
    const bool sent = owned ? sendAsGNotification(*bus, notice) : sendToFreedesktopService(*bus, notice);
    return sent ? TNoticeDelivery::sent : TNoticeDelivery::notShown;
}
