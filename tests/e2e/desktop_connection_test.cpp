// The desktop's road: a profile imported into a real NetworkManager with its OpenVPN plugin, as
// GNOME Settings or nmcli import it, is renewed by the command line, and the desktop connection
// then connects with the new certificate. Everything runs in namespaces of the test's own.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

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
    const std::unique_ptr<X509, TRelease<X509_free>> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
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

// Points the program's libnm at the sandbox's bus for one test.
class TSystemBusAddress {
public:
    explicit TSystemBusAddress(const std::string& address) { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }
    ~TSystemBusAddress() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
    TSystemBusAddress(const TSystemBusAddress&) = delete;
    TSystemBusAddress& operator=(const TSystemBusAddress&) = delete;
};

class DesktopConnectionRenewal : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = TNetworkManagerSandbox::unavailableReason()) {
            GTEST_SKIP() << "NetworkManager cannot run here: " << *why;
        }
        // Every certificate with a key of its own, so a renewed key file differs from the old one.
        provider_ = std::make_unique<TFakeProvider>(TFakeProviderOptions{.clientCa = &clientCa_, .freshClientKeys = true});
        provider_->setServiceDocument(announcedServiceDocument());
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

    TTestCa clientCa_{"Velmor Test Client CA"};
    std::unique_ptr<TFakeProvider> provider_;
    TTempFolder files_;
};

TEST_F(DesktopConnectionRenewal, RenewRewritesTheImportedConnectionsFilesAndItConnectsWithTheNewCertificate) {
    const std::string udpProfile = files_.file("gw1-udp.ovpn");
    const std::string tcpProfile = files_.file("gw1-tcp.ovpn");
    ASSERT_NO_FATAL_FAILURE(generateProfile(*provider_, "UDP", udpProfile));
    ASSERT_NO_FATAL_FAILURE(generateProfile(*provider_, "TCP", tcpProfile));

    TOpenVpnServerSettings serverSettings{.proto = "udp",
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
    serverSettings.identity = provider_->providerCa().issueServer(serverRequest);
    TOpenVpnServer server(serverSettings);
    const TNetworkManagerSandbox networkManager(server.pid(), gatewayHost);

    for (const std::string& profile : {udpProfile, tcpProfile}) {
        const auto [status, output] = networkManager.nmcli({"connection", "import", "type", "openvpn", "file", profile});
        ASSERT_EQ(status, 0) << profile << "\n" << output << networkManager.log();
    }
    const std::map<std::string, std::string> udpData = vpnData(networkManager, "gw1-udp");
    const std::map<std::string, std::string> tcpDataBefore = vpnData(networkManager, "gw1-tcp");
    ASSERT_TRUE(udpData.contains("cert") && udpData.contains("key")) << "vpn.data of gw1-udp lacks cert or key";
    ASSERT_TRUE(tcpDataBefore.contains("cert") && tcpDataBefore.contains("key"));
    const std::string udpKeyBefore = TTempFolder::readFile(udpData.at("key"));
    const std::string tcpCertificateBefore = TTempFolder::readFile(tcpDataBefore.at("cert"));
    const std::string tcpKeyBefore = TTempFolder::readFile(tcpDataBefore.at("key"));
    ASSERT_NE(tcpCertificateBefore, "");

    const TSystemBusAddress bus(networkManager.busAddress());
    std::string out;
    std::string err;
    ASSERT_EQ(runCommand({"renew", udpProfile}, out, err), 0) << out << err;
    EXPECT_NE(out.find("\nUpdated the desktop connection \"gw1-udp\"\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("gw1-tcp"), std::string::npos) << out;

    // The connection's files, wherever the plugin put them, hold the certificate and key the
    // provider issued last, readable by the user alone.
    const std::string issued = provider_->issuedCertificates().back();
    const std::string certificateFile = TTempFolder::readFile(udpData.at("cert"));
    const std::string keyFile = TTempFolder::readFile(udpData.at("key"));
    EXPECT_EQ(firstCertificateDer(certificateFile), firstCertificateDer(issued));
    EXPECT_EQ(firstCertificateDer(certificateFile), profileCertificateDer(TTempFolder::readFile(udpProfile)));
    EXPECT_NE(keyFile, udpKeyBefore);
    EXPECT_NE(issued.find(keyFile.substr(0, keyFile.find_last_not_of('\n') + 1)), std::string::npos) << keyFile;
    EXPECT_EQ(modeOf(udpData.at("cert")), 0600u);
    EXPECT_EQ(modeOf(udpData.at("key")), 0600u);
    EXPECT_EQ(vpnData(networkManager, "gw1-udp"), udpData);

    // The connection made from the other profile stays as it was.
    EXPECT_EQ(vpnData(networkManager, "gw1-tcp"), tcpDataBefore);
    EXPECT_EQ(TTempFolder::readFile(tcpDataBefore.at("cert")), tcpCertificateBefore);
    EXPECT_EQ(TTempFolder::readFile(tcpDataBefore.at("key")), tcpKeyBefore);

    ASSERT_EQ(runCommand({"show", udpProfile}, out, err), 0) << err;
    EXPECT_NE(out.find("\nDesktop connection: \"gw1-udp\", certificate valid until "), std::string::npos) << out;

    // A VPN connection starts on top of a connection that holds the default route: a tap
    // device of NetworkManager's own serves, as the namespace has no other device.
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"connection", "add", "type", "tun", "ifname", "base0", "con-name", "base", "mode", "tap", "ipv4.method",
              "manual", "ipv4.addresses", "10.99.0.1/24", "ipv4.gateway", "10.99.0.254", "ipv6.method", "disabled"},
             {"--wait", "30", "connection", "up", "base"},
             {"--wait", "60", "connection", "up", "gw1-udp"}}) {
        const auto [status, output] = networkManager.nmcli(command);
        ASSERT_EQ(status, 0) << command.back() << "\n"
                             << output << "\nNetworkManager:\n"
                             << networkManager.log() << "\nserver:\n"
                             << server.log();
    }
    EXPECT_TRUE(server.waitForLog("client-serial=" + decimalSerial(issued) + "\n", 20s)) << server.log();
    EXPECT_TRUE(server.waitForLog("Peer Connection Initiated", 20s)) << server.log();
}

}  // namespace
