#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.h"
#include "core/c_release.h"

// A connection to a D-Bus bus, awaited in a GLib main context of the client's own: the
// context is the thread's default while the client lives, so every answer and signal of the
// connection comes there, the client works on any thread, and a window's main loop is neither
// run nor disturbed. No wait outlasts the client's one deadline; a call may be given a shorter
// limit of its own.

using TBusClock = std::chrono::steady_clock;
using TBusDeadline = TBusClock::time_point;
using TBusVariant = std::unique_ptr<GVariant, TRelease<g_variant_unref>>;

// The waits of a client, for messages that say which one ended.
enum class TBusWait { handshake, greeting, answer, signal };

// A wait ended without what it waited for: the time was up (timedOut), or the bus failed or
// closed the connection. The message names the wait and, when the time was up, the limit that
// ended it; the cause is the library's reason.
class TBusWaitEnded : public TAppError {
public:
    TBusWaitEnded(TBusWait wait, bool timedOut, std::chrono::seconds limit, const std::string& message,
                  std::string cause = {})
        : TAppError(message, std::move(cause)), wait_(wait), timedOut_(timedOut), limit_(limit) {}
    TBusWait wait() const { return wait_; }
    bool timedOut() const { return timedOut_; }
    std::chrono::seconds limit() const { return limit_; }

private:
    TBusWait wait_;
    bool timedOut_;
    std::chrono::seconds limit_;
};

// The other side answered a call with an error: `name` is its D-Bus error name, the message
// its own words (or the name when it gave none).
class TBusRefusal : public TAppError {
public:
    TBusRefusal(std::string name, const std::string& reason) : TAppError(reason), name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

struct TBusCall {
    const char* destination;
    const char* path;
    const char* interface;
    const char* method;
    GVariant* arguments = nullptr;  // floating; taken by the call
    const char* replyType = "()";
    bool startsService = false;  // the bus may start the destination by D-Bus activation
};

class TBusClient {
public:
    // Who greets the bus. A message bus connection is greeted by GLib itself, without a time
    // limit of its own, and GLib then routes signals by the bus's rules (libnm needs that); the
    // client greets any other, within the deadline.
    enum class TGreeting { client, glib };

    // Connects to `address` and greets the bus; raises TBusWaitEnded when it cannot.
    // `answerLimit` bounds each wait of the client (the handshake, the greeting, every answer)
    // that is given no limit of its own, within the deadline.
    TBusClient(const std::string& address, TBusDeadline deadline, TGreeting greeting = TGreeting::client,
               std::optional<std::chrono::seconds> answerLimit = std::nullopt);
    // The system bus, as GLib finds it.
    static std::unique_ptr<TBusClient> system(TBusDeadline deadline, TGreeting greeting = TGreeting::client);
    ~TBusClient();
    TBusClient(const TBusClient&) = delete;
    TBusClient& operator=(const TBusClient&) = delete;

    // One method call, its answer awaited until the deadline or `answerLimit`, whichever comes
    // first. Raises TBusRefusal when the other side answers with an error, TBusWaitEnded when
    // no answer comes, and TAppError when the answer is not of `replyType`.
    TBusVariant call(const TBusCall& call, std::optional<std::chrono::seconds> answerLimit = std::nullopt);

    // Whether a program holds `name` on the bus.
    bool nameHasOwner(const char* name, std::optional<std::chrono::seconds> answerLimit = std::nullopt);

    // Signals of `member` from `sender` come to `received` from now on, until the client goes.
    void followSignals(const char* sender, const char* interface, const char* member, const char* path,
                       std::function<void(GVariant*)> received);

    // Runs the context until `done()`; raises TBusWaitEnded (a signal's wait, `what` naming it)
    // when the deadline or `limit` comes first.
    void awaitSignal(const std::function<bool()>& done, const std::string& what,
                     std::optional<std::chrono::seconds> limit = std::nullopt);

    // Runs the context until `done` is set by an asynchronous call's callback. When `until`
    // comes first, `cancellable` is cancelled and the callback still awaited, so that nothing
    // outlives the wait (a wait with nothing to cancel just ends). False when the time ended it.
    bool runUntil(const bool& done, GCancellable* cancellable, TBusClock::time_point until) const;
    bool runUntil(const bool& done, GCancellable* cancellable) const { return runUntil(done, cancellable, deadline_); }

    GDBusConnection* connection() const { return bus_.get(); }
    TBusDeadline deadline() const { return deadline_; }
    // The whole time from the client's start to its deadline, in seconds rounded up.
    std::chrono::seconds wholeLimit() const;

private:
    struct TContext;
    struct TSubscription;

    TBusClock::time_point waitEnd(std::optional<std::chrono::seconds> limit) const;
    std::chrono::seconds limitAt(std::optional<std::chrono::seconds> limit) const;
    void connect(const std::string& address, TGreeting greeting);
    [[noreturn]] void timeUp(TBusWait wait, std::chrono::seconds limit, const std::string& what) const;

    TBusDeadline deadline_;
    std::optional<std::chrono::seconds> answerLimit_;
    TBusClock::time_point start_;
    std::unique_ptr<TContext> context_;
    std::unique_ptr<GDBusConnection, TRelease<g_object_unref>> bus_;
    std::unique_ptr<TSubscription> signals_;
};

// "the handshake", "the greeting", … as a message names the wait.
std::string busWaitText(TBusWait wait);
