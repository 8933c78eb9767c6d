// The bus client's one deadline against buses that fail it in each of its waits: one that takes
// the connection and never reads it (the handshake), one that authenticates and then never
// answers the greeting, and one that closes the connection at once. Each wait ends by the
// deadline and says which wait it was.

#include "bus/bus_client.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/silent_unix_socket.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// A peer that authenticates every client and then drops every message it is sent, in a thread
// and main context of its own.
class TDeafBusPeer {
public:
    // folder_ is declared before address_, so the folder exists before the address is built from
    // it.
    TDeafBusPeer() : address_("unix:path=" + folder_.file("bus")) {
        // The constructor spins until ready_ is set, which happens only after loop_ exists.
        // Without this wait, the destructor could quit a loop that has not been created yet.
        thread_ = std::thread([this] { serve(); });
        while (!ready_.load()) std::this_thread::sleep_for(5ms);
    }
    // The loop is quit, then the thread joined, and only then is the loop released. serve() still
    // uses the loop until the thread ends.
    ~TDeafBusPeer() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
    }
    TDeafBusPeer(const TDeafBusPeer&) = delete;
    TDeafBusPeer& operator=(const TDeafBusPeer&) = delete;
    const std::string& address() const { return address_; }

private:
    // A context of its own is pushed as the thread default, so the server and its connections
    // dispatch on this thread's loop and not on the test's.
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        gchar* guid = g_dbus_generate_guid();
        GDBusServer* server =
            g_dbus_server_new_sync(address_.c_str(), G_DBUS_SERVER_FLAGS_NONE, guid, nullptr, nullptr, nullptr);
        g_free(guid);
        std::vector<GDBusConnection*> held;
        // The filter drops every incoming message; returning null drops a message, and the filter
        // releases it itself. Each connection is referenced and kept in `held` so it stays open.
        // Returning TRUE claims the connection.
        g_signal_connect(server, "new-connection",
                         G_CALLBACK(+[](GDBusServer*, GDBusConnection* connection, gpointer data) -> gboolean {
                             g_dbus_connection_add_filter(
                                 connection,
                                 +[](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
                                     // Outgoing messages pass through unchanged.
                                     if (!incoming) return message;
                                     g_object_unref(message);
                                     return static_cast<GDBusMessage*>(nullptr);
                                 },
                                 nullptr, nullptr);
                             static_cast<std::vector<GDBusConnection*>*>(data)->push_back(
                                 G_DBUS_CONNECTION(g_object_ref(connection)));
                             return TRUE;
                         }),
                         &held);
        // If the server could not be created it is null, and both its start and its cleanup are
        // skipped.
        if (server != nullptr) g_dbus_server_start(server);
        loop_ = g_main_loop_new(context, FALSE);
        ready_ = true;
        g_main_loop_run(loop_);
        // Held connections are closed and released after the loop has ended, before the server
        // stops.
        for (GDBusConnection* connection : held) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (server != nullptr) {
            g_dbus_server_stop(server);
            g_object_unref(server);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    TTempFolder folder_{"velmor-deaf-bus"};
    std::string address_;
    GMainLoop* loop_ = nullptr;
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

// A socket that takes each connection and closes it at once.
class TClosingSocket {
public:
    TClosingSocket() : path_(folder_.file("bus")) {
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        // `name` is zero-filled and at most size - 1 bytes are copied, so the path always stays
        // terminated.
        std::strncpy(name.sun_path, path_.c_str(), sizeof(name.sun_path) - 1);
        ::bind(listening_, reinterpret_cast<sockaddr*>(&name), sizeof(name));
        ::listen(listening_, 8);
        thread_ = std::thread([this] {
            // Each accepted connection is closed at once; the loop ends when accept fails.
            for (int accepted; (accepted = ::accept(listening_, nullptr, nullptr)) >= 0;) ::close(accepted);
        });
    }
    ~TClosingSocket() {
        ::shutdown(listening_, SHUT_RDWR);
        thread_.join();
        ::close(listening_);
    }
    TClosingSocket(const TClosingSocket&) = delete;
    TClosingSocket& operator=(const TClosingSocket&) = delete;
    std::string address() const { return "unix:path=" + path_; }

private:
    TTempFolder folder_{"velmor-closing-bus"};
    std::string path_;
    int listening_ = -1;
    std::thread thread_;
};

// How the connection wait ended, and how long it took from the start of connecting.
struct TEnded {
    TBusWaitEnded error;
    TBusClock::duration took;
};

// Connects to `address` with a deadline `limit` from now; how the wait ended and when.
std::optional<TEnded> connectEnded(const std::string& address, std::chrono::seconds limit) {
    // The start time is both the origin of the deadline and of the measured time, so the two can
    // be compared directly.
    const TBusClock::time_point start = TBusClock::now();
    try {
        // If the client connects, it is destroyed at once and the function returns nullopt.
        TBusClient client(address, start + limit);
    } catch (const TBusWaitEnded& ended) {
        return TEnded{ended, TBusClock::now() - start};
    }
    return std::nullopt;
}

TEST(BusClient, ABusThatTakesTheConnectionAndNeverReadsEndsTheHandshakeAtTheDeadline) {
    TSilentUnixSocket silent;
    const auto ended = connectEnded(silent.address(), 2s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->error.wait(), TBusWait::handshake);
    EXPECT_TRUE(ended->error.timedOut());
    EXPECT_EQ(std::string(ended->error.what()), "the wait for the handshake ended after 2 s");
    // The wait must reach the 2 s deadline and must end within the following second.
    EXPECT_GE(ended->took, 2s);
    EXPECT_LT(ended->took, 3s);
}

TEST(BusClient, ABusThatNeverAnswersTheGreetingEndsItAtTheDeadline) {
    TDeafBusPeer deaf;
    const auto ended = connectEnded(deaf.address(), 2s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->error.wait(), TBusWait::greeting);
    EXPECT_TRUE(ended->error.timedOut());
    EXPECT_EQ(ended->error.limit(), 2s);
    // The lower bound here is 100 ms looser than in the handshake test.
    EXPECT_GE(ended->took, 2s - 100ms);
    EXPECT_LT(ended->took, 3s);
}

TEST(BusClient, ABusThatClosesTheConnectionEndsTheHandshakeAtOnceAndNamesTheAddress) {
    TClosingSocket closing;
    const auto ended = connectEnded(closing.address(), 5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->error.wait(), TBusWait::handshake);
    // A closed connection is not a timeout; it ends the handshake well before the 5 s deadline,
    // and its cause must name the address.
    EXPECT_FALSE(ended->error.timedOut());
    EXPECT_NE(ended->error.cause().find(closing.address()), std::string::npos) << ended->error.cause();
    EXPECT_LT(ended->took, 2s);
}

}  // namespace
