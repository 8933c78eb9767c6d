#pragma once

#include <map>
#include <optional>
#include <string>

#include "desktop/vpn_connection.h"
#include "profile/certificate_validity.h"

// Which desktop connections renewal may bring up to a profile's current certificate, and how.
//
// A connection is made from the profile when the first certificate in its certificate file is
// one the profile has had. Its files are rewritten only when both are regular files of the
// user's own, reached through no symbolic link, and the key file holds nothing but the private
// key of a certificate the profile has had (or the certificate file holds both). A connection
// private to this user whose files are not the user's to write is pointed at new files of the
// user's own instead. Anything else stays as it is and is named with the reason: a connection
// whose data another account can set must never decide where the user's new key is written,
// nor lend the user's key to other accounts.

enum class TConnectionState {
    current,  // holds the profile's certificate and its key
    behind,   // holds an earlier certificate of the profile
    updated,  // was brought up to the profile's certificate by this run
    failed,   // is behind and could not be updated
    unknown,  // was recorded as made from the profile, but its files cannot be read
};

// The certificates a profile has had, by the SHA-256 of their DER bytes, each with the SHA-256
// of its public key (never a key itself).
struct TProfileHistory {
    std::string current;
    std::map<std::string, std::string> publicKeys;

    bool has(const std::string& certificate) const { return publicKeys.contains(certificate); }
};

struct TConnectionVerdict {
    enum class TAction {
        notFromProfile,   // leave it alone and say nothing about it
        leave,            // current
        rewriteFiles,     // both files are the user's: write the new pair into them
        pointAtNewFiles,  // the user's private connection with files of others
        refuse,           // behind, and not the user's to update: named with `reason`
        unknown,          // recorded, but its certificate file cannot be read: `reason`
    };
    TAction action = TAction::notFromProfile;
    std::string reason;
    // The end of the certificate the connection holds, where it can be read.
    std::optional<TCertificateTime> heldUntil;
};

// `certificate` and `key` are the connection's files as found (the same file read once when
// both paths are equal); `recorded` says whether an earlier run found it made from the profile.
TConnectionVerdict judgeConnection(const TVpnConnection& connection, const TConnectionFile& certificate,
                                   const TConnectionFile& key, const TProfileHistory& history, bool recorded);
