#include "desktop/connection_rules.h"

#include <tuple>

#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "desktop/pem_contents.h"

namespace {

using TAction = TConnectionVerdict::TAction;
using TFound = TConnectionFile::TFound;

// A path is quoted in a reason up to this many bytes: it comes from NetworkManager's data.
constexpr std::size_t quotedPathBytes = 200;

// `what` is "certificate" or "key".
std::string fileNamed(std::string_view what, const std::string& path) {
    return formatText(what == "key" ? tr("its key file \"{1}\"") : tr("its certificate file \"{1}\""),
                      quotedText(path, quotedPathBytes));
}

// Why a file that is not readable as it is cannot be used; nothing for a readable one.
std::optional<std::string> fileProblem(const char* what, const std::string& path, const TConnectionFile& file) {
    switch (file.found) {
        case TFound::readable: return std::nullopt;
        case TFound::missing:
            if (!path.empty()) return formatText(tr("{1} is missing"), fileNamed(what, path));
            return std::string_view(what) == "key" ? tr("it names no key file") : tr("it names no certificate file");
        case TFound::link:
            return formatText(tr("{1} is reached through a symbolic link"), fileNamed(what, path));
        case TFound::notRegular:
            return formatText(tr("{1} is not a regular file"), fileNamed(what, path));
        case TFound::tooLarge:
            return formatText(tr("{1} is too large to hold a certificate or key"), fileNamed(what, path));
        case TFound::unreadable:
            return formatText(tr("{1} cannot be read"), fileNamed(what, path));
    }
    return std::nullopt;
}

// Whether the key file holds nothing but one private key, of the certificate `certificateDer`
// or of another certificate the profile has had (a renewal that wrote one file and failed on
// the other leaves such a pair; the next renewal must mend it).
bool holdsJustTheKey(const TPemContents& keyFile, bool sharedWithCertificate, const std::string& certificateDer,
                     const TProfileHistory& history) {
    if (keyFile.otherText || keyFile.keyPublics.size() != 1) return false;
    if (!sharedWithCertificate && !keyFile.certificates.empty()) return false;
    const std::string key = sha256Hex(keyFile.keyPublics.front());
    if (key == sha256Hex(certificatePublicKey(certificateDer))) return true;
    for (const auto& [certificate, publicKey] : history.publicKeys) {
        if (publicKey == key) return true;
    }
    return false;
}

}  // namespace

TConnectionVerdict judgeConnection(const TVpnConnection& connection, const TConnectionFile& certificate,
                                   const TConnectionFile& key, const TProfileHistory& history, bool recorded) {
    TConnectionVerdict verdict;
    if (const auto problem = fileProblem("certificate", connection.certificatePath, certificate)) {
        if (recorded) verdict = {TAction::unknown, *problem, std::nullopt};
        return verdict;
    }
    const TPemContents held = pemContents(certificate.text);
    if (held.certificates.empty()) {
        if (recorded)
            verdict = {TAction::unknown,
                       formatText(tr("{1} holds no certificate"), fileNamed("certificate", connection.certificatePath)),
                       std::nullopt};
        return verdict;
    }
    const std::string& heldDer = held.certificates.front();
    const std::string fingerprint = sha256Hex(heldDer);
    if (!history.has(fingerprint)) return verdict;  // made from another profile, or changed to one since
    if (const auto validity = certificateValidity(certificate.text)) verdict.heldUntil = validity->notAfter;

    const bool oneFile = connection.keyPath == connection.certificatePath;
    const TConnectionFile& keyFile = oneFile ? certificate : key;
    const std::optional<std::string> keyProblem = fileProblem("key", connection.keyPath, keyFile);
    const TPemContents keyContents = keyProblem || oneFile ? held : pemContents(keyFile.text);
    const bool keyFits = !keyProblem && holdsJustTheKey(keyContents, oneFile, heldDer, history);
    const bool keyOfHeldCertificate =
        keyFits && sha256Hex(keyContents.keyPublics.front()) == sha256Hex(certificatePublicKey(heldDer));

    // A key this user may not read is taken on trust: NetworkManager reads it, not the user.
    if (fingerprint == history.current && (keyOfHeldCertificate || keyFile.found == TFound::unreadable)) {
        verdict.action = TAction::leave;
        return verdict;
    }
    if (connection.scope == TConnectionScope::sharedWithOthers) {
        verdict.action = TAction::refuse;
        verdict.reason = tr("it is shared with other accounts; import the profile again to keep it renewed");
        return verdict;
    }
    // The user's own file on a read-only mount is no other account's: it cannot be written for now.
    for (const auto& [what, path, file] : {std::tuple{"certificate", &connection.certificatePath, &certificate},
                                           std::tuple{"key", &connection.keyPath, &keyFile}}) {
        if (file->readOnly) {
            verdict.action = TAction::refuse;
            verdict.reason = formatText(tr("{1} cannot be written: read-only file system"), fileNamed(what, *path));
            return verdict;
        }
    }
    const bool ownFiles = certificate.usersOwn && (oneFile || keyFile.usersOwn);
    if (ownFiles) {
        verdict.action = keyFits ? TAction::rewriteFiles : TAction::refuse;
        if (!keyFits) {
            verdict.reason =
                keyProblem ? *keyProblem
                           : formatText(oneFile ? tr("{1} does not hold just its certificate and that certificate's "
                                                     "private key")
                                                : tr("{1} does not hold just the private key of its certificate"),
                                        fileNamed("key", connection.keyPath));
        }
        return verdict;
    }
    // Files another account can read or change: never rewritten, whatever they hold.
    if (keyProblem && keyFile.found != TFound::unreadable) {
        verdict.action = TAction::refuse;
        verdict.reason = *keyProblem;
        return verdict;
    }
    if (connection.scope == TConnectionScope::privateToUser) {
        verdict.action = TAction::pointAtNewFiles;
        return verdict;
    }
    verdict.action = TAction::refuse;
    verdict.reason = tr("it belongs to another account; import the profile again to keep it renewed");
    return verdict;
}
