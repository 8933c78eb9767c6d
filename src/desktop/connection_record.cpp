/*
 * Keeps, for each profile, a small text file in the user's state folder that names the desktop
 * connections made from it and the certificates it has held. The file's name is a hash of the
 * profile's absolute path, so a profile at another path gets another record. readConnectionRecord
 * parses the file tolerantly: unknown lines, malformed values and repeats are dropped, and counts
 * are capped. writeConnectionRecord rewrites the file whole in the same form.
 * recordNamesConnections treats a record that cannot be read as naming no connection.
 */
#include "desktop/connection_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "desktop/pem_contents.h"
#include "desktop/user_folders.h"
#include "profile/private_file_write.h"

namespace {

// The form line: a file that does not start with it reads as an empty record, not as an error.
constexpr std::string_view firstLine = "velmor-vpn-to-openvpn desktop connections 1\n";

// Exactly 64 lowercase hex digits, the length of a SHA-256 written in hex.
bool isHex64(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// NetworkManager's UUIDs: hex digits and dashes.
bool isUuid(std::string_view text) {
    return !text.empty() && text.size() <= 64 &&
           text.find_first_not_of("0123456789abcdefABCDEF-") == std::string_view::npos;
}

// realpath resolves links and dots but fails on a missing file. In that case an absolute path is
// kept as given and a relative one is joined to the working folder. If even getcwd fails, the path
// is returned unchanged.
std::string absolutePath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
    if (canonical) return canonical.get();
    if (!path.empty() && path.front() == '/') return path;
    char folder[PATH_MAX];
    return ::getcwd(folder, sizeof folder) != nullptr ? std::string(folder) + "/" + path : path;
}

}  // namespace

std::string connectionRecordPath(const std::string& profilePath) {
    // The first 32 hex digits of the hash, that is 128 bits, name the file.
    return userStateFolder() + "/velmor-vpn-to-openvpn/desktop/" + sha256Hex(absolutePath(profilePath)).substr(0, 32);
}

TConnectionRecord readConnectionRecord(const std::string& recordPath) {
    TConnectionRecord record;
    const TConnectionFile file = readConnectionFile(recordPath);
    if (file.found == TConnectionFile::TFound::missing) return record;
    // A missing file gives an empty record; any other unreadable state, or a file that is neither
    // the user's own nor read-only, raises.
    if (file.found != TConnectionFile::TFound::readable || !(file.usersOwn || file.readOnly)) {
        throw TAppError(
            formatText(tr("The record of desktop connections \"{1}\" is not a file of your own that can be read"),
                       quotedText(recordPath)));
    }
    if (!file.text.starts_with(firstLine)) return record;  // another program's file, or a later form
    std::set<std::string> seen;
    // Lines are split on newlines; a last line without a newline is still read.
    for (std::size_t start = firstLine.size(); start < file.text.size();) {
        std::size_t end = file.text.find('\n', start);
        if (end == std::string::npos) end = file.text.size();
        const std::string_view line = std::string_view(file.text).substr(start, end - start);
        start = end + 1;
        if (line.starts_with("connection ")) {
            const std::string uuid(line.substr(11));
            // A UUID is kept only when it is well formed, while fewer than maxRecordedConnections
            // are kept, and only on its first appearance, so the order of first appearance is
            // preserved.
            if (isUuid(uuid) && record.connections.size() < maxRecordedConnections && seen.insert(uuid).second)
                record.connections.push_back(uuid);
        } else if (line.starts_with("certificate ") && line.size() == 12 + 64 + 1 + 64) {
            const std::string certificate(line.substr(12, 64));
            const std::string publicKey(line.substr(12 + 65));
            // A later line for the same certificate overwrites the key stored before it, unless
            // the cap has already been reached.
            if (isHex64(certificate) && isHex64(publicKey) &&
                record.history.publicKeys.size() < maxRecordedCertificates)
                record.history.publicKeys[certificate] = publicKey;
        }
    }
    return record;
}

void writeConnectionRecord(const std::string& recordPath, const std::string& profilePath,
                           const TConnectionRecord& record) {
    std::string text(firstLine);
    // The profile's name helps whoever looks into the folder; it is not read back.
    std::string shownPath = absolutePath(profilePath);
    std::replace(shownPath.begin(), shownPath.end(), '\n', '?');
    text += "profile " + shownPath + "\n";
    std::size_t certificates = 0;
    // Certificates are written in the map's own order; those past maxRecordedCertificates are
    // dropped.
    for (const auto& [certificate, publicKey] : record.history.publicKeys) {
        if (++certificates > maxRecordedCertificates) break;
        text += "certificate " + certificate + " " + publicKey + "\n";
    }
    // Over the cap, the connections at the front are dropped and only the last
    // maxRecordedConnections are written.
    const std::size_t skipped =
        record.connections.size() > maxRecordedConnections ? record.connections.size() - maxRecordedConnections : 0;
    for (std::size_t i = skipped; i < record.connections.size(); ++i) {
        text += "connection " + record.connections[i] + "\n";
    }
    // The state folder's "velmor-vpn-to-openvpn/desktop" is the program's own.
    makeOwnFolders(recordPath.substr(0, recordPath.find_last_of('/')), 2);
    writePrivateFile(recordPath, text);
}

// Any TAppError from finding or reading the record counts as no connections, so callers get a
// plain yes or no.
bool recordNamesConnections(const std::string& profilePath) {
    try {
        return !readConnectionRecord(connectionRecordPath(profilePath)).connections.empty();
    } catch (const TAppError&) {
        return false;
    }
}
