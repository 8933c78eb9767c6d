#pragma once

#include <string>
#include <vector>

#include "desktop/connection_rules.h"

// What earlier runs learnt about a profile's desktop connections, so that a connection that
// missed a renewal is still found once the profile holds a newer certificate: the connections
// found made from the profile (by UUID) and the certificates the profile has had (fingerprints
// of the certificate and of its public key; never a key). One file per profile, in the user's
// state folder ($XDG_STATE_HOME, by default ~/.local/state), written by the private-file rules.
struct TConnectionRecord {
    std::vector<std::string> connections;
    TProfileHistory history;  // `current` is not stored: the profile's text tells it
};

// Bounds for a record, which grows by one certificate per renewal (and is read as a file of at
// most maxCertificateFileBytes).
inline constexpr std::size_t maxRecordedConnections = 256;
inline constexpr std::size_t maxRecordedCertificates = 512;

// Where the record of the profile at `profilePath` is kept; the path is made absolute first,
// with its links resolved, so every way of naming the profile finds the same record.
std::string connectionRecordPath(const std::string& profilePath);

// The record at `recordPath`; an empty one when there is none. Raises TAppError when one is
// there but cannot be trusted or read (a link, another user's file).
TConnectionRecord readConnectionRecord(const std::string& recordPath);

// Raises TAppError when it cannot be written.
void writeConnectionRecord(const std::string& recordPath, const std::string& profilePath,
                           const TConnectionRecord& record);

// Whether the record of the profile at `profilePath` names desktop connections made from it; a
// record that cannot be read names none.
bool recordNamesConnections(const std::string& profilePath);
