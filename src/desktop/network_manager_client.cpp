#include "desktop/network_manager_client.h"

#include <NetworkManager.h>

#include <cstring>
#include <optional>

#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "desktop/user_folders.h"

namespace {

constexpr const char* openVpnService = "org.freedesktop.NetworkManager.openvpn";

struct TUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

std::string errorText(GError*& error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : tr("no reason given");
    g_clear_error(&error);
    return quotedText(text);
}

// A source in `context` that sets `passed` at `deadline`; removed with the object.
class TDeadlineSource {
public:
    TDeadlineSource(GMainContext* context, TNetworkManagerClient::TDeadline deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        passed_ = left.count() <= 0;
        source_ = g_timeout_source_new(passed_ ? 0 : static_cast<guint>(left.count()));
        g_source_set_callback(
            source_,
            [](gpointer data) {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &passed_, nullptr);
        g_source_attach(source_, context);
    }
    ~TDeadlineSource() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    TDeadlineSource(const TDeadlineSource&) = delete;
    TDeadlineSource& operator=(const TDeadlineSource&) = delete;

    bool passed() const { return passed_; }

private:
    GSource* source_;
    bool passed_ = false;
};

void noteReleased(gpointer released, GObject*) { *static_cast<bool*>(released) = true; }

TConnectionScope scopeOf(NMSettingConnection* general, const std::string& user) {
    const guint32 count = nm_setting_connection_get_num_permissions(general);
    if (count == 0) return TConnectionScope::systemWide;
    const char* item = nullptr;
    if (count == 1 && nm_setting_connection_get_permission(general, 0, nullptr, &item, nullptr) && item != nullptr &&
        user == item) {
        return TConnectionScope::privateToUser;
    }
    return TConnectionScope::sharedWithOthers;
}

}  // namespace

struct TNetworkManagerClient::TState {
    TDeadline deadline;
    long long limitSeconds = 0;  // from the start to the deadline, for messages
    std::unique_ptr<GMainContext, TContextUnref> context{g_main_context_new()};
    // A connection to the system bus of the client's own. The one GLib shares in the process
    // ends the process when the bus goes away; a restarted bus must not end the window.
    std::unique_ptr<GDBusConnection, TUnref> bus;
    std::unique_ptr<NMClient, TUnref> client;

    // Opens `bus`, or sets `error` when it cannot. False only when the deadline ended the wait.
    bool openBus(GCancellable* cancellable, GError*& error) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable, &error);
        if (address == nullptr) return true;
        struct TOpen {
            bool done = false;
            GDBusConnection* connection = nullptr;
            GError* error = nullptr;
        } open;
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto& open = *static_cast<TOpen*>(data);
                open.connection = g_dbus_connection_new_for_address_finish(result, &open.error);
                open.done = true;
            },
            &open);
        g_free(address);
        const bool answered = runUntil(open.done, cancellable);
        bus.reset(open.connection);
        error = open.error;
        if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        return answered;
    }

    // Runs the context until `done`. At the deadline `cancellable` is cancelled; its callback
    // still arrives and is waited for, so nothing outlives the wait. A wait with nothing to
    // cancel just ends. Returns false when the deadline ended the wait.
    bool runUntil(const bool& done, GCancellable* cancellable) {
        const TDeadlineSource passed(context.get(), deadline);
        while (!done) {
            if (passed.passed()) {
                if (cancellable == nullptr) return false;
                g_cancellable_cancel(cancellable);
            }
            g_main_context_iteration(context.get(), TRUE);
        }
        return !passed.passed();
    }

    // Whether a program holds `name` on the bus; nothing when the bus did not answer in time.
    std::optional<bool> nameHasOwner(const char* name) {
        struct TCall {
            bool done = false;
            GVariant* reply = nullptr;
        } call;
        const std::unique_ptr<GCancellable, TUnref> cancellable(g_cancellable_new());
        g_dbus_connection_call(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto& call = *static_cast<TCall*>(data);
                call.reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                call.done = true;
            },
            &call);
        const bool answered = runUntil(call.done, cancellable.get());
        if (call.reply == nullptr) return std::nullopt;
        gboolean owned = FALSE;
        g_variant_get(call.reply, "(b)", &owned);
        g_variant_unref(call.reply);
        if (!answered) return std::nullopt;
        return owned != FALSE;
    }

    [[noreturn]] void noAnswer(std::string cause = {}) const {
        throw TStoreUnreachable(
            formatText(tr("NetworkManager did not answer within {1} s"), std::to_string(limitSeconds)), false,
            std::move(cause));
    }

    // Saves the changes made to `remote`, to disk.
    void commit(NMRemoteConnection* remote) {
        struct TCommit {
            bool done = false;
            bool saved = false;
            GError* error = nullptr;
        } commit;
        const std::unique_ptr<GCancellable, TUnref> cancellable(g_cancellable_new());
        nm_remote_connection_commit_changes_async(
            remote, TRUE, cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto& commit = *static_cast<TCommit*>(data);
                commit.saved = nm_remote_connection_commit_changes_finish(NM_REMOTE_CONNECTION(source), result,
                                                                          &commit.error) != FALSE;
                commit.done = true;
            },
            &commit);
        if (!runUntil(commit.done, cancellable.get())) {
            g_clear_error(&commit.error);
            noAnswer();
        }
        if (!commit.saved)
            throw TAppError(formatText(tr("NetworkManager refused the change: {1}"), errorText(commit.error)));
    }

    // libnm lets go of a client's D-Bus resources only through its context; the busy watcher
    // goes when the last of them is released. Past the deadline the client is let go unwaited.
    void release() {
        if (client) {
            bool released = false;
            GObject* watcher = nm_client_get_context_busy_watcher(client.get());
            g_object_weak_ref(watcher, noteReleased, &released);
            client.reset();
            const TDeadlineSource passed(context.get(), deadline);
            while (!released && !passed.passed()) g_main_context_iteration(context.get(), TRUE);
            if (!released) g_object_weak_unref(watcher, noteReleased, &released);
        }
        if (bus) {
            g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
            bus.reset();
        }
        g_main_context_pop_thread_default(context.get());
    }
};

TNetworkManagerClient::TNetworkManagerClient(TDeadline deadline) : state_(std::make_unique<TState>()) {
    state_->deadline = deadline;
    state_->limitSeconds =
        std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count();
    g_main_context_push_thread_default(state_->context.get());
    struct TInit {
        bool done = false;
        NMClient* client = nullptr;
        GError* error = nullptr;
    } init;
    const std::unique_ptr<GCancellable, TUnref> cancellable(g_cancellable_new());
    bool answered = state_->openBus(cancellable.get(), init.error);
    if (answered && state_->bus) {
        g_async_initable_new_async(
            NM_TYPE_CLIENT, G_PRIORITY_DEFAULT, cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto& init = *static_cast<TInit*>(data);
                init.client = NM_CLIENT(g_async_initable_new_finish(G_ASYNC_INITABLE(source), result, &init.error));
                init.done = true;
            },
            &init, NM_CLIENT_DBUS_CONNECTION, state_->bus.get(), nullptr);
        answered = state_->runUntil(init.done, cancellable.get());
    }
    state_->client.reset(init.client);
    if (!state_->client) {
        std::string cause = errorText(init.error);
        state_->release();
        if (!answered) state_->noAnswer();
        // No bus at all, or one that refused the connection: nothing to ask on this machine.
        throw TStoreUnreachable(tr("the system bus cannot be reached"), true, std::move(cause));
    }
    if (!nm_client_get_nm_running(state_->client.get())) {
        // Newer libnm also says "not running" when NetworkManager holds its name but gave no
        // answer within D-Bus's own time-out. Only the bus knows which of the two it is.
        const std::optional<bool> owned = state_->nameHasOwner(NM_DBUS_SERVICE);
        state_->release();
        if (!owned || *owned) state_->noAnswer();
        throw TStoreUnreachable(tr("NetworkManager is not running"), true);
    }
    // libnm gives up on NetworkManager's first answer after D-Bus's own 25 s, before the
    // deadline, and still reports success, with no object at all: read as it is, a NetworkManager
    // that hangs would have no connections. It always tells its version when it answers.
    if (nm_client_get_version(state_->client.get()) == nullptr) {
        state_->release();
        state_->noAnswer();
    }
}

TNetworkManagerClient::~TNetworkManagerClient() { state_->release(); }

std::vector<TVpnConnection> TNetworkManagerClient::openVpnConnections() {
    std::vector<TVpnConnection> found;
    const std::string user = userName();
    const GPtrArray* connections = nm_client_get_connections(state_->client.get());
    for (guint i = 0; connections != nullptr && i < connections->len && found.size() < maxConnections; ++i) {
        auto* remote = static_cast<NMRemoteConnection*>(g_ptr_array_index(connections, i));
        NMConnection* connection = NM_CONNECTION(remote);
        NMSettingVpn* vpn = nm_connection_get_setting_vpn(connection);
        NMSettingConnection* general = nm_connection_get_setting_connection(connection);
        if (!nm_remote_connection_get_visible(remote) || vpn == nullptr || general == nullptr) continue;
        const char* service = nm_setting_vpn_get_service_type(vpn);
        if (service == nullptr || std::strcmp(service, openVpnService) != 0) continue;
        // A private connection of another user is not this user's to use.
        if (!nm_setting_connection_permissions_user_allowed(general, user.c_str())) continue;
        const auto item = [vpn](const char* key) {
            const char* value = nm_setting_vpn_get_data_item(vpn, key);
            return std::string(value != nullptr ? value : "");
        };
        const char* id = nm_connection_get_id(connection);
        const char* uuid = nm_connection_get_uuid(connection);
        found.push_back({id != nullptr ? id : "", uuid != nullptr ? uuid : "", item("cert"), item("key"),
                         scopeOf(general, user)});
    }
    return found;
}

bool TNetworkManagerClient::mayChangeOwnConnections() {
    NMClient* client = state_->client.get();
    if (nm_client_get_permissions_state(client) == NM_TERNARY_DEFAULT) {
        // The answer to libnm's own question at the start has not come yet.
        bool known = false;
        const gulong handler = g_signal_connect_swapped(client, "notify::" NM_CLIENT_PERMISSIONS_STATE,
                                                        G_CALLBACK(+[](bool* known) { *known = true; }), &known);
        const bool answered = state_->runUntil(known, nullptr) || known;
        g_signal_handler_disconnect(client, handler);
        if (!answered) state_->noAnswer();
    }
    return nm_client_get_permission_result(client, NM_CLIENT_PERMISSION_SETTINGS_MODIFY_OWN) !=
           NM_CLIENT_PERMISSION_RESULT_NO;
}

void TNetworkManagerClient::changeCertificateFiles(const std::string& uuid, const std::string& certificatePath,
                                                   const std::string& keyPath) {
    NMRemoteConnection* remote = nm_client_get_connection_by_uuid(state_->client.get(), uuid.c_str());
    NMSettingVpn* vpn = remote != nullptr ? nm_connection_get_setting_vpn(NM_CONNECTION(remote)) : nullptr;
    if (vpn == nullptr) throw TAppError(tr("NetworkManager no longer has the connection"));
    nm_setting_vpn_add_data_item(vpn, "cert", certificatePath.c_str());
    nm_setting_vpn_add_data_item(vpn, "key", keyPath.c_str());
    state_->commit(remote);
}

void TNetworkManagerClient::saveConnection(NMConnection* connection, bool replace) {
    if (replace) {
        NMRemoteConnection* remote =
            nm_client_get_connection_by_uuid(state_->client.get(), nm_connection_get_uuid(connection));
        if (remote == nullptr) throw TAppError(tr("NetworkManager no longer has the connection"));
        nm_connection_replace_settings_from_connection(NM_CONNECTION(remote), connection);
        state_->commit(remote);
        return;
    }
    struct TAdd {
        bool done = false;
        NMRemoteConnection* added = nullptr;
        GError* error = nullptr;
    } add;
    const std::unique_ptr<GCancellable, TUnref> cancellable(g_cancellable_new());
    nm_client_add_connection_async(
        state_->client.get(), connection, TRUE, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& add = *static_cast<TAdd*>(data);
            add.added = nm_client_add_connection_finish(NM_CLIENT(source), result, &add.error);
            add.done = true;
        },
        &add);
    const bool answered = state_->runUntil(add.done, cancellable.get());
    if (add.added != nullptr) g_object_unref(add.added);
    if (!answered) {
        g_clear_error(&add.error);
        state_->noAnswer();
    }
    if (add.added == nullptr)
        throw TAppError(formatText(tr("NetworkManager refused the connection: {1}"), errorText(add.error)));
}
