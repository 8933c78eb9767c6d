// The desktop's road: a profile imported into a real NetworkManager with its OpenVPN plugin, as
// GNOME Settings or nmcli import it, is renewed by the command line, and the desktop connection
// then connects with the new certificate; connections that are not the user's to renew stay as
// they are, and one that missed a renewal is mended by the next run. Everything runs in
// namespaces of the test's own; the second account some cases need is made and removed by them.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "profile/file_descriptor.h"
#include "profile/pem_certificate.h"
#include "profile/profile_file.h"
#include "support/command_line_run.h"
#include "support/desktop_profiles.h"
#include "support/fake_provider.h"
#include "support/network_manager_sandbox.h"
#include "support/openvpn_server.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* gatewayHost = "gw1.velmor.test";

TFakeServiceDocument announcedServiceDocument() {
    TFakeServiceDocument document;
    document.gatewayHosts = {gatewayHost};
    return document;  // the default settings: AES-256-GCM, SHA256, TLS 1.2 and up
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Where NetworkManager's OpenVPN plugin keeps a user's connection files: under the home in
// version 1.10 (Debian 12), in the data folder from 1.12 on (Debian 13).
std::vector<std::string> pluginFoldersOf(const std::string& home, const std::string& dataHome) {
    return {home + "/.cert/nm-openvpn", dataHome + "/networkmanagement/certificates/nm-openvpn"};
}

// The same for this test program, as the library sees its home and data folder.
const std::vector<std::string>& pluginFolders() {
    static const std::vector<std::string> folders = pluginFoldersOf(g_get_home_dir(), std::getenv("XDG_DATA_HOME"));
    return folders;
}

// Sets an environment variable for the life of the object and puts back what was there.
class TScopedVariable {
public:
    TScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~TScopedVariable() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    TScopedVariable(const TScopedVariable&) = delete;
    TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct TProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `arguments` (a full path first) with exactly `environment`, its output kept in `logs`.
TProgramRun runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       const TTempFolder& logs) {
    std::vector<std::string> argumentTexts = arguments;
    std::vector<std::string> environmentTexts = environment;
    std::vector<char*> argv;
    for (auto& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);

    const std::string outPath = logs.file("program.out");
    const std::string errPath = logs.file("program.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv.front(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(arguments.front() + " cannot be started");
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, TTempFolder::readFile(outPath),
            TTempFolder::readFile(errPath)};
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    return environment;
}

// An account of the machine, made for one test and removed with it (its group too): a user
// other than root, who renews while root's connections stand beside the user's.
class TTestAccount {
public:
    TTestAccount() : name_("velmortest" + std::to_string(::getpid()) + "x" + std::to_string(++made_)) {
        const TProgramRun added = runProgram({"/usr/sbin/useradd", "--no-create-home", "--home-dir", "/nonexistent",
                                              "--shell", "/usr/sbin/nologin", "--user-group", name_},
                                             currentEnvironment(), logs_);
        if (added.status != 0) throw std::runtime_error("useradd failed:\n" + added.out + added.err);
        const passwd* entry = ::getpwnam(name_.c_str());
        if (entry == nullptr) {
            remove();
            throw std::runtime_error("the account made by useradd is not found");
        }
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
    }
    ~TTestAccount() { remove(); }
    TTestAccount(const TTestAccount&) = delete;
    TTestAccount& operator=(const TTestAccount&) = delete;

    // Gives the folder, and whatever is in it, to this account.
    void take(const std::string& path) const {
        std::filesystem::path top(path);
        ::chown(top.c_str(), uid_, gid_);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
            ::lchown(entry.path().c_str(), uid_, gid_);
        }
    }

    // Runs `arguments` as this account, with no group of root's and no capability left.
    TProgramRun run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) const {
        std::vector<std::string> line{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                      "--regid=" + std::to_string(gid_), "--init-groups", "--"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return runProgram(line, environment, logs_);
    }

private:
    void remove() { runProgram({"/usr/sbin/userdel", name_}, currentEnvironment(), logs_); }

    static inline int made_ = 0;
    TTempFolder logs_{"velmor-account"};
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Holds an exclusive lock on a file, as a program that is reading or writing it does.
class TLockedFile {
public:
    explicit TLockedFile(const std::string& path) : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (!file_.valid() || ::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
            throw std::runtime_error("cannot lock " + path);
        }
    }

private:
    TFileDescriptor file_;
};

// Replaces a file's content, keeping its owner and mode.
void overwrite(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

class DesktopConnectionRenewal : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = TNetworkManagerSandbox::unavailableReason()) {
            GTEST_SKIP() << "NetworkManager cannot run here: " << *why;
        }
        // Every certificate with a key of its own, so a renewed key file differs from the old one.
        provider_ =
            std::make_unique<TFakeProvider>(TFakeProviderOptions{.clientCa = &clientCa_, .freshClientKeys = true});
        provider_->setServiceDocument(announcedServiceDocument());
        ASSERT_NO_THROW(generateDesktopProfile(*provider_, "UDP", udpProfile_));
        ASSERT_NO_THROW(generateDesktopProfile(*provider_, "TCP", tcpProfile_));

        const TOpenVpnServerSettings settings = gatewayServerSettings(*provider_, clientCa_, "udp");
        server_ = std::make_unique<TOpenVpnServer>(settings);
        networkManager_ = std::make_unique<TNetworkManagerSandbox>(server_->pid(), gatewayHost);
        // The address the test had before comes back afterwards, so later tests reach no bus.
        bus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", networkManager_->busAddress());

        for (const std::string& profile : {udpProfile_, tcpProfile_}) {
            const auto [status, output] =
                networkManager_->nmcli({"connection", "import", "type", "openvpn", "file", profile});
            ASSERT_EQ(status, 0) << profile << "\n" << output << networkManager_->log();
        }
        udpData_ = vpnData(*networkManager_, "gw1-udp");
        tcpData_ = vpnData(*networkManager_, "gw1-tcp");
        ASSERT_TRUE(udpData_.contains("cert") && udpData_.contains("key")) << "vpn.data of gw1-udp lacks cert or key";
        ASSERT_TRUE(tcpData_.contains("cert") && tcpData_.contains("key"));
        tcpCertificate_ = TTempFolder::readFile(tcpData_.at("cert"));
        tcpKey_ = TTempFolder::readFile(tcpData_.at("key"));
        ASSERT_NE(tcpCertificate_, "");
    }

    int runCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err) const {
        TCommandRun result = runInProcess(provider_->settings(), arguments);
        out = std::move(result.out);
        err = std::move(result.err);
        return result.status;
    }

    // The files hold the certificate and key the provider issued last, readable by the user alone.
    void expectNewPairIn(const std::string& certificatePath, const std::string& keyPath) const {
        const std::string issued = provider_->issuedCertificates().back();
        const std::string certificateFile = TTempFolder::readFile(certificatePath);
        const std::string keyFile = TTempFolder::readFile(keyPath);
        EXPECT_EQ(firstCertificateDer(certificateFile), firstCertificateDer(issued)) << certificatePath;
        EXPECT_EQ(firstCertificateDer(certificateFile), profileCertificateDer(TTempFolder::readFile(udpProfile_)));
        ASSERT_NE(keyFile, "") << keyPath;
        EXPECT_NE(issued.find(keyFile.substr(0, keyFile.find_last_not_of('\n') + 1)), std::string::npos) << keyFile;
        EXPECT_EQ(modeOf(certificatePath), 0600u) << certificatePath;
        EXPECT_EQ(modeOf(keyPath), 0600u) << keyPath;
    }

    // The connection made from the other profile stays as it was.
    void expectTcpConnectionUnchanged() const {
        EXPECT_EQ(vpnData(*networkManager_, "gw1-tcp"), tcpData_);
        EXPECT_EQ(TTempFolder::readFile(tcpData_.at("cert")), tcpCertificate_);
        EXPECT_EQ(TTempFolder::readFile(tcpData_.at("key")), tcpKey_);
    }

    // The UDP connection comes up through NetworkManager and the server is shown the
    // certificate the provider issued last.
    void expectUdpConnectionConnectsWithTheNewCertificate() const {
        // A VPN connection starts on top of a connection that holds the default route: a tap
        // device of NetworkManager's own serves, as the namespace has no other device.
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"connection", "add", "type", "tun", "ifname", "base0", "con-name", "base", "mode", "tap",
                  "ipv4.method", "manual", "ipv4.addresses", "10.99.0.1/24", "ipv4.gateway", "10.99.0.254",
                  "ipv6.method", "disabled"},
                 {"--wait", "30", "connection", "up", "base"},
                 {"--wait", "60", "connection", "up", "gw1-udp"}}) {
            const auto [status, output] = networkManager_->nmcli(command);
            ASSERT_EQ(status, 0) << command.back() << "\n"
                                 << output << "\nNetworkManager:\n"
                                 << networkManager_->log() << "\nserver:\n"
                                 << server_->log();
        }
        const std::string serial = decimalSerial(provider_->issuedCertificates().back());
        EXPECT_TRUE(server_->waitForLog("client-serial=" + serial + "\n", 20s)) << serial << "\n" << server_->log();
        EXPECT_TRUE(server_->waitForLog("Peer Connection Initiated", 20s)) << server_->log();
    }

    // Sets one item of a connection's "vpn.data", leaving the others as they are.
    void setVpnItem(const std::string& name, const std::string& key, const std::string& value) const {
        const auto [status, output] =
            networkManager_->nmcli({"connection", "modify", name, "+vpn.data", key + "=" + value});
        ASSERT_EQ(status, 0) << output;
        ASSERT_EQ(vpnData(*networkManager_, name)[key], value);
    }

    TTestCa clientCa_{"Velmor Test Client CA"};
    std::unique_ptr<TFakeProvider> provider_;
    TTempFolder files_;
    // The record of connections and any new files go into the test's folder, not the home of
    // whoever runs the tests.
    TScopedVariable stateHome_{"XDG_STATE_HOME", files_.file("state")};
    TScopedVariable dataHome_{"XDG_DATA_HOME", files_.file("data")};
    std::string udpProfile_ = files_.file("gw1-udp.ovpn");
    std::string tcpProfile_ = files_.file("gw1-tcp.ovpn");
    std::unique_ptr<TOpenVpnServer> server_;
    std::unique_ptr<TNetworkManagerSandbox> networkManager_;
    std::optional<TScopedVariable> bus_;
    std::map<std::string, std::string> udpData_;
    std::map<std::string, std::string> tcpData_;
    std::string tcpCertificate_;
    std::string tcpKey_;
};


TEST_F(DesktopConnectionRenewal, RenewRewritesTheImportedConnectionsFilesAndItConnectsWithTheNewCertificate) {
    const std::string udpKeyBefore = TTempFolder::readFile(udpData_.at("key"));
    // A key file its group may read is a private key no longer private: the new key is the
    // user's alone, whatever the old file allowed.
    ASSERT_EQ(::chmod(udpData_.at("key").c_str(), 0640), 0);
    std::string out;
    std::string err;
    ASSERT_EQ(runCommand({"renew", udpProfile_}, out, err), 0) << out << err;
    EXPECT_NE(out.find("\nUpdated the desktop connection \"gw1-udp\"\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("gw1-tcp"), std::string::npos) << out;

    // The files the plugin made, wherever it put them, now hold the new pair; the connection
    // itself is as it was.
    ASSERT_NO_FATAL_FAILURE(expectNewPairIn(udpData_.at("cert"), udpData_.at("key")));
    EXPECT_NE(TTempFolder::readFile(udpData_.at("key")), udpKeyBefore);
    EXPECT_EQ(vpnData(*networkManager_, "gw1-udp"), udpData_);
    expectTcpConnectionUnchanged();

    ASSERT_EQ(runCommand({"show", udpProfile_}, out, err), 0) << err;
    EXPECT_NE(out.find("\nDesktop connection: \"gw1-udp\", current, certificate valid until "), std::string::npos)
        << out;

    expectUdpConnectionConnectsWithTheNewCertificate();
}

// An administrator imported the profile into a connection private to the user: its files
// belong to someone else. They stay as they are; the connection is pointed at new files of the
// user's own, through NetworkManager.
TEST_F(DesktopConnectionRenewal, RenewPointsTheUsersPrivateConnectionWhoseFilesAreAnotherAccountsAtNewFiles) {
    // The renewing user is root here, so the connection is made private to root.
    {
        const auto [status, output] =
            networkManager_->nmcli({"connection", "modify", "gw1-udp", "connection.permissions", "user:root"});
        ASSERT_EQ(status, 0) << output;
    }
    for (const char* item : {"cert", "key"}) {
        ASSERT_EQ(::chown(udpData_.at(item).c_str(), 65534, 65534), 0) << udpData_.at(item);
    }
    const std::string certificateBefore = TTempFolder::readFile(udpData_.at("cert"));
    const std::string keyBefore = TTempFolder::readFile(udpData_.at("key"));

    std::string out;
    std::string err;
    ASSERT_EQ(runCommand({"renew", udpProfile_}, out, err), 0) << out << err;
    EXPECT_NE(out.find("\nUpdated the desktop connection \"gw1-udp\"\n"), std::string::npos) << out;

    std::map<std::string, std::string> changed = vpnData(*networkManager_, "gw1-udp");
    // The new files are where this machine's plugin keeps a connection's files, alone there,
    // in a folder only the user may list.
    const std::string folder = std::filesystem::path(changed["cert"]).parent_path().string();
    EXPECT_NE(std::find(pluginFolders().begin(), pluginFolders().end(), folder), pluginFolders().end()) << folder;
    EXPECT_EQ(std::filesystem::path(changed["key"]).parent_path().string(), folder) << changed["key"];
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(TTempFolder::entriesOf(folder).size(), 2u) << folder;
    ASSERT_NO_FATAL_FAILURE(expectNewPairIn(changed["cert"], changed["key"]));
    // Everything else of the connection stays.
    std::map<std::string, std::string> rest = changed;
    rest["cert"] = udpData_.at("cert");
    rest["key"] = udpData_.at("key");
    EXPECT_EQ(rest, udpData_);
    EXPECT_EQ(TTempFolder::readFile(udpData_.at("cert")), certificateBefore);
    EXPECT_EQ(TTempFolder::readFile(udpData_.at("key")), keyBefore);
    expectTcpConnectionUnchanged();

    expectUdpConnectionConnectsWithTheNewCertificate();
}

// The same files in a connection every user of the machine may use: pointing it at the user's
// new key would lend the key to all of them, and its files are not the user's to write. It
// stays as it was and is named; the profile is renewed all the same.
TEST_F(DesktopConnectionRenewal, ASystemWideConnectionWhoseFilesAreAnotherAccountsIsNamedAndLeftAlone) {
    for (const char* item : {"cert", "key"}) {
        ASSERT_EQ(::chown(udpData_.at(item).c_str(), 65534, 65534), 0) << udpData_.at(item);
    }
    const std::string certificateBefore = TTempFolder::readFile(udpData_.at("cert"));
    const std::string keyBefore = TTempFolder::readFile(udpData_.at("key"));

    std::string out;
    std::string err;
    EXPECT_EQ(runCommand({"renew", udpProfile_}, out, err), 1) << out << err;
    EXPECT_TRUE(out.starts_with("Renewed the certificate in " + udpProfile_ + "\n")) << out;
    EXPECT_EQ(out.find("Updated the desktop connection"), std::string::npos) << out;
    EXPECT_EQ(err,
              "The desktop connection \"gw1-udp\" could not be updated: it belongs to another account; import the "
              "profile again to keep it renewed.\n");
    EXPECT_EQ(vpnData(*networkManager_, "gw1-udp"), udpData_);
    EXPECT_EQ(TTempFolder::readFile(udpData_.at("cert")), certificateBefore);
    EXPECT_EQ(TTempFolder::readFile(udpData_.at("key")), keyBefore);
    for (const std::string& folder : pluginFolders()) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    expectTcpConnectionUnchanged();
}

// A key path that leads anywhere but to the key of the connection's certificate, in a file of
// its own, is never written: a connection's data must not decide where the user's new private
// key goes.
struct TForeignKeyPath {
    const char* name;
    // Makes what the connection's key path names; returns that path and the file behind it.
    std::pair<std::string, std::string> (*make)(const TTempFolder& files, const std::string& oldKey);
    const char* why;
};

const TForeignKeyPath foreignKeyPaths[] = {
    {"NotesOfTheUser",
     [](const TTempFolder& files, const std::string&) {
         const std::string notes = files.write("notes.txt", "Dentist on Tuesday.\nBuy a new router.\n", 0644);
         return std::pair{notes, notes};
     },
     "does not hold just the private key of its certificate"},
    {"LinkToAKey",
     [](const TTempFolder& files, const std::string& oldKey) {
         const std::string target = files.write("kept-key.pem", oldKey, 0600);
         std::filesystem::create_symlink(target, files.file("linked-key.pem"));
         return std::pair{files.file("linked-key.pem"), target};
     },
     "is reached through a symbolic link"},
    {"KeyInALinkedFolder",
     [](const TTempFolder& files, const std::string& oldKey) {
         std::filesystem::create_directory(files.file("real-keys"));
         const std::string target = files.write("real-keys/key.pem", oldKey, 0600);
         std::filesystem::create_directory_symlink(files.file("real-keys"), files.file("keys"));
         return std::pair{files.file("keys/key.pem"), target};
     },
     "is reached through a symbolic link"},
};

void PrintTo(const TForeignKeyPath& path, std::ostream* out) { *out << path.name; }

class DesktopConnectionForeignKey : public DesktopConnectionRenewal,
                                    public ::testing::WithParamInterface<TForeignKeyPath> {};

TEST_P(DesktopConnectionForeignKey, IsLeftByteForByteAndTheConnectionIsNamed) {
    const auto [keyPath, behind] = GetParam().make(files_, TTempFolder::readFile(udpData_.at("key")));
    ASSERT_NO_FATAL_FAILURE(setVpnItem("gw1-udp", "key", keyPath));
    const std::map<std::string, std::string> dataBefore = vpnData(*networkManager_, "gw1-udp");
    const std::string behindBefore = TTempFolder::readFile(behind);
    const mode_t modeBefore = modeOf(behind);
    ASSERT_NE(behindBefore, "");
    const std::string certificateBefore = TTempFolder::readFile(udpData_.at("cert"));

    std::string out;
    std::string err;
    EXPECT_EQ(runCommand({"renew", udpProfile_}, out, err), 1) << out << err;
    EXPECT_TRUE(out.starts_with("Renewed the certificate in " + udpProfile_ + "\n")) << out;
    EXPECT_EQ(out.find("Updated the desktop connection"), std::string::npos) << out;
    EXPECT_EQ(err, "The desktop connection \"gw1-udp\" could not be updated: its key file \"" + keyPath + "\" " +
                       GetParam().why + ".\n");
    EXPECT_EQ(TTempFolder::readFile(behind), behindBefore);
    EXPECT_EQ(modeOf(behind), modeBefore);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(behind))) << behind;
    // No file of the connection is written, its certificate file neither.
    EXPECT_EQ(TTempFolder::readFile(udpData_.at("cert")), certificateBefore);
    EXPECT_EQ(vpnData(*networkManager_, "gw1-udp"), dataBefore);
    expectTcpConnectionUnchanged();
}

INSTANTIATE_TEST_SUITE_P(KeyPaths, DesktopConnectionForeignKey, ::testing::ValuesIn(foreignKeyPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// A renewal whose desktop step fails leaves the connection behind the profile; the next run,
// even one with nothing to renew, brings it up to date, as the daily timer's run does.
struct TMissedUpdate {
    const char* name;
    // Whether the failed run wrote the certificate file before the key file failed.
    bool certificateWritten;
};

const TMissedUpdate missedUpdates[] = {
    // Another program holds the key file locked: the certificate is written, the key is not.
    {"KeyFileLocked", true},
    // Something that is no file stands where the key file was: nothing is written.
    {"KeyFileAFolder", false},
};

void PrintTo(const TMissedUpdate& update, std::ostream* out) { *out << update.name; }

class DesktopConnectionMissedUpdate : public DesktopConnectionRenewal,
                                      public ::testing::WithParamInterface<TMissedUpdate> {};

TEST_P(DesktopConnectionMissedUpdate, IsBroughtUpToDateByTheNextRunThatRenewsNothing) {
    const std::string keyPath = udpData_.at("key");
    const std::string certificateBefore = TTempFolder::readFile(udpData_.at("cert"));
    const std::string keyBefore = TTempFolder::readFile(keyPath);
    std::string out;
    std::string err;
    {
        std::optional<TLockedFile> locked;
        if (GetParam().certificateWritten) {
            locked.emplace(keyPath);
        } else {
            ASSERT_EQ(::unlink(keyPath.c_str()), 0);
            ASSERT_EQ(::mkdir(keyPath.c_str(), 0700), 0);
        }
        EXPECT_EQ(runCommand({"renew", udpProfile_}, out, err), 1) << out << err;
    }
    EXPECT_TRUE(out.starts_with("Renewed the certificate in " + udpProfile_ + "\n")) << out;
    EXPECT_EQ(profileCertificateDer(TTempFolder::readFile(udpProfile_)),
              firstCertificateDer(provider_->issuedCertificates().back()));
    EXPECT_TRUE(err.starts_with("The desktop connection \"gw1-udp\" could not be updated: ")) << err;
    EXPECT_EQ(err.find("gw1-tcp"), std::string::npos) << err;
    if (GetParam().certificateWritten) {
        EXPECT_EQ(firstCertificateDer(TTempFolder::readFile(udpData_.at("cert"))),
                  profileCertificateDer(TTempFolder::readFile(udpProfile_)));
        EXPECT_EQ(TTempFolder::readFile(keyPath), keyBefore);
    } else {
        EXPECT_EQ(TTempFolder::readFile(udpData_.at("cert")), certificateBefore);
        // The key file is back as the plugin left it.
        ASSERT_EQ(::rmdir(keyPath.c_str()), 0);
        overwrite(keyPath, keyBefore);
        ASSERT_EQ(::chmod(keyPath.c_str(), 0600), 0);
    }
    expectTcpConnectionUnchanged();

    const std::size_t issued = provider_->issuedCertificates().size();
    ASSERT_EQ(runCommand({"renew", udpProfile_, "--if-expiring-within", "14"}, out, err), 0) << out << err;
    EXPECT_EQ(provider_->issuedCertificates().size(), issued);
    EXPECT_NE(out.find("\nNot renewed: the certificate lasts more than 14 days.\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\nUpdated the desktop connection \"gw1-udp\"\n")) << out;
    EXPECT_EQ(err, "");
    ASSERT_NO_FATAL_FAILURE(expectNewPairIn(udpData_.at("cert"), keyPath));
    EXPECT_EQ(vpnData(*networkManager_, "gw1-udp"), udpData_);
    expectTcpConnectionUnchanged();

    ASSERT_EQ(runCommand({"show", udpProfile_}, out, err), 0) << err;
    EXPECT_NE(out.find("\nDesktop connection: \"gw1-udp\", current, certificate valid until "), std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Failures, DesktopConnectionMissedUpdate, ::testing::ValuesIn(missedUpdates),
                         [](const auto& info) { return std::string(info.param.name); });

// A NetworkManager that hangs holds the desktop step no longer than its deadline, and is no
// reason to read the connections as none: the state is unknown, which fails the run. Once it
// answers again, the next run mends the connection the renewal left behind.
TEST_F(DesktopConnectionRenewal, AHangingNetworkManagerEndsTheStepAtItsDeadlineAsUnknownAndTheNextRunMends) {
    const std::string certificateBefore = TTempFolder::readFile(udpData_.at("cert"));
    const std::string keyBefore = TTempFolder::readFile(udpData_.at("key"));
    std::string out;
    std::string err;
    int status = -1;
    std::chrono::steady_clock::duration took{};
    {
        const TNetworkManagerSandbox::TStopped stopped = networkManager_->stopDaemon();
        const auto start = std::chrono::steady_clock::now();
        status = runCommand({"renew", udpProfile_}, out, err);
        took = std::chrono::steady_clock::now() - start;
    }
    EXPECT_EQ(status, 1) << out << err;
    // The step's deadline is 30 s; the bound only shows that the wait ends.
    EXPECT_LT(took, 45s) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
    EXPECT_TRUE(out.starts_with("Renewed the certificate in " + udpProfile_ + "\n")) << out;
    EXPECT_TRUE(err.starts_with("Desktop connections: unknown, ")) << err;
    // Nothing was known, so nothing was written.
    EXPECT_EQ(TTempFolder::readFile(udpData_.at("cert")), certificateBefore);
    EXPECT_EQ(TTempFolder::readFile(udpData_.at("key")), keyBefore);

    ASSERT_EQ(runCommand({"renew", udpProfile_, "--if-expiring-within", "14"}, out, err), 0) << out << err;
    EXPECT_TRUE(out.ends_with("\nUpdated the desktop connection \"gw1-udp\"\n")) << out;
    ASSERT_NO_FATAL_FAILURE(expectNewPairIn(udpData_.at("cert"), udpData_.at("key")));
    ASSERT_EQ(runCommand({"show", udpProfile_}, out, err), 0) << err;
    EXPECT_NE(out.find("\nDesktop connection: \"gw1-udp\", current, certificate valid until "), std::string::npos)
        << out;
    expectTcpConnectionUnchanged();
}

// Root's connection for every user of the machine, made from the profile: its certificate
// file, root's and readable by all, holds the user's certificate; its key file is root's
// alone. When another user renews, the connection is neither written nor pointed at that
// user's new key (which would lend the key to every user), although this NetworkManager grants
// every change: the program's own rule is all that keeps it. The built program runs as a
// second account, made for the test.
TEST_F(DesktopConnectionRenewal, ARootConnectionForEveryUserIsNamedAndLeftAloneWhenAnotherUserRenews) {
    const std::string program = VELMOR_BINARY_DIR "/src/app/velmor-vpn-to-openvpn";
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program << " is not built";
    const TTestAccount account;

    const std::filesystem::path certificatePath = udpData_.at("cert");
    const std::filesystem::path importHome = networkManager_->home();
    for (std::filesystem::path folder = certificatePath.parent_path();; folder = folder.parent_path()) {
        ASSERT_NE(folder, folder.root_path()) << certificatePath << " is not under " << importHome;
        ASSERT_EQ(::chmod(folder.c_str(), 0711), 0) << folder;
        if (folder == importHome) break;
    }
    ASSERT_EQ(::chmod(certificatePath.c_str(), 0644), 0);
    const std::string certificateBefore = TTempFolder::readFile(udpData_.at("cert"));
    const std::string keyBefore = TTempFolder::readFile(udpData_.at("key"));

    TTempFolder home("velmor-home");
    const std::string profile = home.write("gw1-udp.ovpn", TTempFolder::readFile(udpProfile_), 0600);
    account.take(home.path());
    const std::vector<std::string> environment{"HOME=" + home.path(),
                                               "XDG_STATE_HOME=" + home.file("state"),
                                               "XDG_DATA_HOME=" + home.file("data"),
                                               "XDG_CONFIG_HOME=" + home.file("config"),
                                               "XDG_CACHE_HOME=" + home.file("cache"),
                                               "DBUS_SYSTEM_BUS_ADDRESS=" + networkManager_->busAddress(),
                                               "PATH=/usr/bin:/bin",
                                               "LC_ALL=C"};
    // Runs that are not due fetch nothing, so the program needs no provider.
    const auto renewNotDue = [&] {
        return account.run({program, "renew", profile, "--if-expiring-within", "14"}, environment);
    };

    // The connection holds the profile's certificate: nothing to do.
    const TProgramRun first = renewNotDue();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.err, "");

    // The profile is renewed elsewhere (the window, another computer): the connection now
    // holds the certificate before.
    ASSERT_NO_THROW(generateDesktopProfile(*provider_, "UDP", files_.file("renewed.ovpn")));
    overwrite(profile, files_.read("renewed.ovpn"));
    const TProgramRun second = renewNotDue();
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(second.err,
              "The desktop connection \"gw1-udp\" could not be updated: it belongs to another account; import the "
              "profile again to keep it renewed.\n");
    EXPECT_EQ(second.out.find("Updated"), std::string::npos) << second.out;
    EXPECT_EQ(vpnData(*networkManager_, "gw1-udp"), udpData_);
    EXPECT_EQ(TTempFolder::readFile(udpData_.at("cert")), certificateBefore);
    EXPECT_EQ(TTempFolder::readFile(udpData_.at("key")), keyBefore);
    for (const std::string& folder : pluginFoldersOf(home.path(), home.file("data"))) {
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    }
    expectTcpConnectionUnchanged();

    const TProgramRun shown = account.run({program, "show", profile}, environment);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("\nDesktop connection: \"gw1-udp\", behind, holds a certificate valid until "),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("; not renewed: it belongs to another account"), std::string::npos) << shown.out;
}

}  // namespace
