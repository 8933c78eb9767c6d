#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/connection_rules.h"
#include "desktop/connection_store.h"
#include "profile/certificate_validity.h"

// The desktop's VPN connections made from a profile, kept up to the profile's certificate.
//
// NetworkManager's OpenVPN plugin copies a profile's certificate and key into files of its own
// when the profile is imported. After every renewal, and on every later run, the connections
// that hold a certificate this profile has had are brought up to its current pair, under the
// rules of connection_rules.h. A record per profile in the user's state folder remembers the
// connections found and the certificates the profile has had, so a connection that missed one
// renewal is still found by the next run.

// The whole desktop step, every call to NetworkManager and releasing the client included,
// ends this long after it started.
inline constexpr std::chrono::seconds desktopStepLimit{30};

// When a desktop step that starts now ends. A caller that takes several steps in a row (the
// window after a save) gives all of them one deadline.
using TDesktopDeadline = std::chrono::steady_clock::time_point;
inline TDesktopDeadline desktopDeadline() { return std::chrono::steady_clock::now() + desktopStepLimit; }

// What happened to one connection made from the profile.
struct TConnectionOutcome {
    std::string name;
    TConnectionState state = TConnectionState::current;
    // For `behind` and `failed`: the end of the certificate the connection still holds, when
    // it can be read.
    std::optional<TCertificateTime> heldUntil;
    // Why it was not updated, or why its state is unknown; empty otherwise.
    std::string reason;
};

struct TDesktopUpdate {
    // NetworkManager is absent (no system bus, not running): nothing was looked at. That is no
    // failure unless the profile's record names connections: they are in `connections`, by
    // UUID, as failed (an update) or unknown (a look), with this reason. Holds the plain reason.
    std::optional<std::string> absent;
    // NetworkManager is there but did not answer by the deadline, or answered with an error:
    // the state of the connections is unknown, which is a failure. The reason, and the
    // library's own words as its cause.
    std::optional<std::string> unknown;
    std::string unknownCause;
    // The record of connections could not be read or written; the connections found by their
    // certificates were still brought up to date.
    std::optional<std::string> recordProblem;
    // Every connection made from the profile, in NetworkManager's order.
    std::vector<TConnectionOutcome> connections;

    // True when a connection was not updated, the state is unknown, or the record failed.
    bool failed() const;
};

// Brings the connections made from the profile saved at `profilePath` with `profileText` up
// to that text's certificate and key. `earlierText` is the text the profile had before (the
// loaded one, before a renewal), whose certificate counts as one the profile has had; pass
// the same text when nothing was renewed. Raises nothing: every failure is in the result.
TDesktopUpdate updateDesktopConnections(const std::string& profilePath, std::string_view profileText,
                                        std::string_view earlierText, TDesktopDeadline deadline = desktopDeadline());

// The first step of a renewal, before anything is fetched: the certificate the profile at
// `profilePath` holds now (`profileText`) goes into the profile's record, with its public key's
// fingerprint, so that a connection still holding it is found by every later run, whatever
// fails after the renewal. Raises TAppError when the record cannot be read or written; the
// renewal must then not go on.
void recordCurrentCertificate(const std::string& profilePath, std::string_view profileText);

// The state of each connection made from the profile, for `show`; changes nothing.
TDesktopUpdate desktopConnectionsOf(const std::string& profilePath, std::string_view profileText,
                                    TDesktopDeadline deadline = desktopDeadline());

// The same two against any store, with the record and the folder for new files given.
struct TDesktopRequest {
    std::string profilePath;
    std::string_view profileText;
    std::string_view earlierText;
    bool update = true;
    std::string recordPath;
    // The folder for files of the user's own that a connection is pointed at, asked for only
    // when one is.
    std::function<std::string()> ownFolder;
};
TDesktopUpdate updateConnections(TConnectionStore& store, const TDesktopRequest& request);
