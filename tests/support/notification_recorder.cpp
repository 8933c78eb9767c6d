/*
 * Serves notification calls on a test's bus from a thread of its own and records them. The
 * constructor starts run on that thread and blocks until run has connected, registered the
 * objects, asked for the names and published its loop. TRecorderCalls::call then handles each
 * incoming call on that thread, appending to notices_ under mutex_, which notices and waitFor read
 * from the test's thread. The destructor asks the loop to quit through its own context and joins
 * the thread, which then closes the connection and frees the loop.
 */
#include "support/notification_recorder.h"

#include <gio/gio.h>

// Lives on run's stack; loop_ points to it while run is inside g_main_loop_run, which lasts until
// the destructor's quit.
struct TNotificationRecorder::TLoop {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
};

namespace {

constexpr const char* freedesktopXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

constexpr const char* gtkXml =
    "<node><interface name='org.gtk.Notifications'>"
    "<method name='AddNotification'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/></method>"
    "<method name='RemoveNotification'><arg type='s' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// Returns the string under key, or an empty one when the key is absent or not a string; "&s"
// borrows the text, which is copied into the result.
std::string stringIn(GVariant* dictionary, const char* key) {
    const gchar* value = nullptr;
    return g_variant_lookup(dictionary, key, "&s", &value) ? value : "";
}

}  // namespace

struct TRecorderCalls {
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* recorder = static_cast<TNotificationRecorder*>(data);
        const std::string name = method;
        // Capabilities list only "body" and server information is four fixed strings; neither call
        // is recorded.
        if (name == "GetCapabilities") {
            const gchar* capabilities[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
            return;
        }
        if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "recorder", "velmor tests", "1", "1.2"));
            return;
        }
        // CloseNotification and RemoveNotification reach neither branch below: they get the empty
        // reply at the end and nothing is recorded.
        TRecordedNotice notice;
        notice.service = interface;
        if (name == "Notify") {
            const gchar *application, *icon, *title, *body;
            GVariant* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            // The "&s" strings borrow from parameters, which outlive this call; the "@as" and
            // "@a{sv}" values come back as new references and are released below.
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &application, &notice.replacesId, &icon, &title, &body,
                          &actions, &hints, &timeout);
            notice.application = application;
            notice.title = title;
            notice.body = body;
            // Without an urgency hint the priority stays "1"; a hint of 2 gives "2".
            guchar urgency = 1;
            g_variant_lookup(hints, "urgency", "y", &urgency);
            notice.priority = std::to_string(urgency);
            const gchar** names = g_variant_get_strv(actions, nullptr);
            for (const gchar** action = names; *action != nullptr; ++action) notice.actions.emplace_back(*action);
            g_free(names);
            g_variant_unref(actions);
            g_variant_unref(hints);
            {
                const std::lock_guard lock(recorder->mutex_);
                // Ids are handed out under the lock in the order calls arrive: the first Notify is
                // answered with 41, the next with 42.
                notice.answeredId = recorder->nextId_++;
                recorder->notices_.push_back(notice);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.answeredId));
            return;
        }
        if (name == "AddNotification") {
            const gchar *application, *id;
            GVariant* shown = nullptr;
            g_variant_get(parameters, "(&s&s@a{sv})", &application, &id, &shown);
            notice.application = application;
            notice.id = id;
            // An absent or non-string entry leaves its field empty, so a non-string
            // default-action-target is dropped.
            notice.title = stringIn(shown, "title");
            notice.body = stringIn(shown, "body");
            notice.priority = stringIn(shown, "priority");
            notice.defaultAction = stringIn(shown, "default-action");
            notice.defaultTarget = stringIn(shown, "default-action-target");
            g_variant_unref(shown);
            {
                const std::lock_guard lock(recorder->mutex_);
                recorder->notices_.push_back(notice);
            }
        }
        // AddNotification and the two removal methods have no out arguments, so they get an empty
        // reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
};

TNotificationRecorder::TNotificationRecorder(const std::string& busAddress, bool gtkService) {
    // The lambda copies busAddress. Blocking until run sets started_ means loop_ is set before the
    // destructor could use it, even when setup failed.
    thread_ = std::thread([this, busAddress, gtkService] { run(busAddress, gtkService); });
    std::unique_lock lock(mutex_);
    startedSignal_.wait(lock, [this] { return started_; });
}

void TNotificationRecorder::run(const std::string& busAddress, bool gtkService) {
    TLoop loop;
    loop.context = g_main_context_new();
    // Made the thread default before connecting, so the connection's method calls are dispatched
    // by this thread's loop.
    g_main_context_push_thread_default(loop.context);
    loop.loop = g_main_loop_new(loop.context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool ready = bus != nullptr;
    std::vector<GDBusNodeInfo*> nodes;
    const GDBusInterfaceVTable table{&TRecorderCalls::call, nullptr, nullptr, {}};
    // Each serve parses its interface, registers it with this recorder as user data and requests
    // the name. Once ready is false the later steps are skipped, but the parsed node is still kept
    // so it is freed at the end.
    const auto serve = [&](const char* xml, const char* path, const char* name) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        nodes.push_back(node);
        ready = ready &&
                g_dbus_connection_register_object(bus, path, node->interfaces[0], &table, this, nullptr, nullptr) != 0;
        GVariant* reply =
            ready ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                  : nullptr;
        guint32 answer = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        ready = ready && answer == 1;  // the primary owner
    };
    if (ready) {
        serve(freedesktopXml, "/org/freedesktop/Notifications", "org.freedesktop.Notifications");
        if (gtkService) serve(gtkXml, "/org/gtk/Notifications", "org.gtk.Notifications");
    }
    {
        // ready_ and loop_ are published under the lock together with started_, and only then are
        // waiters woken.
        const std::lock_guard lock(mutex_);
        ready_ = ready;
        loop_ = &loop;
        started_ = true;
    }
    startedSignal_.notify_all();
    // Runs until the destructor's quit; only then are the connection, the nodes, the loop and the
    // context released.
    g_main_loop_run(loop.loop);
    if (bus != nullptr) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    for (GDBusNodeInfo* node : nodes) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop.loop);
    g_main_context_pop_thread_default(loop.context);
    g_main_context_unref(loop.context);
}

TNotificationRecorder::~TNotificationRecorder() {
    // The quit runs on the recorder's own context, on its thread; join then waits for run's
    // cleanup, after which loop_ no longer points anywhere valid.
    g_main_context_invoke(
        loop_->context,
        [](gpointer data) {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop_->loop);
    thread_.join();
}

std::vector<TRecordedNotice> TNotificationRecorder::notices() const {
    const std::lock_guard lock(mutex_);
    return notices_;
}

// Polls every 10 ms; when the limit passes it returns whatever has arrived, which may be fewer
// than count.
std::vector<TRecordedNotice> TNotificationRecorder::waitFor(std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (notices().size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return notices();
}
