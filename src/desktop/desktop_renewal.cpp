#include "desktop/desktop_renewal.h"

#include <unistd.h>

#include <exception>
#include <set>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "desktop/connection_record.h"
#include "desktop/network_manager_client.h"
#include "desktop/plugin_files_folder.h"
#include "desktop/pem_contents.h"
#include "desktop/user_folders.h"
#include "profile/pem_certificate.h"
#include "profile/private_file_write.h"
#include "profile/profile_blocks.h"

namespace {

using TAction = TConnectionVerdict::TAction;

// Adds the certificate of `profileText` to `history`; its fingerprint, or "" when it has none.
std::string addToHistory(TProfileHistory& history, std::string_view profileText) {
    const std::optional<std::string> der = profileCertificateDer(profileText);
    if (!der) return {};
    const std::string fingerprint = sha256Hex(*der);
    history.publicKeys[fingerprint] = sha256Hex(certificatePublicKey(*der));
    return fingerprint;
}

// A NetworkManager that does not answer (or does not run) may hold connections with the earlier
// certificate; the profile's certificates are recorded all the same, so that a later run, once
// it answers, still knows the earlier one as the profile's and finds those connections.
void recordCertificates(const std::string& profilePath, std::string_view profileText, std::string_view earlierText,
                        TDesktopUpdate& result) {
    try {
        const std::string recordPath = connectionRecordPath(profilePath);
        TConnectionRecord record = readConnectionRecord(recordPath);
        addToHistory(record.history, earlierText);
        if (addToHistory(record.history, profileText).empty()) return;
        writeConnectionRecord(recordPath, profilePath, record);
    } catch (const std::exception& error) {
        result.recordProblem = error.what();
    }
}

struct TNewPair {
    std::string certificate;
    std::string key;
};

// The profile's pair as files hold it; nothing unless its key belongs to its certificate, so
// that no connection is ever given a pair that cannot work.
std::optional<TNewPair> newPairOf(std::string_view profileText) {
    const std::optional<std::string_view> certificate = profileBlock(profileText, "cert");
    const std::optional<std::string_view> key = profileBlock(profileText, "key");
    const std::optional<std::string> der = profileCertificateDer(profileText);
    if (!certificate || !key || !der) return std::nullopt;
    const std::string publicKey = privateKeyPublic(*key);
    if (publicKey.empty() || publicKey != certificatePublicKey(*der)) return std::nullopt;
    return TNewPair{pemFileText(*certificate), pemFileText(*key)};
}

// Carries out the verdicts that change files, each file written once however many connections
// share it.
class TConnectionWriter {
public:
    TConnectionWriter(TConnectionStore& store, TNewPair pair, std::function<std::string()> ownFolder)
        : store_(store), pair_(std::move(pair)), ownFolder_(std::move(ownFolder)) {}

    // Each file is replaced only while it is still the one that was read and judged.
    void rewrite(const TVpnConnection& connection, const TConnectionFile& certificate, const TConnectionFile& key) {
        if (connection.certificatePath == connection.keyPath) {
            write(connection.certificatePath, pair_.key + pair_.certificate, certificate.identity);
            return;
        }
        write(connection.certificatePath, pair_.certificate, certificate.identity);
        write(connection.keyPath, pair_.key, key.identity);
    }

    void pointAtNewFiles(const TVpnConnection& connection) {
        if (!mayChange_) mayChange_ = store_.mayChangeOwnConnections();
        if (!*mayChange_) throw TAppError(tr("NetworkManager does not let you change your connections"));
        // The name comes from NetworkManager, which allows only UUIDs; a name that could lead
        // out of the folder is refused all the same.
        if (connection.uuid.empty() ||
            connection.uuid.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos) {
            throw TAppError(tr("it has no valid UUID"));
        }
        if (!folder_) {
            folder_ = ownFolder_();
            makeOwnFolders(*folder_, 1);
        }
        const std::string base = *folder_ + "/" + connection.uuid;
        const std::string certificatePath = base + "-cert.pem";
        const std::string keyPath = base + "-key.pem";
        writePrivateFile(keyPath, pair_.key, TFileMode::ownerOnly);
        writePrivateFile(certificatePath, pair_.certificate, TFileMode::ownerOnly);
        try {
            store_.changeCertificateFiles(connection.uuid, certificatePath, keyPath);
        } catch (const TStoreUnreachable&) {
            throw;  // NetworkManager may still make the change: the files stay for it
        } catch (...) {
            ::unlink(keyPath.c_str());
            ::unlink(certificatePath.c_str());
            throw;
        }
    }

private:
    void write(const std::string& path, const std::string& text, const std::optional<TFileIdentity>& checked) {
        if (written_.contains(path)) return;
        writePrivateFile(path, text, TFileMode::ownerOnly, checked);
        written_.insert(path);
    }

    TConnectionStore& store_;
    TNewPair pair_;
    std::function<std::string()> ownFolder_;
    std::optional<std::string> folder_;
    std::optional<bool> mayChange_;
    std::set<std::string> written_;
};

struct TJudged {
    const TVpnConnection* connection;
    TConnectionVerdict verdict;
    TConnectionFile certificate;
    TConnectionFile key;
};

// The connections on record for the profile, each in `state` with `reason`: without
// NetworkManager they may lag behind, and that must not read as "none". The record keeps no
// names, so they are named by their UUIDs.
std::vector<TConnectionOutcome> recordedConnections(const std::string& profilePath, TConnectionState state,
                                                    const std::string& reason) {
    std::vector<TConnectionOutcome> recorded;
    try {
        for (const std::string& uuid : readConnectionRecord(connectionRecordPath(profilePath)).connections)
            recorded.push_back({uuid, state, std::nullopt, reason});
    } catch (const TAppError&) {
        // A record that cannot be read names nothing; the next run with NetworkManager says why.
    }
    return recorded;
}

TDesktopUpdate withNetworkManager(const std::string& profilePath, std::string_view profileText,
                                  std::string_view earlierText, bool update, TDesktopDeadline deadline) {
    try {
        TNetworkManagerClient client(deadline);
        return updateConnections(client, {profilePath, profileText, earlierText, update,
                                          connectionRecordPath(profilePath), pluginFilesFolder});
    } catch (const TStoreUnreachable& unreachable) {
        TDesktopUpdate result;
        if (unreachable.absent()) {
            result.absent = unreachable.what();
            result.connections = recordedConnections(
                profilePath, update ? TConnectionState::failed : TConnectionState::unknown, unreachable.what());
            // NetworkManager may only be stopped for now, with connections that hold the
            // certificate just replaced: it is recorded, so they are found once it runs again.
            // Without NetworkManager a record that cannot be written is no failure.
            if (update && profileCertificateDer(earlierText) != profileCertificateDer(profileText)) {
                TDesktopUpdate ignored;
                recordCertificates(profilePath, profileText, earlierText, ignored);
            }
        } else {
            result.unknown = unreachable.what();
            result.unknownCause = unreachable.cause();
            if (update) recordCertificates(profilePath, profileText, earlierText, result);
        }
        return result;
    }
}

}  // namespace

bool TDesktopUpdate::failed() const {
    if (unknown || recordProblem) return true;
    for (const TConnectionOutcome& connection : connections) {
        if (connection.state == TConnectionState::failed || connection.state == TConnectionState::unknown) return true;
    }
    return false;
}

TDesktopUpdate updateConnections(TConnectionStore& store, const TDesktopRequest& request) {
    TDesktopUpdate result;
    TConnectionRecord record;
    try {
        record = readConnectionRecord(request.recordPath);
    } catch (const std::exception& error) {
        result.recordProblem = error.what();
    }
    addToHistory(record.history, request.earlierText);
    record.history.current = addToHistory(record.history, request.profileText);
    if (record.history.current.empty()) return result;  // a profile without a certificate has no connections

    // Every connection is judged before any file changes: connections may share files.
    const std::vector<TVpnConnection> connections = store.openVpnConnections();
    const std::set<std::string> recorded(record.connections.begin(), record.connections.end());
    std::vector<TJudged> judged;
    std::vector<std::string> found;
    for (const TVpnConnection& connection : connections) {
        const TConnectionFile certificate = readConnectionFile(connection.certificatePath);
        const TConnectionFile key = connection.keyPath == connection.certificatePath
                                        ? TConnectionFile{}
                                        : readConnectionFile(connection.keyPath);
        TConnectionVerdict verdict =
            judgeConnection(connection, certificate, key, record.history, recorded.contains(connection.uuid));
        if (verdict.action == TAction::notFromProfile) continue;
        found.push_back(connection.uuid);
        judged.push_back({&connection, std::move(verdict), certificate, key});
    }
    if (!request.update) {
        for (const auto& [connection, verdict, certificate, key] : judged) {
            const TConnectionState state = verdict.action == TAction::leave     ? TConnectionState::current
                                           : verdict.action == TAction::unknown ? TConnectionState::unknown
                                                                                : TConnectionState::behind;
            result.connections.push_back({connection->id, state, verdict.heldUntil, verdict.reason});
        }
        return result;
    }

    // Recorded before any connection changes, so one that a failure below leaves behind is
    // found by the next run, whatever certificate the profile holds then. Connections no longer
    // found (removed, or made from another profile since) leave the record.
    if (!result.recordProblem) {
        record.connections = found;
        try {
            writeConnectionRecord(request.recordPath, request.profilePath, record);
        } catch (const std::exception& error) {
            result.recordProblem = error.what();
        }
    }

    const std::optional<TNewPair> pair = newPairOf(request.profileText);
    const std::optional<TCertificateValidity> validity = clientCertificateValidity(request.profileText);
    TConnectionWriter writer(store, pair.value_or(TNewPair{}), request.ownFolder);
    for (const auto& [connection, verdict, certificate, key] : judged) {
        TConnectionOutcome outcome{connection->id, TConnectionState::failed, verdict.heldUntil, verdict.reason};
        try {
            switch (verdict.action) {
                case TAction::leave: outcome.state = TConnectionState::current; break;
                case TAction::unknown: outcome.state = TConnectionState::unknown; break;
                case TAction::refuse:
                case TAction::notFromProfile: break;
                case TAction::rewriteFiles:
                case TAction::pointAtNewFiles:
                    if (!pair) throw TAppError(tr("the profile holds no private key that belongs to its certificate"));
                    if (verdict.action == TAction::rewriteFiles) {
                        writer.rewrite(*connection, certificate, key);
                    } else {
                        writer.pointAtNewFiles(*connection);
                    }
                    outcome.state = TConnectionState::updated;
                    if (validity) outcome.heldUntil = validity->notAfter;
                    break;
            }
        } catch (const TStoreUnreachable& unreachable) {
            outcome.reason = unreachable.what();
            result.unknown = unreachable.what();
            result.unknownCause = unreachable.cause();
        } catch (const std::exception& error) {
            outcome.reason = error.what();
        }
        result.connections.push_back(std::move(outcome));
    }
    return result;
}

void recordCurrentCertificate(const std::string& profilePath, std::string_view profileText) {
    try {
        const std::string recordPath = connectionRecordPath(profilePath);
        TConnectionRecord record = readConnectionRecord(recordPath);
        const std::size_t known = record.history.publicKeys.size();
        if (addToHistory(record.history, profileText).empty() || record.history.publicKeys.size() == known) return;
        writeConnectionRecord(recordPath, profilePath, record);
    } catch (const TAppError& error) {
        throw TAppError(
            formatText(tr("Not renewed: the certificate the profile holds now cannot be recorded: {1}"), error.what()),
            error.cause());
    }
}

TDesktopUpdate updateDesktopConnections(const std::string& profilePath, std::string_view profileText,
                                        std::string_view earlierText, TDesktopDeadline deadline) {
    return withNetworkManager(profilePath, profileText, earlierText, true, deadline);
}

TDesktopUpdate desktopConnectionsOf(const std::string& profilePath, std::string_view profileText,
                                    TDesktopDeadline deadline) {
    return withNetworkManager(profilePath, profileText, profileText, false, deadline);
}
