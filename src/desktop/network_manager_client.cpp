#include "desktop/network_manager_client.h"

#include <NetworkManager.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/app_error.h"
#include "core/quoted_text.h"

namespace {

constexpr const char* openVpnService = "org.freedesktop.NetworkManager.openvpn";

struct TUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

std::string errorText(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "no reason given";
    g_clear_error(&error);
    return quotedText(text);
}

// A source in `context` that sets `passed` once `limit` has passed; removed with the object.
class TDeadline {
public:
    TDeadline(GMainContext* context, std::chrono::milliseconds limit)
        : source_(g_timeout_source_new(static_cast<guint>(limit.count()))) {
        g_source_set_callback(
            source_,
            [](gpointer data) {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &passed_, nullptr);
        g_source_attach(source_, context);
    }
    ~TDeadline() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    TDeadline(const TDeadline&) = delete;
    TDeadline& operator=(const TDeadline&) = delete;

    bool passed() const { return passed_; }

private:
    GSource* source_;
    bool passed_ = false;
};

// Runs `context` until `done`. Past the limit `cancellable` is cancelled; its callback still
// arrives and is waited for, so nothing outlives the wait.
void runUntil(GMainContext* context, const bool& done, GCancellable* cancellable) {
    const TDeadline deadline(context, TNetworkManagerClient::answerLimit);
    while (!done) {
        g_main_context_iteration(context, TRUE);
        if (deadline.passed()) g_cancellable_cancel(cancellable);
    }
}

void noteReleased(gpointer released, GObject*) { *static_cast<bool*>(released) = true; }

std::string userName() {
    const gchar* name = g_get_user_name();
    return name != nullptr ? name : "";
}

}  // namespace

struct TNetworkManagerClient::TState {
    std::unique_ptr<GMainContext, TContextUnref> context{g_main_context_new()};
    std::unique_ptr<NMClient, TUnref> client;

    // libnm lets go of a client's D-Bus resources only through its context; the busy watcher
    // goes when the last of them is released.
    void release() {
        if (client) {
            bool released = false;
            GObject* watcher = nm_client_get_context_busy_watcher(client.get());
            g_object_weak_ref(watcher, noteReleased, &released);
            client.reset();
            const TDeadline deadline(context.get(), std::chrono::seconds(5));
            while (!released && !deadline.passed()) g_main_context_iteration(context.get(), TRUE);
            if (!released) g_object_weak_unref(watcher, noteReleased, &released);
        }
        g_main_context_pop_thread_default(context.get());
    }
};

TNetworkManagerClient::TNetworkManagerClient() : state_(std::make_unique<TState>()) {
    g_main_context_push_thread_default(state_->context.get());
    struct TInit {
        bool done = false;
        NMClient* client = nullptr;
        GError* error = nullptr;
    } init;
    const std::unique_ptr<GCancellable, TUnref> cancellable(g_cancellable_new());
    nm_client_new_async(
        cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto& init = *static_cast<TInit*>(data);
            init.client = nm_client_new_finish(result, &init.error);
            init.done = true;
        },
        &init);
    runUntil(state_->context.get(), init.done, cancellable.get());
    state_->client.reset(init.client);
    if (!state_->client) {
        state_->release();
        throw TAppError("the system bus cannot be reached (" + errorText(init.error) + ")");
    }
    if (!nm_client_get_nm_running(state_->client.get())) {
        state_->release();
        throw TAppError("NetworkManager is not running");
    }
}

TNetworkManagerClient::~TNetworkManagerClient() { state_->release(); }

std::vector<TVpnConnection> TNetworkManagerClient::openVpnConnections() const {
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
        // A private connection of another user is not this user's to change.
        if (!nm_setting_connection_permissions_user_allowed(general, user.c_str())) continue;
        const auto item = [vpn](const char* key) {
            const char* value = nm_setting_vpn_get_data_item(vpn, key);
            return std::string(value != nullptr ? value : "");
        };
        const char* id = nm_connection_get_id(connection);
        const char* uuid = nm_connection_get_uuid(connection);
        found.push_back({id != nullptr ? id : "", uuid != nullptr ? uuid : "", item("cert"), item("key")});
    }
    return found;
}

void TNetworkManagerClient::changeCertificateFiles(const std::string& uuid, const std::string& certificatePath,
                                                   const std::string& keyPath) {
    NMRemoteConnection* remote = nm_client_get_connection_by_uuid(state_->client.get(), uuid.c_str());
    NMSettingVpn* vpn = remote != nullptr ? nm_connection_get_setting_vpn(NM_CONNECTION(remote)) : nullptr;
    if (vpn == nullptr) throw TAppError("NetworkManager no longer has the connection");
    nm_setting_vpn_add_data_item(vpn, "cert", certificatePath.c_str());
    nm_setting_vpn_add_data_item(vpn, "key", keyPath.c_str());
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
    runUntil(state_->context.get(), commit.done, cancellable.get());
    if (!commit.saved) throw TAppError("NetworkManager refused the change: " + errorText(commit.error));
}
