#include "notify/desktop_notice.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>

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

template <typename T>
using TGObject = std::unique_ptr<T, TRelease<g_object_unref>>;
using TVariant = std::unique_ptr<GVariant, TRelease<g_variant_unref>>;
using TGText = std::unique_ptr<gchar, TRelease<g_free>>;

// When the notice's time is up.
class TDeadline {
public:
    explicit TDeadline(std::chrono::milliseconds limit) : end_(std::chrono::steady_clock::now() + limit) {}

    // What is left in whole milliseconds; 0 once the time is up.
    int millisecondsLeft() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

private:
    std::chrono::steady_clock::time_point end_;
};

// A main context of this call's own, the thread's default while the object lives, so that
// asynchronous answers come here and nowhere else; whatever still waits in it goes with it.
class TOwnMainContext {
public:
    TOwnMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~TOwnMainContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    TOwnMainContext(const TOwnMainContext&) = delete;
    TOwnMainContext& operator=(const TOwnMainContext&) = delete;

    GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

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
            const TGText escaped(g_dbus_address_escape_value(socket.c_str()));
            return "unix:path=" + std::string(escaped.get());
        }
    }
    return std::nullopt;
}

// One method call, answered within the time left, or nothing. The message is built by hand
// because the connection is not marked as a bus connection (see connectWithin).
TVariant call(GDBusConnection* bus, const TDeadline& deadline, const char* name, const char* path,
              const char* interface, const char* method, GVariant* arguments, const char* replyType) {
    const TGObject<GDBusMessage> message(g_dbus_message_new_method_call(name, path, interface, method));
    if (arguments != nullptr) g_dbus_message_set_body(message.get(), arguments);
    const int left = deadline.millisecondsLeft();
    if (left == 0) return TVariant();
    const TGObject<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
        bus, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, left, nullptr, nullptr, nullptr));
    if (!reply || g_dbus_message_get_message_type(reply.get()) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        return TVariant();
    }
    GVariant* body = g_dbus_message_get_body(reply.get());
    TVariant answer(body != nullptr ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new_tuple(nullptr, 0)));
    return g_variant_is_of_type(answer.get(), G_VARIANT_TYPE(replyType)) ? std::move(answer) : TVariant();
}

// The bus connection, made within the time left; nullptr when the bus is not there or does not
// answer in time. GLib's own ways to reach a bus wait without a limit for the handshake and
// the greeting (Hello) that follows, so the handshake runs asynchronously and is cancelled at
// the deadline, and the greeting is sent here like any other call.
TGObject<GDBusConnection> connectWithin(const std::string& address, const TDeadline& deadline) {
    struct TPending {
        GDBusConnection* connection = nullptr;
        bool done = false;
    } pending;
    const TOwnMainContext context;
    const TGObject<GCancellable> cancel(g_cancellable_new());
    g_dbus_connection_new_for_address(
        address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancel.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<TPending*>(data);
            answer->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
            answer->done = true;
        },
        &pending);
    const std::unique_ptr<GSource, TRelease<g_source_unref>> timer(
        g_timeout_source_new(static_cast<guint>(deadline.millisecondsLeft())));
    g_source_set_callback(
        timer.get(),
        [](gpointer data) {
            g_cancellable_cancel(static_cast<GCancellable*>(data));
            return G_SOURCE_REMOVE;
        },
        cancel.get(), nullptr);
    g_source_attach(timer.get(), context.get());
    // Cancelling ends the handshake's reads, so the answer comes soon after the deadline.
    while (!pending.done) g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timer.get());
    TGObject<GDBusConnection> bus(pending.connection);
    if (bus && !call(bus.get(), deadline, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "Hello", nullptr, "(s)")) {
        bus.reset();
    }
    return bus;
}

bool nameHasOwner(GDBusConnection* bus, const TDeadline& deadline, const char* name) {
    const TVariant reply = call(bus, deadline, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", g_variant_new("(s)", name), "(b)");
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

// GNOME's notification service, which GNotification talks to there, keeps notices by
// application and id, so a new one replaces the last. The notice is sent as GNotification sends
// it; the shell starts the program through D-Bus activation when it is clicked and asks it for
// its window ("app.open-window", or "app.open-profile" with the profile), so no process has to
// stay for the click.
bool sendAsGNotification(GDBusConnection* bus, const TDeadline& deadline, const TDesktopNotice& notice) {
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
    return call(bus, deadline, "org.gtk.Notifications", "/org/gtk/Notifications", "org.gtk.Notifications",
                "AddNotification", g_variant_new("(ssa{sv})", id.c_str(), notice.id.c_str(), &shown), "()") != nullptr;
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

bool sendToFreedesktopService(GDBusConnection* bus, const TDeadline& deadline, const TDesktopNotice& notice) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));  // critical, as GLib maps high
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notifyingApplicationId.data()));
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("network.error"));
    // No actions: this process ends right away, so nobody would answer a click.
    const TVariant reply =
        call(bus, deadline, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
             "org.freedesktop.Notifications", "Notify",
             g_variant_new("(susss@asa{sv}i)", tr("Velmor VPN to OpenVPN").c_str(), lastNoticeNumber(notice.id),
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
    const TDeadline deadline(noticeTimeLimit);
    const std::optional<std::string> address = sessionBusAddress();
    if (!address) return TNoticeDelivery::noSessionBus;
    const TGObject<GDBusConnection> bus = connectWithin(*address, deadline);
    if (!bus) return TNoticeDelivery::noSessionBus;
    const bool sent = nameHasOwner(bus.get(), deadline, "org.gtk.Notifications")
                          ? sendAsGNotification(bus.get(), deadline, notice)
                          : sendToFreedesktopService(bus.get(), deadline, notice);
    // Nothing is left to send (every call had its answer), so closing does not wait on the bus.
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return sent ? TNoticeDelivery::sent : TNoticeDelivery::notShown;
}
