#include "bus/bus_client.h"

#include <utility>
#include <vector>

#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"

namespace {

// The bus's and the other side's words are quoted up to this many bytes.
constexpr std::size_t longestReason = 400;

using TError = std::unique_ptr<GError, TRelease<g_error_free>>;
template <typename T>
using TGObject = std::unique_ptr<T, TRelease<g_object_unref>>;

std::string reasonOf(const GError* error) {
    return quotedText(error != nullptr && error->message != nullptr ? error->message : tr("no reason given"),
                      longestReason);
}

std::string secondsText(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

// A source in `context` that sets `passed` at `until`; removed with the object.
class TAlarm {
public:
    TAlarm(GMainContext* context, TBusClock::time_point until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - TBusClock::now());
        passed_ = left.count() <= 0;
        source_.reset(g_timeout_source_new(passed_ ? 0 : static_cast<guint>(left.count())));
        g_source_set_callback(
            source_.get(),
            [](gpointer data) {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &passed_, nullptr);
        g_source_attach(source_.get(), context);
    }
    ~TAlarm() { g_source_destroy(source_.get()); }
    TAlarm(const TAlarm&) = delete;
    TAlarm& operator=(const TAlarm&) = delete;

    bool passed() const { return passed_; }

private:
    std::unique_ptr<GSource, TRelease<g_source_unref>> source_;
    bool passed_ = false;
};

// The error an answer of type ERROR carries: the other side's own message, or else its name.
[[noreturn]] void refused(GDBusMessage* reply) {
    const char* errorName = g_dbus_message_get_error_name(reply);
    const std::string name = errorName != nullptr ? errorName : "";
    std::string reason = quotedText(name, longestReason);
    if (GVariant* body = g_dbus_message_get_body(reply);
        body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
        const gchar* text = nullptr;
        g_variant_get(body, "(&s)", &text);
        reason = quotedText(text, longestReason);
    }
    throw TBusRefusal(name, reason);
}

}  // namespace

std::string busWaitText(TBusWait wait) {
    switch (wait) {
        case TBusWait::handshake: return tr("the handshake");
        case TBusWait::greeting: return tr("the greeting");
        case TBusWait::answer: return tr("an answer");
        case TBusWait::signal: return tr("a signal");
    }
    return {};
}

// The client's main context, the thread's default while it lives.
struct TBusClient::TContext {
    std::unique_ptr<GMainContext, TRelease<g_main_context_unref>> context{g_main_context_new()};
    TContext() { g_main_context_push_thread_default(context.get()); }
    ~TContext() { g_main_context_pop_thread_default(context.get()); }
    TContext(const TContext&) = delete;
    TContext& operator=(const TContext&) = delete;
};

// The signals the client follows, unsubscribed with it.
struct TBusClient::TSubscription {
    GDBusConnection* bus = nullptr;
    std::vector<std::pair<guint, std::unique_ptr<std::function<void(GVariant*)>>>> followed;
    ~TSubscription() {
        for (const auto& entry : followed) g_dbus_connection_signal_unsubscribe(bus, entry.first);
    }
};

TBusClient::TBusClient(const std::string& address, TBusDeadline deadline, TGreeting greeting,
                       std::optional<std::chrono::seconds> answerLimit)
    : deadline_(deadline), answerLimit_(answerLimit), start_(TBusClock::now()), context_(std::make_unique<TContext>()) {
    connect(address, greeting);
    signals_ = std::make_unique<TSubscription>();
    signals_->bus = bus_.get();
    // GLib's own greeting of a plain connection would wait without a limit, so it is sent here.
    if (greeting == TGreeting::client) {
        try {
            call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", nullptr, "(s)"});
        } catch (const TBusWaitEnded& ended) {
            throw TBusWaitEnded(TBusWait::greeting, ended.timedOut(), ended.limit(), ended.what(), ended.cause());
        }
    }
}

std::unique_ptr<TBusClient> TBusClient::system(TBusDeadline deadline, TGreeting greeting) {
    GError* error = nullptr;
    const std::unique_ptr<gchar, TRelease<g_free>> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    const TError failed(error);
    if (!address) {
        throw TBusWaitEnded(TBusWait::handshake, false, {}, tr("the system bus has no address"), reasonOf(error));
    }
    return std::make_unique<TBusClient>(address.get(), deadline, greeting);
}

TBusClient::~TBusClient() {
    signals_.reset();
    // Every call has had its answer: closing only lets go of the socket.
    if (bus_) g_dbus_connection_close(bus_.get(), nullptr, nullptr, nullptr);
}

std::chrono::seconds TBusClient::wholeLimit() const {
    return std::chrono::ceil<std::chrono::seconds>(deadline_ - start_);
}

TBusClock::time_point TBusClient::waitEnd(std::optional<std::chrono::seconds> limit) const {
    if (!limit) limit = answerLimit_;
    return limit ? std::min(deadline_, TBusClock::now() + *limit) : deadline_;
}

// The limit that ends a wait begun now: its own, or the whole client's when less is left of that.
std::chrono::seconds TBusClient::limitAt(std::optional<std::chrono::seconds> limit) const {
    if (!limit) limit = answerLimit_;
    if (limit && TBusClock::now() + *limit <= deadline_) return *limit;
    return wholeLimit();
}

void TBusClient::timeUp(TBusWait wait, std::chrono::seconds limit, const std::string& what) const {
    throw TBusWaitEnded(wait, true, limit,
                        formatText(tr("the wait for {1} ended after {2}"), what, secondsText(limit)));
}

bool TBusClient::runUntil(const bool& done, GCancellable* cancellable, TBusClock::time_point until) const {
    GMainContext* context = context_->context.get();
    const TAlarm alarm(context, until);
    while (!done) {
        if (alarm.passed()) {
            if (cancellable == nullptr) return false;
            g_cancellable_cancel(cancellable);
        }
        g_main_context_iteration(context, TRUE);
    }
    return !alarm.passed();
}

void TBusClient::connect(const std::string& address, TGreeting greeting) {
    struct TPending {
        GDBusConnection* connection = nullptr;
        GError* error = nullptr;
        bool done = false;
    } pending;
    auto flags = G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT;
    if (greeting == TGreeting::glib) {
        flags = static_cast<GDBusConnectionFlags>(flags | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    }
    const std::chrono::seconds limit = limitAt(std::nullopt);
    const TGObject<GCancellable> cancel(g_cancellable_new());
    g_dbus_connection_new_for_address(
        address.c_str(), flags, nullptr, cancel.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto& answer = *static_cast<TPending*>(data);
            answer.connection = g_dbus_connection_new_for_address_finish(result, &answer.error);
            answer.done = true;
        },
        &pending);
    const bool answered = runUntil(pending.done, cancel.get(), waitEnd(std::nullopt));
    const TError error(pending.error);
    bus_.reset(pending.connection);
    if (!answered) {
        bus_.reset();
        timeUp(TBusWait::handshake, limit, busWaitText(TBusWait::handshake));
    }
    if (!bus_) {
        throw TBusWaitEnded(TBusWait::handshake, false, {},
                            formatText(tr("the bus at \"{1}\" cannot be reached"), quotedText(address, longestReason)),
                            formatText(tr("{1} (tried \"{2}\")"), reasonOf(error.get()),
                                       quotedText(address, longestReason)));
    }
    g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
}

TBusVariant TBusClient::call(const TBusCall& call, std::optional<std::chrono::seconds> answerLimit) {
    const TGObject<GDBusMessage> message(
        g_dbus_message_new_method_call(call.destination, call.path, call.interface, call.method));
    if (call.arguments != nullptr) g_dbus_message_set_body(message.get(), call.arguments);
    // Unless asked, nothing is started for the call: a service that is not there is not there.
    if (!call.startsService) g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    const std::chrono::seconds limit = limitAt(answerLimit);
    const std::string what = formatText(tr("the answer to {1}"), call.method);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(waitEnd(answerLimit) - TBusClock::now());
    if (left.count() <= 0) timeUp(TBusWait::answer, limit, what);
    struct TPending {
        GDBusMessage* reply = nullptr;
        GError* error = nullptr;
        bool done = false;
    } pending;
    // GDBus ends the wait itself at the timeout and then answers with an error.
    g_dbus_connection_send_message_with_reply(
        bus_.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<int>(left.count()), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& answer = *static_cast<TPending*>(data);
            answer.reply =
                g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &answer.error);
            answer.done = true;
        },
        &pending);
    while (!pending.done) g_main_context_iteration(context_->context.get(), TRUE);
    const TGObject<GDBusMessage> reply(pending.reply);
    const TError error(pending.error);
    if (!reply) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) timeUp(TBusWait::answer, limit, what);
        throw TBusWaitEnded(TBusWait::answer, false, {},
                            formatText(tr("the bus connection ended during the wait for {1}"), what),
                            reasonOf(error.get()));
    }
    if (g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_ERROR) refused(reply.get());
    GVariant* body = g_dbus_message_get_body(reply.get());
    TBusVariant answer(body != nullptr ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new_tuple(nullptr, 0)));
    if (!g_variant_is_of_type(answer.get(), G_VARIANT_TYPE(call.replyType))) {
        throw TAppError(formatText(tr("{1} was answered with {2} instead of {3}"), call.method,
                                   g_variant_get_type_string(answer.get()), call.replyType));
    }
    return answer;
}

bool TBusClient::nameHasOwner(const char* name, std::optional<std::chrono::seconds> answerLimit) {
    const TBusVariant reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", name), "(b)"},
                                   answerLimit);
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

void TBusClient::followSignals(const char* sender, const char* interface, const char* member, const char* path,
                               std::function<void(GVariant*)> received) {
    // A connection that GLib did not greet routes nothing by the bus's rules: the bus is asked
    // for the signals here.
    if ((g_dbus_connection_get_flags(bus_.get()) & G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION) == 0) {
        const std::string rule = formatText("type='signal',sender='{1}',interface='{2}',member='{3}'", sender,
                                            interface, member);
        call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
              g_variant_new("(s)", rule.c_str()), "()"});
    }
    auto callback = std::make_unique<std::function<void(GVariant*)>>(std::move(received));
    const guint id = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) { (*static_cast<std::function<void(GVariant*)>*>(data))(parameters); },
        callback.get(), nullptr);
    signals_->followed.emplace_back(id, std::move(callback));
}

void TBusClient::awaitSignal(const std::function<bool()>& done, const std::string& what,
                             std::optional<std::chrono::seconds> limit) {
    const std::chrono::seconds shown = limitAt(limit);
    GMainContext* context = context_->context.get();
    const TAlarm alarm(context, waitEnd(limit));
    while (!done()) {
        if (alarm.passed()) timeUp(TBusWait::signal, shown, what);
        g_main_context_iteration(context, TRUE);
    }
}
