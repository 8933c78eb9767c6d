/*
 * Tests the renewal of desktop VPN connections in two layers. The first layer is the pure rules in
 * judgeConnection, run on file descriptions held in memory. The second is updateConnections run
 * end to end against a temporary folder and a fake connection store. One test CA issues old,
 * renewed and unrelated client certificates once, and historyOf turns them into the profile
 * history that the rules compare files against. The fixture writes each connection's files, runs
 * an update with the current and earlier profile text, then reads back file contents, modes, the
 * record file and the store's recorded changes. A subclass makes the connection's files unwritable
 * to the user to cover the case of files owned by another account.
 */
#include "desktop/desktop_renewal.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "desktop/connection_record.h"
#include "desktop/connection_rules.h"
#include "desktop/pem_contents.h"
#include "profile/file_descriptor.h"
#include "profile/pem_certificate.h"
#include "support/fake_connection_store.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using TAction = TConnectionVerdict::TAction;
using TFound = TConnectionFile::TFound;

// Puts a CR before every LF, so "a\nb\n" becomes "a\r\nb\r\n"; a CR that is already present is not
// checked, so "\r\n" would turn into "\r\r\n".
std::string withCrLf(const std::string& text) {
    std::string converted;
    for (const char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

// A profile as the program saves it, around a client certificate and its key.
std::string profileWith(const TIssuedCertificate& client, const std::string& caPem) {
    // The PEM texts go in verbatim with a closing tag straight after them, so each one has to end
    // in a newline or its tag lands on the PEM's last line.
    return "client\nremote gw1.velmor.test 1194\n<ca>\n" + caPem + "</ca>\n<cert>\n" + client.certificatePem +
           "</cert>\n<key>\n" + client.privateKeyPem + "</key>\n";
}

// The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type; a
// failed stat gives 0, so a missing file never equals an expected 0600.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

using TFakeStore = TFakeConnectionStore;

// Made once for all tests: RSA keys take a while. Each certificate has a key of its own.
struct TCertificates {
    // Members are initialised in declaration order, and the CA must exist before the three
    // certificates are issued from it.
    TTestCa ca{"Velmor Desktop Test CA"};
    TIssuedCertificate old = ca.issueClient("client-old", true);
    TIssuedCertificate renewed = ca.issueClient("client-new", true);
    TIssuedCertificate other = ca.issueClient("client-other", true);
};
// A function-local static is built on the first call only and then shared by every test in this
// binary.
const TCertificates& certificates() {
    static const TCertificates made;
    return made;
}

// Each earlier certificate is keyed by the SHA-256 hex of its first DER certificate and maps to
// the hash of its public key, so listing a certificate twice leaves one entry; current holds only
// the hash of the current certificate's DER.
TProfileHistory historyOf(std::initializer_list<const TIssuedCertificate*> had, const TIssuedCertificate& current) {
    TProfileHistory history;
    for (const TIssuedCertificate* certificate : had) {
        const std::string der = *firstCertificateDer(certificate->certificatePem);
        history.publicKeys[sha256Hex(der)] = sha256Hex(certificatePublicKey(der));
    }
    history.current = sha256Hex(*firstCertificateDer(current.certificatePem));
    return history;
}

// By default a found, readable file owned by the user, holding exactly the given text.
TConnectionFile fileHolding(std::string text, bool usersOwn = true) {
    return {TFound::readable, std::move(text), usersOwn};
}

// The rules alone, on files as they were found: no file system, no root needed.
TEST(ConnectionRules, OnlyTheUsersOwnFilesHoldingThisProfilesPairAreRewritten) {
    const TCertificates& made = certificates();
    // The history knows the old and the renewed pair, with the renewed one current; made.other's
    // pair is therefore unknown to this profile.
    const TProfileHistory history = historyOf({&made.old, &made.renewed}, made.renewed);
    const std::string oldCertificate = made.old.certificatePem;
    const std::string oldKey = made.old.privateKeyPem;
    struct TCase {
        const char* what;
        TConnectionScope scope;
        TConnectionFile certificate;
        TConnectionFile key;  // the certificate file itself where the paths are equal
        bool oneFile;
        bool recorded;
        TAction expected;
        const char* reasonPart;
    };
    // Stands for a file that is absent; it also fills the key slot when certificate and key share
    // one file.
    const TConnectionFile missing{};
    // Only the first certificate in a file counts, so a chain that starts with the CA is not this
    // profile's file. The recorded flag decides whether an absent or linked certificate file means
    // notFromProfile or unknown. Another account's files are refused for a system-wide connection,
    // even when the key cannot be read, but pointed at new files for a private one.
    const std::vector<TCase> cases{
        {"the user's files with the old pair", TConnectionScope::systemWide, fileHolding(oldCertificate),
         fileHolding(oldKey), false, false, TAction::rewriteFiles, ""},
        {"the old pair with CR LF and a chain", TConnectionScope::systemWide,
         fileHolding(withCrLf(oldCertificate) + made.ca.certificatePem()), fileHolding(withCrLf(oldKey)), false,
         false, TAction::rewriteFiles, ""},
        {"certificate and key in one file", TConnectionScope::privateToUser, fileHolding(oldKey + oldCertificate),
         missing, true, false, TAction::rewriteFiles, ""},
        {"the current pair", TConnectionScope::systemWide, fileHolding(made.renewed.certificatePem),
         fileHolding(made.renewed.privateKeyPem), false, false, TAction::leave, ""},
        {"half renewed: the new certificate beside the old key", TConnectionScope::systemWide,
         fileHolding(made.renewed.certificatePem), fileHolding(oldKey), false, false, TAction::rewriteFiles, ""},
        {"a chain that starts with another certificate", TConnectionScope::systemWide,
         fileHolding(made.ca.certificatePem() + oldCertificate), fileHolding(oldKey), false, true,
         TAction::notFromProfile, ""},
        {"another profile's certificate", TConnectionScope::systemWide, fileHolding(made.other.certificatePem),
         fileHolding(made.other.privateKeyPem), false, true, TAction::notFromProfile, ""},
        {"a key file that is the user's notes", TConnectionScope::systemWide, fileHolding(oldCertificate),
         fileHolding("meeting at ten\n"), false, false, TAction::refuse, "does not hold just the private key"},
        {"the key with notes after it", TConnectionScope::systemWide, fileHolding(oldCertificate),
         fileHolding(oldKey + "my password hint\n"), false, false, TAction::refuse, "does not hold just"},
        {"another certificate's key", TConnectionScope::systemWide, fileHolding(oldCertificate),
         fileHolding(made.other.privateKeyPem), false, false, TAction::refuse, "does not hold just"},
        {"a key file reached through a link", TConnectionScope::systemWide, fileHolding(oldCertificate),
         {TFound::link, "", false}, false, false, TAction::refuse, "through a symbolic link"},
        {"a key path that is a folder", TConnectionScope::privateToUser, fileHolding(oldCertificate),
         {TFound::notRegular, "", false}, false, false, TAction::refuse, "not a regular file"},
        {"another account's files, system-wide", TConnectionScope::systemWide, fileHolding(oldCertificate, false),
         fileHolding(oldKey, false), false, false, TAction::refuse, "belongs to another account"},
        {"another account's unreadable key, system-wide", TConnectionScope::systemWide,
         fileHolding(oldCertificate, false), {TFound::unreadable, "", false}, false, false, TAction::refuse,
         "belongs to another account"},
        {"another account's files, the user's private connection", TConnectionScope::privateToUser,
         fileHolding(oldCertificate, false), {TFound::unreadable, "", false}, false, false, TAction::pointAtNewFiles,
         ""},
        {"the user's own files on a read-only mount", TConnectionScope::systemWide,
         {TFound::readable, oldCertificate, false, true}, {TFound::readable, oldKey, false, true}, false, false,
         TAction::refuse, "its certificate file \"/home/u/cert.pem\" cannot be written: read-only file system"},
        {"the user's own key file on a read-only mount, the user's private connection", TConnectionScope::privateToUser,
         fileHolding(oldCertificate), {TFound::readable, oldKey, false, true}, false, false, TAction::refuse,
         "its key file \"/home/u/key.pem\" cannot be written: read-only file system"},
        {"the user's own files, shared with other accounts", TConnectionScope::sharedWithOthers,
         fileHolding(oldCertificate), fileHolding(oldKey), false, false, TAction::refuse,
         "shared with other accounts"},
        {"a certificate file that is gone, not recorded", TConnectionScope::systemWide, missing, missing, false,
         false, TAction::notFromProfile, ""},
        {"a certificate file that is gone, recorded", TConnectionScope::systemWide, missing, missing, false, true,
         TAction::unknown, "is missing"},
        {"a certificate file behind a link, recorded", TConnectionScope::systemWide, {TFound::link, "", false},
         missing, false, true, TAction::unknown, "through a symbolic link"},
    };
    for (const TCase& row : cases) {
        // The paths are fixed, which lets the read-only rows quote them in their reasons; oneFile
        // gives the key the certificate's path.
        const TVpnConnection connection{"vpn", "8a4bd7a1-3c5e-4f0a-9d2b-6e1f0c7a5b3d", "/home/u/cert.pem",
                                        row.oneFile ? "/home/u/cert.pem" : "/home/u/key.pem", row.scope};
        const TConnectionVerdict verdict = judgeConnection(connection, row.certificate, row.key, history, row.recorded);
        EXPECT_EQ(verdict.action, row.expected) << row.what << ": " << verdict.reason;
        // An empty reasonPart is a substring of any reason, so those rows check only the action.
        EXPECT_THAT(verdict.reason, HasSubstr(row.reasonPart)) << row.what;
    }
}

class DesktopRenewal : public ::testing::Test {
protected:
    // A connection as the OpenVPN plugin's import leaves it: certificate and key in files of
    // their own, readable by the user alone.
    TVpnConnection imported(const std::string& name, const TIssuedCertificate& client,
                            TConnectionScope scope = TConnectionScope::systemWide) {
        // Both files are written with mode 0600 and named after the connection, e.g.
        // "gw1-udp-cert.pem" and "gw1-udp-key.pem".
        return {name, uuidFor(name), files_.write(name + "-cert.pem", client.certificatePem, 0600),
                files_.write(name + "-key.pem", client.privateKeyPem, 0600), scope};
    }

    // Overwrites the UUID's last digits, from the end backwards, with the low four bits of each of
    // the first 12 characters of the name. For "vpn": 'v' (0x76) gives 6 at the last place, 'p'
    // (0x70) gives 0 and 'n' (0x6E) gives e, so the UUID ends "000000000e06"; names whose
    // characters share low nibbles would collide.
    static std::string uuidFor(const std::string& name) {
        std::string uuid = "8a4bd7a1-3c5e-4f0a-9d2b-000000000000";
        for (std::size_t i = 0; i < name.size() && i < 12; ++i) uuid[uuid.size() - 1 - i] = "0123456789abcdef"[name[i] & 0xF];
        return uuid;
    }

    TDesktopUpdate run(std::string_view profile, std::string_view earlier, bool update = true) {
        // The lambda captures this, so it is valid only while the fixture lives; update=false
        // judges and reports states without writing, as the "shown" and "behind" runs rely on.
        return updateConnections(store_, {files_.file("profile.ovpn"), profile, earlier, update,
                                          files_.file("state/record"), [this] { return ownFolder(); }});
    }
    // A renewal: the loaded profile may have CR LF line ends; the connections' files have LF.
    TDesktopUpdate renew() { return run(newProfile_, withCrLf(oldProfile_)); }

    std::string ownFolder() const { return files_.file("own/nm-openvpn"); }

    // Keeps the order of update.connections, which ElementsAre compares position by position.
    std::vector<TConnectionState> states(const TDesktopUpdate& update) const {
        std::vector<TConnectionState> found;
        for (const TConnectionOutcome& connection : update.connections) found.push_back(connection.state);
        return found;
    }

    // Declaration order matters here: made_ must be bound before old_ and new_ refer into it, and
    // both must exist before the two profile texts are built from them.
    const TCertificates& made_ = certificates();
    const TIssuedCertificate& old_ = made_.old;
    const TIssuedCertificate& new_ = made_.renewed;
    std::string oldProfile_ = profileWith(old_, made_.ca.certificatePem());
    std::string newProfile_ = profileWith(new_, made_.ca.certificatePem());
    TTempFolder files_;
    TFakeStore store_;
};

TEST_F(DesktopRenewal, RewritesTheUsersFilesOwnerOnlyAndRecordsTheConnectionsAndCertificates) {
    const TVpnConnection udp = imported("gw1-udp", old_);
    const TVpnConnection tcp = imported("gw1-tcp", old_);
    // Shares udp's files under another UUID, so those files are rewritten for two connections.
    const TVpnConnection sharing{"gw1-udp copy", uuidFor("copy"), udp.certificatePath, udp.keyPath};
    const TVpnConnection other = imported("other", made_.other);
    const TVpnConnection withoutFiles{"password only", uuidFor("password"), "", ""};
    ::chmod(tcp.keyPath.c_str(), 0640);
    // Of these five, only the three connections holding this profile's pair are reported; they
    // keep their store order, which puts gw1-tcp second even though it is fourth here.
    store_.connections = {udp, other, withoutFiles, tcp, sharing};

    const TDesktopUpdate update = renew();

    EXPECT_FALSE(update.failed()) << update.connections.front().reason;
    ASSERT_EQ(update.connections.size(), 3u);
    EXPECT_EQ(update.connections[1].name, "gw1-tcp");
    EXPECT_THAT(states(update),
                ElementsAre(TConnectionState::updated, TConnectionState::updated, TConnectionState::updated));
    for (const TVpnConnection& renewed : {udp, tcp}) {
        EXPECT_EQ(TTempFolder::readFile(renewed.certificatePath), new_.certificatePem) << renewed.id;
        EXPECT_EQ(TTempFolder::readFile(renewed.keyPath), new_.privateKeyPem) << renewed.id;
        EXPECT_EQ(modeOf(renewed.certificatePath), 0600u) << renewed.id;
        EXPECT_EQ(modeOf(renewed.keyPath), 0600u) << renewed.id << ": a key file is the user's alone";
    }
    EXPECT_EQ(TTempFolder::readFile(other.keyPath), made_.other.privateKeyPem);
    // Files the user owns are rewritten in place: nothing goes to the own folder and the store is
    // never asked for a change.
    EXPECT_TRUE(TTempFolder::entriesOf(ownFolder()).empty());
    EXPECT_TRUE(store_.changes.empty());

    const TConnectionRecord record = readConnectionRecord(files_.file("state/record"));
    // Both UUIDs of the shared files are recorded, and the history holds two public keys, the old
    // one and the new.
    EXPECT_THAT(record.connections, ElementsAre(udp.uuid, tcp.uuid, sharing.uuid));
    EXPECT_EQ(record.history.publicKeys.size(), 2u);
    EXPECT_EQ(modeOf(files_.file("state/record")), 0600u);
    EXPECT_EQ(modeOf(files_.file("state")), 0700u);
    // The record may hold no private key, so no "PRIVATE" PEM marker may appear in it.
    EXPECT_EQ(TTempFolder::readFile(files_.file("state/record")).find("PRIVATE"), std::string::npos);

    // Earlier and current profile are the same, so this run only reports, and every connection is
    // now current.
    const TDesktopUpdate shown = run(newProfile_, newProfile_, false);
    EXPECT_THAT(states(shown), ElementsAre(TConnectionState::current, TConnectionState::current,
                                           TConnectionState::current));
}

// A connection that one run could not update is found by the next, after the profile holds the
// new certificate, whichever of its two files that run managed to write.
TEST_F(DesktopRenewal, AConnectionLeftBehindIsBroughtUpToDateByTheNextRunThatIsNotDue) {
    const TVpnConnection udp = imported("gw1-udp", old_);
    store_.connections = {udp};
    {
        // Another program holds the key file locked: the certificate is written, the key not.
        const TFileDescriptor held(::open(udp.keyPath.c_str(), O_RDONLY | O_CLOEXEC));
        // LOCK_NB makes the lock fail at once rather than wait, so a held lock shows up here as a
        // test failure and not as a hang.
        ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
        const TDesktopUpdate failed = renew();
        EXPECT_TRUE(failed.failed());
        EXPECT_THAT(states(failed), ElementsAre(TConnectionState::failed));
        EXPECT_EQ(TTempFolder::readFile(udp.keyPath), old_.privateKeyPem);
        // The certificate goes first: a new key beside the old certificate would match neither
        // and keep the connection from every later run.
        EXPECT_EQ(TTempFolder::readFile(udp.certificatePath), new_.certificatePem);
    }
    // With the profile unchanged and no update, the half-renewed connection shows as behind.
    const TDesktopUpdate behind = run(newProfile_, newProfile_, false);
    EXPECT_THAT(states(behind), ElementsAre(TConnectionState::behind));

    // Same profile again but with updating on: the rule for a new certificate beside the old key
    // lets this run finish the key file.
    const TDesktopUpdate mended = run(newProfile_, newProfile_);
    EXPECT_FALSE(mended.failed());
    EXPECT_THAT(states(mended), ElementsAre(TConnectionState::updated));
    EXPECT_EQ(TTempFolder::readFile(udp.certificatePath), new_.certificatePem);
    EXPECT_EQ(TTempFolder::readFile(udp.keyPath), new_.privateKeyPem);

    // And a connection that missed a renewal entirely, found by the record alone.
    const TVpnConnection tcp = imported("gw1-tcp", old_);
    store_.connections = {udp, tcp};
    const TDesktopUpdate late = run(newProfile_, newProfile_);
    EXPECT_THAT(states(late), ElementsAre(TConnectionState::current, TConnectionState::updated));
    EXPECT_EQ(TTempFolder::readFile(tcp.keyPath), new_.privateKeyPem);
}

TEST_F(DesktopRenewal, FilesAConnectionNamesWithoutHoldingThePairStayByteForByte) {
    TVpnConnection notes = imported("notes", old_);
    // The notes file is 0644 so the later mode check shows that a refused file keeps its mode as
    // well as its bytes.
    notes.keyPath = files_.write("notes.txt", "meeting at ten\n", 0644);
    TVpnConnection linked = imported("linked", old_);
    const std::string target = files_.write("elsewhere.pem", old_.privateKeyPem, 0644);
    ASSERT_EQ(::unlink(linked.keyPath.c_str()), 0);
    // The key path becomes a link to a file that does hold the old key; the link alone is what
    // gets it refused.
    ASSERT_EQ(::symlink(target.c_str(), linked.keyPath.c_str()), 0);
    store_.connections = {notes, linked};

    const TDesktopUpdate update = renew();

    EXPECT_TRUE(update.failed());
    EXPECT_THAT(states(update), ElementsAre(TConnectionState::failed, TConnectionState::failed));
    EXPECT_EQ(TTempFolder::readFile(notes.keyPath), "meeting at ten\n");
    EXPECT_EQ(modeOf(notes.keyPath), 0644u);
    EXPECT_EQ(TTempFolder::readFile(target), old_.privateKeyPem);
    // Neither certificate file is written either: a connection is renewed whole or not at all.
    EXPECT_EQ(TTempFolder::readFile(notes.certificatePath), old_.certificatePem);
    EXPECT_EQ(TTempFolder::readFile(linked.certificatePath), old_.certificatePem);
}

// A profile whose key is another certificate's gives no connection a pair that cannot work.
TEST_F(DesktopRenewal, AProfileWhoseKeyIsNotItsCertificatesWritesNothing) {
    const TVpnConnection udp = imported("gw1-udp", old_);
    store_.connections = {udp};
    // profileWith gives the same text as newProfile_, so the offset found in newProfile_ is valid
    // in this copy; the new key is swapped for made_.other's key.
    const std::string mismatched = profileWith(new_, made_.ca.certificatePem()).replace(
        newProfile_.find(new_.privateKeyPem), new_.privateKeyPem.size(), made_.other.privateKeyPem);

    // The earlier profile holds the old pair, so the rule has a connection to rewrite and must
    // refuse because of the profile alone.
    const TDesktopUpdate update = run(mismatched, oldProfile_);

    EXPECT_THAT(states(update), ElementsAre(TConnectionState::failed));
    EXPECT_EQ(update.connections.at(0).reason, "the profile holds no private key that belongs to its certificate");
    EXPECT_EQ(TTempFolder::readFile(udp.certificatePath), old_.certificatePem);
    EXPECT_EQ(TTempFolder::readFile(udp.keyPath), old_.privateKeyPem);
}

TEST_F(DesktopRenewal, ARecordThatCannotBeTrustedIsAFailureButConnectionsFoundByCertificateAreUpdated) {
    const TVpnConnection udp = imported("gw1-udp", old_);
    store_.connections = {udp};
    // The state folder is made by the test so that the record path inside it can be a planted
    // link.
    ASSERT_EQ(::mkdir(files_.file("state").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(files_.write("planted", "").c_str(), files_.file("state/record").c_str()), 0);

    const TDesktopUpdate update = renew();

    EXPECT_TRUE(update.failed());
    // ASSERT stops the test if there is no record problem, because the checks after it rest on
    // that.
    ASSERT_TRUE(update.recordProblem);
    EXPECT_THAT(states(update), ElementsAre(TConnectionState::updated));
    // The planted target still being empty shows that the record was not written through the link.
    EXPECT_EQ(TTempFolder::readFile(files_.file("planted")), "");
}

// Files another account owns (an administrator's import) are never written. A connection
// private to the user is pointed at new files of the user's own instead, with NetworkManager's
// consent; a system-wide one stays as it is. Without root the files cannot be given away; files
// of the user's own that the user may not write take the same road.
class DesktopRenewalOfOthersFiles : public DesktopRenewal {
protected:
    void SetUp() override {
        // The connection is private to the user, so the road taken is pointing it at new files and
        // not refusing it.
        connection_ = imported("admin-vpn", old_, TConnectionScope::privateToUser);
        for (const std::string& path : {connection_.certificatePath, connection_.keyPath}) {
            if (::geteuid() == 0) {
                // 65534 is only an account id other than the test's own; chown needs root, hence
                // the branch.
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            } else {
                // Without root, read-only mode stands in for another owner's files, as the note
                // above the class says.
                ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
            }
        }
        store_.connections = {connection_};
    }

    // Checks both the original files and the own folder, so a partly written set of new files
    // would also fail.
    void expectNothingWritten() const {
        EXPECT_EQ(TTempFolder::readFile(connection_.certificatePath), old_.certificatePem);
        EXPECT_EQ(TTempFolder::readFile(connection_.keyPath), old_.privateKeyPem);
        EXPECT_TRUE(TTempFolder::entriesOf(ownFolder()).empty());
    }

    TVpnConnection connection_;
};

TEST_F(DesktopRenewalOfOthersFiles, APrivateConnectionIsPointedAtNewFilesOfTheUsersOwn) {
    const TDesktopUpdate update = renew();
    EXPECT_THAT(states(update), ElementsAre(TConnectionState::updated));
    ASSERT_EQ(store_.changes.size(), 1u);
    // Each change records the connection's UUID and the new certificate and key paths it was
    // pointed at.
    const auto& [uuid, certificatePath, keyPath] = store_.changes.front();
    EXPECT_EQ(uuid, connection_.uuid);
    // The new files take their names from the UUID, inside the own folder, which is created with
    // mode 0700.
    EXPECT_EQ(certificatePath, ownFolder() + "/" + connection_.uuid + "-cert.pem");
    EXPECT_EQ(keyPath, ownFolder() + "/" + connection_.uuid + "-key.pem");
    EXPECT_EQ(TTempFolder::readFile(keyPath), new_.privateKeyPem);
    EXPECT_EQ(modeOf(keyPath), 0600u);
    EXPECT_EQ(modeOf(ownFolder()), 0700u);
    // The administrator's files stay unchanged; only the connection's paths move.
    EXPECT_EQ(TTempFolder::readFile(connection_.keyPath), old_.privateKeyPem);
}

TEST_F(DesktopRenewalOfOthersFiles, NoFileIsWrittenWhereTheChangeIsNotAllowed) {
    struct TCase {
        const char* what;
        std::function<void(TFakeStore&)> arrange;
        const char* reason;
    };
    const std::vector<TCase> cases{
        {"system-wide", [](TFakeStore& store) { store.connections[0].scope = TConnectionScope::systemWide; },
         "it belongs to another account; import the profile again to keep it renewed"},
        {"NetworkManager says no first", [](TFakeStore& store) { store.mayChange = false; },
         "NetworkManager does not let you change your connections"},
        {"a name that is no UUID", [](TFakeStore& store) { store.connections[0].uuid = "../../escaped"; },
         "it has no valid UUID"},
    };
    for (const TCase& row : cases) {
        // The store is reset for every row so that one row's arrangement does not carry into the
        // next.
        store_ = TFakeStore{};
        store_.connections = {connection_};
        row.arrange(store_);
        const TDesktopUpdate update = renew();
        ASSERT_EQ(update.connections.size(), 1u) << row.what;
        EXPECT_EQ(update.connections[0].state, TConnectionState::failed) << row.what;
        EXPECT_EQ(update.connections[0].reason, row.reason) << row.what;
        EXPECT_TRUE(store_.changes.empty()) << row.what;
        expectNothingWritten();
    }
    // A UUID used unchecked would have put the key at own/nm-openvpn/../../escaped-key.pem, which
    // is files_/escaped-key.pem; that path has to hold nothing.
    EXPECT_EQ(TTempFolder::readFile(files_.file("escaped-key.pem")), "");

    // Refused at the change itself: the new files go again.
    store_ = TFakeStore{};
    store_.connections = {connection_};
    // Here the store allows changes but refuses the change itself, so new files may be written
    // first.
    store_.refusal = "NetworkManager refused the change: Insufficient privileges";
    const TDesktopUpdate refused = renew();
    EXPECT_EQ(refused.connections.at(0).reason, *store_.refusal);
    // The own folder is checked empty again, so new files written before the refusal must be
    // removed.
    expectNothingWritten();
}

}  // namespace
