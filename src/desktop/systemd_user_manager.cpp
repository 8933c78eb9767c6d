/*
 * Drives the user's systemd manager over the session bus: it enables and disables unit files,
 * starts and stops a unit as a job and waits for its end, and reads a timer's state. The
 * constructor finds the session bus address and connects. Every later request goes through bus_.
 * Each method call goes through call(), which turns bus refusals and ended waits into
 * TTimerUnreachable or TTimerRefusal, and property() builds on it. followJobs subscribes once to
 * JobRemoved and records each ended job in endedJobs_. runJob starts a job and waits until its
 * object path shows up there.
 */
#include "desktop/systemd_user_manager.h"

#include <cstring>
#include <optional>

#include "bus/session_bus_address.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "desktop/systemd_unit_name.h"

namespace {

constexpr const char* systemdName = "org.freedesktop.systemd1";
constexpr const char* managerPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* unitInterface = "org.freedesktop.systemd1.Unit";

// Drops one trailing full stop, so the unmask command can end the sentence without a "." stuck to
// it.
std::string withoutFullStop(std::string text) {
    if (text.ends_with('.')) text.pop_back();
    return text;
}

// 25 seconds gives "25 s".
std::string secondsText(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

[[noreturn]] void noManager(std::string cause) {
    throw TTimerUnreachable(tr("no user service manager answers"), std::move(cause));
}

// The bus's words for what went wrong, in the manager's vocabulary.
[[noreturn]] void retold(const TBusWaitEnded& ended) {
    // A wait that ended without timing out means the connection itself broke, so it is reported as
    // no manager at all.
    if (!ended.timedOut()) {
        noManager(formatText(tr("the session bus connection failed: {1}"), ended.cause()));
    }
    throw TTimerUnreachable(
        formatText(tr("the user service manager did not answer within {1}"), secondsText(ended.limit())));
}

// `unit` is the unit the call acts on, empty for the manager's own calls.
[[noreturn]] void retold(const TBusRefusal& refusal, const std::string& unit) {
    const std::string& name = refusal.name();
    // Both names mean nothing owns the systemd name on the bus, so no user manager runs.
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
        noManager(formatText(tr("nothing on the session bus owns {1}"), systemdName));
    }
    // The manager is there but slow; the bus's own text goes along as the cause.
    if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout") {
        throw TTimerUnreachable(tr("the user service manager did not answer"), refusal.what());
    }
    const std::string message = formatText(tr("the user service manager refused: {1}"), refusal.what());
    // Only calls acting on a named unit add the unmask hint. Manager-wide calls such as Reload
    // pass an empty unit.
    if (name == "org.freedesktop.systemd1.UnitMasked" && !unit.empty()) {
        // The command is not the sentence's end, so that no full stop is pasted with it.
        throw TTimerRefusal(name, formatText(tr("{1} ({2} unmasks it)"), withoutFullStop(message), unmaskCommand(unit)));
    }
    throw TTimerRefusal(name, message);
}

// Whether an enable or disable changed any link, in which case the manager reads its units again.
bool changedAnything(const TBusVariant& reply) {
    // The change list is the reply's last child: child 1 of EnableUnitFiles' "(ba(sss))" and child
    // 0 of DisableUnitFiles' "(a(sss))", so one check serves both.
    const TBusVariant changes(g_variant_get_child_value(reply.get(), g_variant_n_children(reply.get()) - 1));
    return g_variant_is_of_type(changes.get(), G_VARIANT_TYPE("a(sss)")) && g_variant_n_children(changes.get()) > 0;
}

std::optional<TCertificateTime> fromMicroseconds(guint64 microseconds) {
    // systemd says "never" with 0 or the largest number.
    if (microseconds == 0 || microseconds == G_MAXUINT64) return std::nullopt;
    // Microseconds are cut down to whole seconds: 1700000000999999 gives 1700000000 s.
    return TCertificateTime(std::chrono::seconds(static_cast<long long>(microseconds / 1000000)));
}

bool isText(const TBusVariant& value, const char* text) {
    // The type is checked first, so a value of any other type counts as no match.
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
           std::strcmp(g_variant_get_string(value.get(), nullptr), text) == 0;
}

}  // namespace

TSystemdUserManager::TSystemdUserManager(TTimerDeadline deadline) {
    std::string missing;
    // sessionBusAddress fills `missing` with the reason when it finds no address, and that reason
    // becomes the error's cause.
    const std::optional<std::string> address = sessionBusAddress(missing);
    if (!address) noManager(missing);
    try {
        bus_ = std::make_unique<TBusClient>(*address, deadline, TBusClient::TGreeting::client, timerAnswerLimit);
    } catch (const TBusWaitEnded& ended) {
        // The failed wait is sorted by phase and by timeout. In the handshake, a timeout and any
        // other end get different words; after it, a timeout is told apart from a broken
        // connection. Each case becomes TTimerUnreachable.
        if (ended.wait() == TBusWait::handshake && ended.timedOut()) {
            noManager(formatText(tr("the session bus did not answer within {1}"), secondsText(ended.limit())));
        }
        if (ended.wait() == TBusWait::handshake) {
            noManager(formatText(tr("the session bus cannot be reached: {1}"), ended.cause()));
        }
        if (ended.timedOut()) {
            noManager(formatText(tr("the session bus did not answer the greeting within {1}"),
                                 secondsText(ended.limit())));
        }
        noManager(formatText(tr("the session bus connection failed: {1}"), ended.cause()));
    }
}

TBusVariant TSystemdUserManager::call(const char* path, const char* interface, const char* method,
                                      GVariant* arguments, const char* replyType, const std::string& unit) {
    try {
        // Both retold overloads never return, so each catch branch leaves by throwing.
        return bus_->call({systemdName, path, interface, method, arguments, replyType});
    } catch (const TBusRefusal& refusal) {
        retold(refusal, unit);
    } catch (const TBusWaitEnded& ended) {
        retold(ended);
    }
}

TBusVariant TSystemdUserManager::property(const char* path, const char* interface, const char* name) {
    const TBusVariant reply =
        call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return TBusVariant(value);
}

bool TSystemdUserManager::enable(const std::string& unit) {
    // The start that follows is a job: its end is followed from before anything changes.
    followJobs();
    const char* units[] = {unit.c_str(), nullptr};
    const TBusVariant enabled = call(managerPath, managerInterface, "EnableUnitFiles",
                                     g_variant_new("(^asbb)", units, FALSE, FALSE), "(ba(sss))", unit);
    const bool changed = changedAnything(enabled);
    // Reload happens only when links changed, so enabling an already enabled unit costs no reload.
    if (changed) call(managerPath, managerInterface, "Reload", nullptr, "()");
    return changed;
}

bool TSystemdUserManager::disable(const std::string& unit) {
    const char* units[] = {unit.c_str(), nullptr};
    const TBusVariant disabled =
        call(managerPath, managerInterface, "DisableUnitFiles", g_variant_new("(^asb)", units, FALSE), "(a(sss))", unit);
    const bool changed = changedAnything(disabled);
    if (changed) call(managerPath, managerInterface, "Reload", nullptr, "()");
    return changed;
}

void TSystemdUserManager::followJobs() {
    // following_ is set only after both steps below succeed, so a failed attempt is tried again by
    // the next caller.
    if (following_) return;
    try {
        bus_->followSignals(systemdName, managerInterface, "JobRemoved", managerPath, [this](GVariant* parameters) {
            // Signals of another shape are ignored. The job id and unit name are skipped with
            // nullptr, and only the job path and result are kept.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uoss)"))) return;
            const gchar* job = nullptr;
            const gchar* result = nullptr;
            g_variant_get(parameters, "(u&o&s&s)", nullptr, &job, nullptr, &result);
            // Only this call's few jobs matter: the list keeps the latest, whatever the manager does.
            if (endedJobs_.size() == 256) endedJobs_.pop_front();
            endedJobs_.emplace_back(job, result);
        });
    } catch (const TBusWaitEnded& ended) {
        retold(ended);
    }
    // The manager sends job signals only to subscribed clients. Subscribing before any job starts
    // means a job that ends quickly is still recorded.
    call(managerPath, managerInterface, "Subscribe", nullptr, "()");
    following_ = true;
}

void TSystemdUserManager::runJob(const char* method, const std::string& unit, const char* what) {
    followJobs();
    const TBusVariant job =
        call(managerPath, managerInterface, method, g_variant_new("(ss)", unit.c_str(), "replace"), "(o)", unit);
    const gchar* jobPath = nullptr;
    g_variant_get(job.get(), "(&o)", &jobPath);
    const std::string awaited = jobPath;
    std::optional<std::string> outcome;
    try {
        // The predicate scans the whole list, so a job that ended before the wait began is found
        // at once. A later entry for the same path overrides an earlier one.
        bus_->awaitSignal(
            [&] {
                for (const auto& [path, result] : endedJobs_) {
                    if (path == awaited) outcome = result;
                }
                return outcome.has_value();
            },
            what);
    } catch (const TBusWaitEnded& ended) {
        // Any end of this wait, timed out or not, is reported as an unfinished job with the limit.
        throw TTimerUnreachable(formatText(tr("the user service manager did not finish {1} within {2}"), tr(what),
                                           secondsText(ended.limit())));
    }
    // systemd reports a job result other than "done", such as "failed" or "canceled", when the
    // unit did not reach the asked state.
    if (*outcome != "done") {
        throw TAppError(formatText(tr("the user service manager could not finish {1}: the job ended as \"{2}\""),
                                   tr(what), quotedText(*outcome)));
    }
}

void TSystemdUserManager::start(const std::string& unit) { runJob("StartUnit", unit, N_("starting the timer")); }

void TSystemdUserManager::stop(const std::string& unit) { runJob("StopUnit", unit, N_("stopping the timer")); }

TRenewalTimerState TSystemdUserManager::state(const std::string& profile, const std::string& unit) {
    TRenewalTimerState state;
    state.profile = profile;
    state.unit = unit;
    const TBusVariant path =
        call(managerPath, managerInterface, "LoadUnit", g_variant_new("(s)", unit.c_str()), "(o)");
    const gchar* unitPath = nullptr;
    g_variant_get(path.get(), "(&o)", &unitPath);
    const std::string object(unitPath);
    // A unit that is not found returns early: active stays false and nextCheck stays empty.
    if (isText(property(object.c_str(), unitInterface, "LoadState"), "not-found")) {
        state.installed = false;
        state.unitFileState = "not-found";
        return state;
    }
    // A non-string answer leaves unitFileState empty, so enabled() and masked() both read false.
    if (const TBusVariant fileState = property(object.c_str(), unitInterface, "UnitFileState");
        g_variant_is_of_type(fileState.get(), G_VARIANT_TYPE_STRING)) {
        state.unitFileState = g_variant_get_string(fileState.get(), nullptr);
    }
    state.active = isText(property(object.c_str(), unitInterface, "ActiveState"), "active");
    // The next elapse is read only for an active timer.
    if (state.active) {
        const TBusVariant next =
            property(object.c_str(), "org.freedesktop.systemd1.Timer", "NextElapseUSecRealtime");
        if (g_variant_is_of_type(next.get(), G_VARIANT_TYPE_UINT64)) {
            state.nextCheck = fromMicroseconds(g_variant_get_uint64(next.get()));
        }
    }
    return state;
}
