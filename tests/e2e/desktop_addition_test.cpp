// From a profile to a desktop connection without the desktop's import dialog: add-to-desktop
// against a real NetworkManager with its OpenVPN plugin, and OpenVPN servers for both
// protocols, everything in namespaces of the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "profile/pem_certificate.h"
#include "support/command_line_run.h"
#include "support/desktop_profiles.h"
#include "support/fake_provider.h"
#include "support/network_manager_sandbox.h"
#include "support/openvpn_server.h"
#include "support/system_bus_address.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"

namespace {

using namespace std::chrono_literals;

// Used in the service document, in the profile file names, in the expected connection names, and
// by the NetworkManager sandbox.
constexpr const char* gatewayHost = "gw1.velmor.test";

// Keeps only the permission bits (07777). A failed stat gives 0, so a missing file never passes a
// check for 0600 or 0700.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Each test gets its own fake provider, two profiles for one gateway, an OpenVPN server per
// protocol and a NetworkManager sandbox. The test is skipped where the sandbox cannot run.
class DesktopAddition : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = TNetworkManagerSandbox::unavailableReason()) {
            GTEST_SKIP() << "NetworkManager cannot run here: " << *why;
        }
        // freshClientKeys gives every issued certificate a key of its own, so the two connections'
        // key files differ.
        provider_ =
            std::make_unique<TFakeProvider>(TFakeProviderOptions{.clientCa = &clientCa_, .freshClientKeys = true});
        TFakeServiceDocument document;
        document.gatewayHosts = {gatewayHost};
        provider_->setServiceDocument(document);
        // The same file name in two folders: the desktop's import named both connections, and
        // their files, after it.
        ASSERT_EQ(::mkdir(files_.file("udp").c_str(), 0700), 0);
        // ASSERT_EQ ends SetUp at once if either folder cannot be made, before any profile is
        // written.
        ASSERT_EQ(::mkdir(files_.file("tcp").c_str(), 0700), 0);
        generateDesktopProfile(*provider_, "UDP", udpProfile_);
        generateDesktopProfile(*provider_, "TCP", tcpProfile_);

        // The TCP server reuses the UDP settings but changes the protocol, joins the network of
        // the UDP server's process, and takes a subnet value of its own.
        TOpenVpnServerSettings settings = gatewayServerSettings(*provider_, clientCa_, "udp");
        udpServer_ = std::make_unique<TOpenVpnServer>(settings);
        settings.proto = "tcp";
        settings.networkOf = udpServer_->pid();
        settings.subnet = "10.89.0.8";
        tcpServer_ = std::make_unique<TOpenVpnServer>(settings);
        // The sandbox is given the UDP server's process id, as the TCP server is through
        // networkOf, and the gateway host name.
        networkManager_ = std::make_unique<TNetworkManagerSandbox>(udpServer_->pid(), gatewayHost);
        bus_ = std::make_unique<TSystemBusAddress>(networkManager_->busAddress());
        // The plugin writes the connections' files under the user's home and data folders.
        ::setenv("HOME", networkManager_->home().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (networkManager_->home() + "/.local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (networkManager_->home() + "/.local/state").c_str(), 1);
    }

    // All three variables are unset, and only HOME is put back, from the value captured when the
    // fixture was built. XDG_DATA_HOME and XDG_STATE_HOME stay unset even if they were set before
    // the test.
    void TearDown() override {
        for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) ::unsetenv(variable);
        if (home_) ::setenv("HOME", home_->c_str(), 1);
    }

    // Runs the command line in this process against the fake provider's settings and returns its
    // status, standard output and standard error.
    TCommandRun run(const std::vector<std::string>& arguments) const {
        return runInProcess(provider_->settings(), arguments);
    }

    // nmcli's terse output has one "TYPE:NAME" line per connection. For example,
    // "vpn:gw1.velmor.test (UDP)" yields "gw1.velmor.test (UDP)". The names are sorted, so
    // comparisons do not depend on the order nmcli lists them.
    std::vector<std::string> vpnConnectionNames() const {
        const auto [status, output] =
            networkManager_->nmcli({"--terse", "--fields", "TYPE,NAME", "connection", "show"});
        EXPECT_EQ(status, 0) << output;
        std::vector<std::string> names;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("vpn:")) names.push_back(line.substr(4));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The connection comes up through NetworkManager and its server is shown the certificate
    // `certificatePem`.
    void expectConnects(const std::string& name, TOpenVpnServer& server, const std::string& certificatePem) const {
        // Each connection is brought up and then taken down again. A failure in either step ends
        // the helper with the logs of nmcli, NetworkManager and the server.
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"--wait", "60", "connection", "up", name}, {"--wait", "30", "connection", "down", name}}) {
            const auto [status, output] = networkManager_->nmcli(command);
            ASSERT_EQ(status, 0) << command[2] << " " << name << "\n"
                                 << output << "\nNetworkManager:\n"
                                 << networkManager_->log() << "\nserver:\n"
                                 << server.log();
            if (command[2] == "up") {
                // The serial is matched with its trailing newline, so a serial such as 12 cannot
                // match a logged 123.
                const std::string serial = decimalSerial(certificatePem);
                EXPECT_TRUE(server.waitForLog("client-serial=" + serial + "\n", 20s)) << name << "\n" << server.log();
            }
        }
    }

    // A VPN connection starts on top of a connection that holds the default route: a tap
    // device of NetworkManager's own serves, as the namespace has no other device.
    void bringUpBase() const {
        // The first command adds the tap connection "base" with a manual address and gateway; the
        // second brings it up.
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"connection", "add", "type", "tun", "ifname", "base0", "con-name", "base", "mode", "tap",
                  "ipv4.method", "manual", "ipv4.addresses", "10.99.0.1/24", "ipv4.gateway", "10.99.0.254",
                  "ipv6.method", "disabled"},
                 {"--wait", "30", "connection", "up", "base"}}) {
            const auto [status, output] = networkManager_->nmcli(command);
            ASSERT_EQ(status, 0) << output << networkManager_->log();
        }
    }

    // HOME is read here, when the fixture is built and before SetUp points it at the sandbox's
    // home, so TearDown can restore it.
    std::optional<std::string> home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    TTestCa clientCa_{"Velmor Test Client CA"};
    std::unique_ptr<TFakeProvider> provider_;
    TTempFolder files_;
    // Both profiles have the same file name, one in udp/ and one in tcp/. These members come after
    // files_, so the folder exists when they are initialised.
    std::string udpProfile_ = files_.file("udp/gw1.velmor.test.ovpn");
    std::string tcpProfile_ = files_.file("tcp/gw1.velmor.test.ovpn");
    std::unique_ptr<TOpenVpnServer> udpServer_;
    std::unique_ptr<TOpenVpnServer> tcpServer_;
    std::unique_ptr<TNetworkManagerSandbox> networkManager_;
    std::unique_ptr<TSystemBusAddress> bus_;
};

TEST_F(DesktopAddition, TheTwoProtocolsOfAGatewayBecomeTwoPrivateConnectionsThatConnectAndRenew) {
    // add-to-desktop names the connection "<gateway> (<protocol>)", as the expected output shows.
    const TCommandRun udp = run({"add-to-desktop", udpProfile_});
    ASSERT_EQ(udp.status, 0) << udp.err << networkManager_->log();
    EXPECT_EQ(udp.out, "Added the desktop connection \"gw1.velmor.test (UDP)\"\n");
    const TCommandRun tcp = run({"add-to-desktop", tcpProfile_});
    ASSERT_EQ(tcp.status, 0) << tcp.err;
    EXPECT_EQ(tcp.out, "Added the desktop connection \"gw1.velmor.test (TCP)\"\n");

    const std::map<std::string, std::string> udpData = vpnData(*networkManager_, "gw1.velmor.test (UDP)");
    const std::map<std::string, std::string> tcpData = vpnData(*networkManager_, "gw1.velmor.test (TCP)");
    // count() makes a missing proto-tcp compare "" with "yes" instead of throwing.
    EXPECT_EQ(tcpData.count("proto-tcp") ? tcpData.at("proto-tcp") : "", "yes");
    for (const char* item : {"ca", "cert", "key"}) {
        ASSERT_TRUE(udpData.contains(item) && tcpData.contains(item)) << item;
        // Each of ca, cert and key must be a separate path per connection and readable by the user
        // alone.
        EXPECT_NE(udpData.at(item), tcpData.at(item)) << item << ": each connection has files of its own";
        for (const std::string& path : {udpData.at(item), tcpData.at(item)}) {
            EXPECT_EQ(modeOf(path), 0600u) << path;
        }
    }
    // One folder, the plugin's own, only the user's to list: the two connections' files, each
    // once, and nothing else.
    const std::filesystem::path folder = std::filesystem::path(udpData.at("key")).parent_path();
    EXPECT_EQ(std::filesystem::path(tcpData.at("key")).parent_path(), folder);
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
    // Six entries: ca, cert and key for each of the two connections.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 6)
        << folder;
    // The certificate file and the profile hold the same certificate, compared as DER.
    EXPECT_EQ(firstCertificateDer(TTempFolder::readFile(udpData.at("cert"))),
              profileCertificateDer(TTempFolder::readFile(udpProfile_)));
    EXPECT_EQ(firstCertificateDer(TTempFolder::readFile(tcpData.at("cert"))),
              profileCertificateDer(TTempFolder::readFile(tcpProfile_)));
    for (const char* name : {"gw1.velmor.test (UDP)", "gw1.velmor.test (TCP)"}) {
        // Root runs the test, so "user:root" means each connection is private to the user who
        // added it.
        EXPECT_EQ(connectionField(*networkManager_, name, "connection.permissions"), "user:root") << name;
    }

    // Added again: updated in place, under the name it has.
    const TCommandRun again = run({"add-to-desktop", udpProfile_});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Updated the desktop connection \"gw1.velmor.test (UDP)\"\n");
    // Adding the UDP profile again adds no third connection. Sorting puts "(TCP)" before "(UDP)".
    EXPECT_EQ(vpnConnectionNames(), (std::vector<std::string>{"gw1.velmor.test (TCP)", "gw1.velmor.test (UDP)"}));

    ASSERT_NO_FATAL_FAILURE(bringUpBase());
    ASSERT_NO_FATAL_FAILURE(
        expectConnects("gw1.velmor.test (UDP)", *udpServer_, TTempFolder::readFile(udpData.at("cert"))));
    ASSERT_NO_FATAL_FAILURE(
        expectConnects("gw1.velmor.test (TCP)", *tcpServer_, TTempFolder::readFile(tcpData.at("cert"))));

    // A renewal of each profile reaches its connection, and only that one.
    for (const std::string& profile : {udpProfile_, tcpProfile_}) {
        // The loop renews UDP and then TCP, so back() after each run is the certificate that run
        // issued.
        const TCommandRun renewed = run({"renew", profile});
        ASSERT_EQ(renewed.status, 0) << renewed.out << renewed.err;
        // Both branches are lvalues of the same type, so the reference binds to a member map and
        // not to a copy.
        const std::map<std::string, std::string>& data = profile == udpProfile_ ? udpData : tcpData;
        EXPECT_EQ(firstCertificateDer(TTempFolder::readFile(data.at("cert"))),
                  firstCertificateDer(provider_->issuedCertificates().back()))
            << profile;
        EXPECT_EQ(modeOf(data.at("key")), 0600u);
    }
    // Only TCP is reconnected, because its renewal came last and issued the final certificate.
    ASSERT_NO_FATAL_FAILURE(expectConnects("gw1.velmor.test (TCP)", *tcpServer_, provider_->issuedCertificates().back()));
}

TEST_F(DesktopAddition, AGivenNameIsTakenAndAMissingNetworkManagerIsAFailureWithItsReason) {
    const TCommandRun named = run({"add-to-desktop", udpProfile_, "--name", "Velmor at work"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "Added the desktop connection \"Velmor at work\"\n");
    EXPECT_EQ(connectionField(*networkManager_, "Velmor at work", "connection.permissions"), "user:root");

    // A profile that names a file of the user's instead of holding its CA: the copies made for the
    // connection are the user's alone, while the named file keeps the mode the user gave it.
    std::string text = TTempFolder::readFile(udpProfile_);
    // For "<ca>X</ca>" at offset 0, caStart is 0 and caEnd is 10. The page then gets substr(4,
    // 10-5-0-4 = 1), which is "X".
    const std::size_t caStart = text.find("<ca>");
    const std::size_t caEnd = text.find("</ca>") + 5;
    ASSERT_TRUE(caStart != std::string::npos && caEnd > caStart) << text;
    const std::string page = files_.write("index.html", text.substr(caStart + 4, caEnd - 5 - caStart - 4), 0644);
    // The inline block becomes a single "ca <path>" directive that points at the file written with
    // mode 0644.
    text.replace(caStart, caEnd - caStart, "ca " + page);
    const std::string referring = files_.write("referring.ovpn", text, 0600);
    const TCommandRun referred = run({"add-to-desktop", referring, "--name", "Velmor named CA"});
    ASSERT_EQ(referred.status, 0) << referred.err;
    const std::map<std::string, std::string> data = vpnData(*networkManager_, "Velmor named CA");
    ASSERT_TRUE(data.contains("ca") && data.contains("cert") && data.contains("key"));
    // The connection uses the named file itself and not a copy of it.
    EXPECT_EQ(data.at("ca"), page);
    EXPECT_EQ(modeOf(page), 0644u) << "a file the profile names keeps its mode";
    EXPECT_EQ(modeOf(data.at("cert")), 0600u);
    EXPECT_EQ(modeOf(data.at("key")), 0600u);

    // A bus path inside an empty temporary folder, where nothing listens. The real address is
    // restored right after the run, so the nmcli calls that follow still reach the sandbox.
    const TTempFolder nowhere("velmor-no-bus");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere.file("bus")).c_str(), 1);
    const TCommandRun absent = run({"add-to-desktop", tcpProfile_});
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", networkManager_->busAddress().c_str(), 1);
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(absent.err.starts_with("No desktop connection was added: the system bus cannot be reached.\n"))
        << absent.err;
    EXPECT_EQ(absent.out, "");

    // A name NetworkManager cannot store is refused in words, and nothing of the run stays.
    const std::vector<std::string> before = vpnConnectionNames();
    // A name of 3000 characters. The list of VPN names taken before the run must be unchanged
    // after the refusal.
    const TCommandRun tooLong = run({"add-to-desktop", tcpProfile_, "--name", std::string(3000, 'n')});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_NE(tooLong.err.find("name is too long"), std::string::npos) << tooLong.err;
    EXPECT_EQ(vpnConnectionNames(), before);
}

}  // namespace
