// The desktop's road: a profile imported into a real NetworkManager with its OpenVPN plugin, as
// GNOME Settings or nmcli import it, is renewed by the command line, and the desktop connection
// then connects with the new certificate. Everything runs in namespaces of the test's own.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "desktop/certificate_identity.h"
#include "profile/profile_builder.h"
#include "profile/profile_file.h"
#include "provider/provider_steps.h"
#include "support/system_bus_address.h"
#include "support/fake_provider.h"
#include "support/network_manager_sandbox.h"
#include "support/openvpn_server.h"
#include "support/recording_view.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* gatewayHost = "gw1.velmor.test";
constexpr const char* gatewayLabel = "gw1";  // the server's common name, which profiles verify

template <auto release>
struct TRelease {
    template <typename T>
    void operator()(T* object) const {
        release(object);
    }
};

TFakeServiceDocument announcedServiceDocument() {
    TFakeServiceDocument document;
    document.gatewayHosts = {gatewayHost};
    return document;  // the default settings: AES-256-GCM, SHA256, TLS 1.2 and up
}

void chooseListEntry(TProviderState& state, TRecordingView& view, TChoiceList list, const std::string& entry) {
    const auto& entries = view.lists[list];
    const auto found = std::find(entries.begin(), entries.end(), entry);
    ASSERT_NE(found, entries.end()) << entry;
    view.selected[list] = static_cast<int>(found - entries.begin());
    choiceListChanged(state, view, list);
}

// The four provider steps, the protocol chosen, and the profile downloaded to `path`.
void generateProfile(const TFakeProvider& provider, const std::string& proto, const std::string& path) {
    TProviderState state;
    TRecordingView view;
    const TProviderSettings settings = provider.settings();
    GetProviderData(state, view, settings);
    GetCACertData(state, view, settings);
    GetCapData(state, view, settings);
    GetCertData(state, view, settings);
    btnGenerateClick(state, view);
    ASSERT_NO_FATAL_FAILURE(chooseListEntry(state, view, TChoiceList::cmbProto, proto));
    writeProfileFile(path, view.editorText(TEditor::profileMemo), view.editorFileForm(TEditor::profileMemo));
}

// The serial number of the first certificate in `pem`, in decimal as OpenVPN's scripts see it.
std::string decimalSerial(const std::string& pem) {
    const std::unique_ptr<BIO, TRelease<BIO_free>> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const std::unique_ptr<X509, TRelease<X509_free>> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) return "no certificate";
    const std::unique_ptr<BIGNUM, TRelease<BN_free>> number(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr));
    char* text = BN_bn2dec(number.get());
    std::string serial = text;
    OPENSSL_free(text);
    return serial;
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// "key = value" pairs of nmcli's "vpn.data" line.
std::map<std::string, std::string> vpnData(const TNetworkManagerSandbox& networkManager, const std::string& name) {
    const auto [status, output] = networkManager.nmcli({"--terse", "--fields", "vpn.data", "connection", "show", name});
    EXPECT_EQ(status, 0) << output;
    std::map<std::string, std::string> data;
    std::string items = output.substr(output.find(':') + 1);
    std::istringstream entries(items);
    for (std::string entry; std::getline(entries, entry, ',');) {
        const auto equals = entry.find(" = ");
        if (equals == std::string::npos) continue;
        const auto start = entry.find_first_not_of(' ');
        std::string value = entry.substr(equals + 3);
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
        data[entry.substr(start, equals - start)] = value;
    }
    return data;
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
        ASSERT_NO_FATAL_FAILURE(generateProfile(*provider_, "UDP", udpProfile_));
        ASSERT_NO_FATAL_FAILURE(generateProfile(*provider_, "TCP", tcpProfile_));

        TOpenVpnServerSettings settings{.proto = "udp",
                                        .cipher = "AES-256-GCM",
                                        .auth = "SHA256",
                                        .tlsCipher = "TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384",
                                        .tlsVersionMin = "1.2",
                                        .keepalive = "10 30",
                                        .clientCaPem = clientCa_.certificatePem(),
                                        .identity = {},
                                        .logClientSerials = true};
        TServerCertificateRequest serverRequest;
        serverRequest.commonName = gatewayLabel;
        serverRequest.dnsNames = {gatewayHost};
        settings.identity = provider_->providerCa().issueServer(serverRequest);
        server_ = std::make_unique<TOpenVpnServer>(settings);
        networkManager_ = std::make_unique<TNetworkManagerSandbox>(server_->pid(), gatewayHost);
        bus_ = std::make_unique<TSystemBusAddress>(networkManager_->busAddress());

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
        std::ostringstream outStream;
        std::ostringstream errStream;
        std::vector<std::string> line{"velmor-vpn-to-openvpn"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        const int status = runCommandLine(line, TConsoleContext{provider_->settings(), outStream, errStream});
        out = outStream.str();
        err = errStream.str();
        return status;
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

    TTestCa clientCa_{"Velmor Test Client CA"};
    std::unique_ptr<TFakeProvider> provider_;
    TTempFolder files_;
    std::string udpProfile_ = files_.file("gw1-udp.ovpn");
    std::string tcpProfile_ = files_.file("gw1-tcp.ovpn");
    std::unique_ptr<TOpenVpnServer> server_;
    std::unique_ptr<TNetworkManagerSandbox> networkManager_;
    std::unique_ptr<TSystemBusAddress> bus_;
    std::map<std::string, std::string> udpData_;
    std::map<std::string, std::string> tcpData_;
    std::string tcpCertificate_;
    std::string tcpKey_;
};

TEST_F(DesktopConnectionRenewal, RenewRewritesTheImportedConnectionsFilesAndItConnectsWithTheNewCertificate) {
    const std::string udpKeyBefore = TTempFolder::readFile(udpData_.at("key"));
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
    EXPECT_NE(out.find("\nDesktop connection: \"gw1-udp\", certificate valid until "), std::string::npos) << out;

    expectUdpConnectionConnectsWithTheNewCertificate();
}

// An administrator imported the profile: its files belong to someone else. They stay as they
// are; the connection is pointed at new files of the user's own, through NetworkManager.
TEST_F(DesktopConnectionRenewal, RenewPointsAConnectionWhoseFilesAreAnotherUsersAtNewFiles) {
    for (const char* item : {"cert", "key"}) {
        ASSERT_EQ(::chown(udpData_.at(item).c_str(), 65534, 65534), 0) << udpData_.at(item);
    }
    const std::string certificateBefore = TTempFolder::readFile(udpData_.at("cert"));
    const std::string keyBefore = TTempFolder::readFile(udpData_.at("key"));
    const std::string dataHome = files_.file("data");
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);

    std::string out;
    std::string err;
    const int status = runCommand({"renew", udpProfile_}, out, err);
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(status, 0) << out << err;
    EXPECT_NE(out.find("\nUpdated the desktop connection \"gw1-udp\"\n"), std::string::npos) << out;

    std::map<std::string, std::string> changed = vpnData(*networkManager_, "gw1-udp");
    const std::string folder = dataHome + "/networkmanagement/certificates/nm-openvpn/";
    EXPECT_TRUE(changed["cert"].starts_with(folder)) << changed["cert"];
    EXPECT_TRUE(changed["key"].starts_with(folder)) << changed["key"];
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

// A connection that cannot be updated does not undo the profile's renewal: it is named, and
// the command ends with status 1 after the profile was saved.
TEST_F(DesktopConnectionRenewal, AConnectionThatCannotBeUpdatedIsNamedAndTheProfileStaysRenewed) {
    // Something that is no file stands where the key file was.
    ASSERT_EQ(::unlink(udpData_.at("key").c_str()), 0);
    ASSERT_EQ(::mkdir(udpData_.at("key").c_str(), 0700), 0);

    std::string out;
    std::string err;
    EXPECT_EQ(runCommand({"renew", udpProfile_}, out, err), 1) << out << err;
    EXPECT_TRUE(out.starts_with("Renewed the certificate in " + udpProfile_ + "\n")) << out;
    EXPECT_EQ(profileCertificateDer(TTempFolder::readFile(udpProfile_)),
              firstCertificateDer(provider_->issuedCertificates().back()));
    EXPECT_TRUE(err.starts_with("The desktop connection \"gw1-udp\" could not be updated: ")) << err;
    EXPECT_EQ(err.find("gw1-tcp"), std::string::npos) << err;
    // The certificate file, written before the key, holds the profile's certificate: the next
    // renewal finds the connection again.
    EXPECT_EQ(firstCertificateDer(TTempFolder::readFile(udpData_.at("cert"))),
              profileCertificateDer(TTempFolder::readFile(udpProfile_)));
    expectTcpConnectionUnchanged();
}

}  // namespace
