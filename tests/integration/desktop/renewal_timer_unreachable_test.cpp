// Automatic renewal where no user service manager answers: no session bus, one that cannot be
// reached or never answers, nobody owning systemd's name on it, or an owner that never replies.
// `auto-renew` ends with status 1 and the reason, `show` says the state is unknown, and every
// one of them ends within the answer limit.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "core/c_release.h"
#include "desktop/renewal_timer.h"
#include "support/command_line_run.h"
#include "support/fake_provider.h"
#include "support/private_session_bus.h"
#include "support/silent_unix_socket.h"
#include "support/temp_folder.h"

namespace {

using TClock = std::chrono::steady_clock;

// Environment variables set for the object's life, then put back as they were.
class TEnvironment {
public:
    TEnvironment() = default;
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;
    // Restores in reverse order so a variable set twice ends as it was before the first set: X
    // unset, set a, set b saves (X, none) then (X, a), and undoing b then a leaves X unset.
    ~TEnvironment() {
        for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) apply(entry->first, entry->second);
    }

    // Records the earlier value, or nullopt when the variable was absent, before applying the new
    // one; passing nullopt removes the variable.
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }

private:
    // A nullopt value removes the variable, so one that was absent before the object is absent
    // again after it.
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    // Name and earlier value for each set call, in call order.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Owns org.freedesktop.systemd1 on a bus and takes the manager's calls, but the main context
// they are handed to never runs, so none is ever answered: a manager that hangs.
class TSilentManager {
public:
    // context_ is the thread default only while connecting and registering, so calls on the object
    // are dispatched to context_, which nothing ever iterates.
    explicit TSilentManager(const std::string& address) {
        g_main_context_push_thread_default(context_.get());
        // On a failed connection bus_ stays null, nothing is registered and ownsTheName() is
        // false.
        bus_.reset(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        // Declares just Subscribe and LoadUnit on the manager interface; other manager methods are
        // not part of this object.
        const std::unique_ptr<GDBusNodeInfo, TRelease<g_dbus_node_info_unref>> node(g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.systemd1.Manager'>"
            "<method name='Subscribe'/>"
            "<method name='LoadUnit'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
            "</interface></node>",
            nullptr));
        // The handler is empty and never completes the invocation, so even if context_ ran, a
        // caller would wait until its own time limit.
        static const GDBusInterfaceVTable ignoring{[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                     const gchar*, GVariant*, GDBusMethodInvocation*, gpointer) {},
                                                  nullptr, nullptr, {}};
        // If connecting or parsing the XML failed, registration_ stays 0 and owns_ false.
        if (bus_ && node) {
            registration_ = g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/systemd1",
                                                              node->interfaces[0], &ignoring, nullptr, nullptr, nullptr);
            // Asks the bus daemon for the name with a 5000 ms limit; a failed call leaves answer
            // at 0.
            const std::unique_ptr<GVariant, TRelease<g_variant_unref>> owned(g_dbus_connection_call_sync(
                bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.systemd1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
            guint32 answer = 0;
            if (owned) g_variant_get(owned.get(), "(u)", &answer);
            owns_ = answer == 1;  // the primary owner
        }
        g_main_context_pop_thread_default(context_.get());
    }
    // Unregisters before closing, while the connection still holds the registration.
    ~TSilentManager() {
        if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
        if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    }
    TSilentManager(const TSilentManager&) = delete;
    TSilentManager& operator=(const TSilentManager&) = delete;

    // True only when both the name is held and the object is registered, so the test stops on a
    // half-built fake instead of passing for the wrong reason.
    bool ownsTheName() const { return owns_ && registration_ != 0; }

private:
    // Declared before bus_ so it exists when the constructor body runs and is released after bus_
    // in destruction.
    std::unique_ptr<GMainContext, TRelease<g_main_context_unref>> context_{g_main_context_new()};
    std::unique_ptr<GDBusConnection, TRelease<g_object_unref>> bus_;
    guint registration_ = 0;
    bool owns_ = false;
};

// A command's result plus the time it took, measured on a steady clock so clock changes cannot
// skew it.
struct TCommandResult : TCommandRun {
    TClock::duration took;
};

class RenewalTimerUnreachable : public ::testing::Test {
protected:
    void SetUp() override {
        const TCommandResult generated = run({"generate", "--output", profile_});
        ASSERT_EQ(generated.status, 0) << generated.err;
    }

    TCommandResult run(const std::vector<std::string>& arguments) const {
        const TClock::time_point start = TClock::now();
        TCommandRun result = runInProcess(provider_.settings(), arguments);
        return {std::move(result), TClock::now() - start};
    }

    // Switching both ways fails with the reason and changes nothing; `show` says it cannot tell.
    void expectNoManager(const std::string& message, const std::string& cause, const std::string& row) const {
        // The longest a step may wait, with room for a slow machine; a wait without a bound never ends.
        const auto bound = timerAnswerLimit + std::chrono::seconds(5);
        // Both directions must fail the same way, with nothing written to stdout.
        for (const char* choice : {"on", "off"}) {
            const TCommandResult switched = run({"auto-renew", choice, profile_});
            EXPECT_EQ(switched.status, 1) << row << " " << choice;
            EXPECT_EQ(switched.out, "") << row << " " << choice;
            // The message ends with a period; a non-empty cause follows on a line of its own.
            EXPECT_EQ(switched.err, "Automatic renewal of " + profile_ + ": " + message + ".\n" +
                                        (cause.empty() ? "" : cause + "\n"))
                << row << " " << choice;
            EXPECT_LT(switched.took, bound) << row << " " << choice;
        }
        const TCommandResult shown = run({"show", profile_});
        EXPECT_EQ(shown.status, 0) << row << "\n" << shown.err;
        // `show` keeps the cause that switching gives.
        const std::string shownCause = cause.empty() ? "" : " (" + cause + ")";
        // With message "no user service manager answers" and cause "C", the last line is
        // "Automatic renewal: unknown, no user service manager answers (C)".
        EXPECT_TRUE(shown.out.ends_with("\nAutomatic renewal: unknown, " + message + shownCause + "\n"))
            << row << "\n" << shown.out;
        EXPECT_LT(shown.took, bound) << row;
    }

    TFakeProvider provider_;
    TTempFolder files_;
    // The name as the timer's instance takes it: with every link resolved.
    std::string profile_ = absoluteProfilePath(files_.write("gw1 tcp.ovpn", ""));
};

TEST_F(RenewalTimerUnreachable, WithoutAUsableSessionBusNothingIsSwitchedAndTheReasonIsGiven) {
    const std::string noManager = "no user service manager answers";
    struct TCase {
        const char* row;
        std::function<void(TEnvironment&)> arrange;
        std::string cause;
    };
    // An existing folder with no "bus" socket in it, so the runtime-folder fallback finds nothing.
    const std::string runtime = files_.path();
    const std::string missingSocket = files_.file("no-bus-here");
    const std::vector<TCase> cases{
        {"switched off",
         [](TEnvironment& environment) { environment.set("DBUS_SESSION_BUS_ADDRESS", "disabled:"); },
         "the session bus is switched off (DBUS_SESSION_BUS_ADDRESS=disabled:)"},
        {"no address, no socket in the runtime folder",
         [&](TEnvironment& environment) {
             // nullopt removes the variable for the case's duration.
             environment.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
             environment.set("XDG_RUNTIME_DIR", runtime);
         },
         "no session bus at \"" + runtime + "/bus\" and DBUS_SESSION_BUS_ADDRESS is not set"},
        {"no address, no runtime folder",
         [](TEnvironment& environment) {
             environment.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
             environment.set("XDG_RUNTIME_DIR", std::nullopt);
         },
         "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"},
    };
    // Each case gets its own TEnvironment, so variables are restored at the end of each iteration
    // before the next case arranges them.
    for (const TCase& testCase : cases) {
        TEnvironment environment;
        testCase.arrange(environment);
        expectNoManager(noManager, testCase.cause, testCase.row);
    }

    // A socket nobody listens on: the reason is the library's, whatever its words.
    TEnvironment environment;
    // A path inside the test folder that no one listens on.
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + missingSocket);
    const TCommandResult refused = run({"auto-renew", "on", profile_});
    EXPECT_EQ(refused.status, 1);
    // Only the prefix is checked, since the text after the colon comes from the bus library.
    EXPECT_TRUE(refused.err.starts_with("Automatic renewal of " + profile_ + ": " + noManager +
                                        ".\nthe session bus cannot be reached: "))
        << refused.err;
}

TEST_F(RenewalTimerUnreachable, ABusWhereNobodyOwnsSystemdsNameHasNoUserManager) {
    // A dbus-daemon of the test's own, where nothing claims systemd's name.
    const TPrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    TEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    expectNoManager("no user service manager answers", "nothing on the session bus owns org.freedesktop.systemd1",
                    "nobody owns the name");
}

TEST_F(RenewalTimerUnreachable, ABusOrAManagerThatNeverAnswersEndsTheWaitAtTheLimit) {
    // The limit's count followed by " s": a count of 10 gives "10 s".
    const std::string limit = std::to_string(timerAnswerLimit.count()) + " s";
    {
        // In its own block so the hung socket and its environment are gone before the private bus
        // is set up.
        const TSilentUnixSocket hung;
        ASSERT_FALSE(hung.address().empty());
        TEnvironment environment;
        environment.set("DBUS_SESSION_BUS_ADDRESS", hung.address());
        expectNoManager("no user service manager answers", "the session bus did not answer within " + limit,
                        "hung bus");
        // Shows the command did connect, so the failure came from waiting for an answer, not from
        // a refused connection.
        EXPECT_GT(hung.acceptedConnections(), 0);
    }
    const TPrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const TSilentManager silent(bus.address());
    ASSERT_TRUE(silent.ownsTheName());
    TEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // No separate cause here: the message itself names the limit, and show adds no parenthesis.
    expectNoManager("the user service manager did not answer within " + limit, "", "silent owner");
}

// The profile is looked for before any bus: a missing one is named as such.
TEST_F(RenewalTimerUnreachable, AMissingProfileIsNamedBeforeAnyBusIsTried) {
    const std::string missing = files_.file("missing.ovpn");
    // The bus is never set up in this test, so the error can only come from the profile lookup.
    const TCommandResult result = run({"auto-renew", "on", missing});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Unable to find the profile \"" + missing + "\": No such file or directory.\n");
    EXPECT_EQ(result.out, "");
}

}  // namespace
