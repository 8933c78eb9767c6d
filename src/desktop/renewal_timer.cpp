#include "desktop/renewal_timer.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "core/c_release.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"

namespace {

constexpr const char* systemdName = "org.freedesktop.systemd1";
constexpr const char* managerPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";
constexpr std::string_view timerTemplate = "velmor-vpn-renew@";
constexpr std::string_view timerSuffix = ".timer";
// systemd takes unit names of at most this many bytes.
constexpr std::size_t longestUnitName = 255;
// systemd's messages are quoted up to this many bytes.
constexpr std::size_t longestReason = 400;

template <typename T>
using TGObject = std::unique_ptr<T, TRelease<g_object_unref>>;
using TVariant = std::unique_ptr<GVariant, TRelease<g_variant_unref>>;
using TGText = std::unique_ptr<gchar, TRelease<g_free>>;
using TError = std::unique_ptr<GError, TRelease<g_error_free>>;

using TClock = std::chrono::steady_clock;

std::string textOf(const GError* error) {
    return quotedText(error != nullptr && error->message != nullptr ? error->message : tr("no reason given"),
                      longestReason);
}

std::string secondsText(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

// A main context of the call's own, the thread's default while the object lives, so that every
// answer and signal of the connection comes here and nowhere else.
class TOwnMainContext {
public:
    TOwnMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
    ~TOwnMainContext() { g_main_context_pop_thread_default(context_.get()); }
    TOwnMainContext(const TOwnMainContext&) = delete;
    TOwnMainContext& operator=(const TOwnMainContext&) = delete;

    GMainContext* get() const { return context_.get(); }

    // One round of the context: waits for the next event, but not past `until`. Returns false
    // once `until` has passed.
    bool iterate(TClock::time_point until) const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - TClock::now());
        if (left.count() <= 0) return false;
        const std::unique_ptr<GSource, TRelease<g_source_unref>> wake(
            g_timeout_source_new(static_cast<guint>(left.count())));
        g_source_set_callback(wake.get(), [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(wake.get(), context_.get());
        g_main_context_iteration(context_.get(), TRUE);
        g_source_destroy(wake.get());
        return true;
    }

private:
    std::unique_ptr<GMainContext, TRelease<g_main_context_unref>> context_;
};

// The session bus as the environment names it. GLib would start a bus of its own for an X
// display where there is none, which is no user manager's bus.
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
    if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        missing =
            formatText(tr("no session bus at \"{1}\" and DBUS_SESSION_BUS_ADDRESS is not set"), quotedText(socket));
        return std::nullopt;
    }
    const TGText escaped(g_dbus_address_escape_value(socket.c_str()));
    return "unix:path=" + std::string(escaped.get());
}

[[noreturn]] void noManager(std::string cause) {
    throw TTimerUnreachable(tr("no user service manager answers"), std::move(cause));
}

// systemd said no; `name` is its D-Bus error name.
class TSystemdRefusal : public TAppError {
public:
    TSystemdRefusal(std::string name, const std::string& reason)
        : TAppError(formatText(tr("the user service manager refused: {1}"), reason)), name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// The user's service manager on the session bus, with one deadline for everything asked.
class TUserManager {
public:
    explicit TUserManager(TTimerDeadline deadline) : deadline_(deadline), start_(TClock::now()) {
        std::string missing;
        const std::optional<std::string> address = sessionBusAddress(missing);
        if (!address) noManager(missing);
        connect(*address);
        // GLib's bus connections greet the bus without a time limit, so the greeting is sent here.
        callBus("Hello", nullptr, "(s)");
    }
    ~TUserManager() {
        if (jobSignal_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), jobSignal_);
        // Every call has had its answer: closing only lets go of the socket.
        if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    }
    TUserManager(const TUserManager&) = delete;
    TUserManager& operator=(const TUserManager&) = delete;

    // A method of the manager's objects; raises TAppError with systemd's message when it refuses.
    TVariant call(const char* path, const char* interface, const char* method, GVariant* arguments,
                  const char* replyType) {
        return send(systemdName, path, interface, method, arguments, replyType);
    }

    TVariant property(const char* path, const char* interface, const char* name) {
        const TVariant reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", interface, name), "(v)");
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        return TVariant(value);
    }

    // From here on the manager tells this connection when a job ends.
    void followJobs() {
        callBus("AddMatch",
                g_variant_new("(s)", "type='signal',sender='org.freedesktop.systemd1',"
                                     "interface='org.freedesktop.systemd1.Manager',member='JobRemoved'"),
                "()");
        jobSignal_ = g_dbus_connection_signal_subscribe(
            bus_.get(), nullptr, managerInterface, "JobRemoved", managerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uoss)"))) return;
                const gchar* job = nullptr;
                const gchar* result = nullptr;
                g_variant_get(parameters, "(u&o&s&s)", nullptr, &job, nullptr, &result);
                auto& ended = *static_cast<std::deque<std::pair<std::string, std::string>>*>(data);
                // Only this call's few jobs matter: the list keeps the latest, whatever the manager does.
                if (ended.size() == 256) ended.pop_front();
                ended.emplace_back(job, result);
            },
            &endedJobs_, nullptr);
        call(managerPath, managerInterface, "Subscribe", nullptr, "()");
    }

    // Waits for the job's end; raises TAppError when it did not end as done. `what` is a message key.
    void waitForJob(const std::string& job, const std::string& what) {
        const auto result = [&]() -> std::optional<std::string> {
            for (const auto& [path, outcome] : endedJobs_) {
                if (path == job) return outcome;
            }
            return std::nullopt;
        };
        const std::string limit = limitText();
        const TClock::time_point until = answerBy();
        while (!result() && context_.iterate(until)) {
        }
        if (!result()) {
            throw TTimerUnreachable(
                formatText(tr("the user service manager did not finish {1} within {2}"), tr(what.c_str()), limit));
        }
        if (*result() != "done") {
            throw TAppError(formatText(tr("the user service manager could not finish {1}: the job ended as \"{2}\""),
                                       tr(what.c_str()), quotedText(*result(), longestReason)));
        }
    }

private:
    TClock::time_point answerBy() const { return std::min(deadline_, TClock::now() + timerAnswerLimit); }

    // The limit that ends a wait now: one answer's, or the whole call's when less is left of it.
    std::string limitText() const {
        if (TClock::now() + timerAnswerLimit <= deadline_) return secondsText(timerAnswerLimit);
        return secondsText(std::chrono::ceil<std::chrono::seconds>(deadline_ - start_));
    }

    void connect(const std::string& address) {
        struct TPending {
            GDBusConnection* connection = nullptr;
            GError* error = nullptr;
            bool done = false;
        } pending;
        const TGObject<GCancellable> cancel(g_cancellable_new());
        g_dbus_connection_new_for_address(
            address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancel.get(),
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto& answer = *static_cast<TPending*>(data);
                answer.connection = g_dbus_connection_new_for_address_finish(result, &answer.error);
                answer.done = true;
            },
            &pending);
        const std::string limit = limitText();
        const TClock::time_point until = answerBy();
        while (!pending.done && context_.iterate(until)) {
        }
        const bool answered = pending.done;
        if (!answered) {
            // Cancelling ends the handshake's reads; its answer is awaited so nothing outlives this.
            g_cancellable_cancel(cancel.get());
            while (!pending.done) g_main_context_iteration(context_.get(), TRUE);
        }
        const TError error(pending.error);
        bus_.reset(pending.connection);
        if (!bus_) {
            noManager(answered ? formatText(tr("the session bus cannot be reached: {1}"), textOf(error.get()))
                               : "the session bus did not answer within " + limit);
        }
        g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    }

    TVariant callBus(const char* method, GVariant* arguments, const char* replyType) {
        return send("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, arguments,
                    replyType);
    }

    TVariant send(const char* name, const char* path, const char* interface, const char* method, GVariant* arguments,
                  const char* replyType) {
        const TGObject<GDBusMessage> message(g_dbus_message_new_method_call(name, path, interface, method));
        if (arguments != nullptr) g_dbus_message_set_body(message.get(), arguments);
        // Nothing is to be started for the call: a manager that is not there is not there.
        g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
        const std::string limit = limitText();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(answerBy() - TClock::now());
        if (left.count() <= 0) {
            throw TTimerUnreachable(formatText(tr("the user service manager did not answer within {1}"), limit));
        }
        struct TPending {
            GDBusMessage* reply = nullptr;
            GError* error = nullptr;
            bool done = false;
        } pending;
        // GDBus ends the wait itself at the timeout and then answers with an error.
        g_dbus_connection_send_message_with_reply(
            bus_.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<int>(left.count()), nullptr,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto& answer = *static_cast<TPending*>(data);
                answer.reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result,
                                                                                &answer.error);
                answer.done = true;
            },
            &pending);
        while (!pending.done) g_main_context_iteration(context_.get(), TRUE);
        const TGObject<GDBusMessage> reply(pending.reply);
        const TError error(pending.error);
        if (!reply) {
            if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
                throw TTimerUnreachable(formatText(tr("the user service manager did not answer within {1}"), limit));
            }
            noManager(formatText(tr("the session bus connection failed: {1}"), textOf(error.get())));
        }
        if (g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_ERROR) {
            const char* errorName = g_dbus_message_get_error_name(reply.get());
            const std::string named = errorName != nullptr ? errorName : "";
            // The message systemd gives, or else the error's name.
            std::string reason = quotedText(named, longestReason);
            if (GVariant* body = g_dbus_message_get_body(reply.get());
                body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
                const gchar* text = nullptr;
                g_variant_get(body, "(&s)", &text);
                reason = quotedText(text, longestReason);
            }
            if (named == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                named == "org.freedesktop.DBus.Error.NameHasNoOwner") {
                noManager(formatText(tr("nothing on the session bus owns {1}"), systemdName));
            }
            if (named == "org.freedesktop.DBus.Error.NoReply" || named == "org.freedesktop.DBus.Error.Timeout") {
                throw TTimerUnreachable(tr("the user service manager did not answer"), reason);
            }
            throw TSystemdRefusal(named, reason);
        }
        GVariant* body = g_dbus_message_get_body(reply.get());
        TVariant answer(body != nullptr ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new_tuple(nullptr, 0)));
        if (!g_variant_is_of_type(answer.get(), G_VARIANT_TYPE(replyType))) {
            throw TAppError(formatText(tr("the user service manager answered {1} with {2} instead of {3}"), method,
                                       g_variant_get_type_string(answer.get()), replyType));
        }
        return answer;
    }

private:
    TTimerDeadline deadline_;
    TClock::time_point start_;
    TOwnMainContext context_;
    TGObject<GDBusConnection> bus_;
    guint jobSignal_ = 0;
    std::deque<std::pair<std::string, std::string>> endedJobs_;
};

bool safeInUnitName(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == ':' || byte == '_' || byte == '.';
}

void appendEscaped(std::string& escaped, unsigned char byte) {
    constexpr std::string_view digits = "0123456789abcdef";
    escaped += "\\x";
    escaped += digits[byte >> 4];
    escaped += digits[byte & 0xF];
}

std::optional<TCertificateTime> fromMicroseconds(guint64 microseconds) {
    // systemd says "never" with 0 or the largest number.
    if (microseconds == 0 || microseconds == G_MAXUINT64) return std::nullopt;
    return TCertificateTime(std::chrono::seconds(static_cast<long long>(microseconds / 1000000)));
}

TRenewalTimerState readState(TUserManager& manager, const std::string& profile, const std::string& unit) {
    TRenewalTimerState state;
    state.profile = profile;
    state.unit = unit;
    const TVariant path = manager.call(managerPath, managerInterface, "LoadUnit", g_variant_new("(s)", unit.c_str()),
                                       "(o)");
    const gchar* unitPath = nullptr;
    g_variant_get(path.get(), "(&o)", &unitPath);
    const std::string object(unitPath);
    const TVariant loaded = manager.property(object.c_str(), "org.freedesktop.systemd1.Unit", "LoadState");
    if (g_variant_is_of_type(loaded.get(), G_VARIANT_TYPE_STRING) &&
        std::strcmp(g_variant_get_string(loaded.get(), nullptr), "not-found") == 0) {
        state.installed = false;
        state.unitFileState = "not-found";
        return state;
    }
    const TVariant fileState = manager.property(object.c_str(), "org.freedesktop.systemd1.Unit", "UnitFileState");
    if (g_variant_is_of_type(fileState.get(), G_VARIANT_TYPE_STRING)) {
        state.unitFileState = g_variant_get_string(fileState.get(), nullptr);
    }
    const TVariant active = manager.property(object.c_str(), "org.freedesktop.systemd1.Unit", "ActiveState");
    state.active = g_variant_is_of_type(active.get(), G_VARIANT_TYPE_STRING) &&
                   std::strcmp(g_variant_get_string(active.get(), nullptr), "active") == 0;
    if (state.active) {
        const TVariant next =
            manager.property(object.c_str(), "org.freedesktop.systemd1.Timer", "NextElapseUSecRealtime");
        if (g_variant_is_of_type(next.get(), G_VARIANT_TYPE_UINT64)) {
            state.nextCheck = fromMicroseconds(g_variant_get_uint64(next.get()));
        }
    }
    return state;
}

// Whether an enable or disable changed any link, in which case the manager reads its units again.
bool changedAnything(const TVariant& reply, const char* type) {
    GVariant* changes = g_variant_get_child_value(reply.get(), g_variant_n_children(reply.get()) - 1);
    const bool changed = g_variant_is_of_type(changes, G_VARIANT_TYPE(type)) && g_variant_n_children(changes) > 0;
    g_variant_unref(changes);
    return changed;
}

}  // namespace

std::string systemdEscapedPath(std::string_view path) {
    std::string escaped;
    bool slashPending = false;
    for (const char c : path) {
        if (c == '/') {
            slashPending = !escaped.empty();
            continue;
        }
        if (slashPending) escaped += '-';
        slashPending = false;
        const auto byte = static_cast<unsigned char>(c);
        if (safeInUnitName(byte) && !(escaped.empty() && byte == '.')) {
            escaped += c;
        } else {
            appendEscaped(escaped, byte);
        }
    }
    return escaped.empty() ? "-" : escaped;
}

std::string renewalTimerUnit(std::string_view absolutePath) {
    std::string unit = std::string(timerTemplate) + systemdEscapedPath(absolutePath) + std::string(timerSuffix);
    if (unit.size() > longestUnitName) {
        throw TAppError(formatText(tr("the profile's path is too long for automatic renewal: its timer's name would "
                                      "have {1} bytes, and systemd takes {2}"),
                                   std::to_string(unit.size()), std::to_string(longestUnitName)));
    }
    return unit;
}

std::string absoluteProfilePath(const std::string& file) {
    const std::unique_ptr<char, TRelease<::free>> resolved(::realpath(file.c_str(), nullptr));
    if (!resolved) {
        throw TAppError(
            formatText(tr("Unable to find the profile \"{1}\": {2}"), quotedText(file), std::strerror(errno)));
    }
    struct stat status {};
    if (::stat(resolved.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw TAppError(formatText(tr("\"{1}\" is not a profile file"), quotedText(file)));
    }
    return resolved.get();
}

TRenewalTimerState renewalTimerState(const std::string& file, TTimerDeadline deadline) {
    const std::string profile = absoluteProfilePath(file);
    const std::string unit = renewalTimerUnit(profile);
    TUserManager manager(deadline);
    return readState(manager, profile, unit);
}

TRenewalTimerState switchRenewalTimer(const std::string& file, bool on, TTimerDeadline deadline) {
    const std::string profile = absoluteProfilePath(file);
    const std::string unit = renewalTimerUnit(profile);
    TUserManager manager(deadline);
    const char* units[] = {unit.c_str(), nullptr};
    manager.followJobs();
    if (on) {
        const TVariant enabled = manager.call(managerPath, managerInterface, "EnableUnitFiles",
                                              g_variant_new("(^asbb)", units, FALSE, FALSE), "(ba(sss))");
        if (changedAnything(enabled, "a(sss)")) manager.call(managerPath, managerInterface, "Reload", nullptr, "()");
        const TVariant job = manager.call(managerPath, managerInterface, "StartUnit",
                                          g_variant_new("(ss)", unit.c_str(), "replace"), "(o)");
        const gchar* jobPath = nullptr;
        g_variant_get(job.get(), "(&o)", &jobPath);
        manager.waitForJob(jobPath, N_("starting the timer"));
    } else {
        try {
            const TVariant job = manager.call(managerPath, managerInterface, "StopUnit",
                                              g_variant_new("(ss)", unit.c_str(), "replace"), "(o)");
            const gchar* jobPath = nullptr;
            g_variant_get(job.get(), "(&o)", &jobPath);
            manager.waitForJob(jobPath, N_("stopping the timer"));
        } catch (const TSystemdRefusal& refusal) {
            // A timer the manager does not know runs nowhere: there is nothing to stop.
            if (refusal.name() != "org.freedesktop.systemd1.NoSuchUnit") throw;
        }
        try {
            const TVariant disabled = manager.call(managerPath, managerInterface, "DisableUnitFiles",
                                                   g_variant_new("(^asb)", units, FALSE), "(a(sss))");
            if (changedAnything(disabled, "a(sss)")) {
                manager.call(managerPath, managerInterface, "Reload", nullptr, "()");
            }
        } catch (const TSystemdRefusal& refusal) {
            // Without the template nothing can be enabled either.
            if (refusal.name() != "org.freedesktop.systemd1.NoSuchUnit") throw;
        }
    }
    return readState(manager, profile, unit);
}

std::string automaticRenewalText(const TRenewalTimerState& state) {
    if (!state.installed) {
        return "Automatic renewal: off, the user service manager finds no velmor-vpn-renew@.timer (is the "
               "package installed?)";
    }
    const std::string next = state.nextCheck ? " (next check " + utcDateTimeText(*state.nextCheck) + ")" : "";
    if (state.enabled() && state.active) return "Automatic renewal: on" + next;
    if (state.enabled()) return "Automatic renewal: on from the next start of your user services (the timer is stopped now)";
    if (state.active) return "Automatic renewal: on until your user services end" + next + "; the timer is not enabled";
    if (state.unitFileState.starts_with("masked")) return "Automatic renewal: off, the timer is masked";
    return "Automatic renewal: off";
}
