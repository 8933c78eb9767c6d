// Profiles made by the program's own operations, handed unchanged to Debian's OpenVPN 2.6
// client, against a local OpenVPN server that uses the settings the provider announces.

#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "profile/dns_hook_check.h"
#include "profile/profile_builder.h"
#include "profile/profile_file.h"
#include "provider/provider_steps.h"
#include "renew/renewal.h"
#include "support/command_line_run.h"
#include "support/desktop_profiles.h"
#include "support/fake_provider.h"
#include "support/openvpn_client.h"
#include "support/openvpn_server.h"
#include "support/recording_view.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"

namespace {

using namespace std::chrono_literals;

// What the fake provider's service document announces, and so what the server runs with.
struct TAnnouncedSettings {
    const char* dev = "tun";
    const char* cipher = "AES-256-GCM";
    const char* auth = "SHA256";
    const char* tlsCipher = "TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384";
    const char* tlsVersionMin = "1.2";
    const char* keepalive = "10 30";
};
constexpr TAnnouncedSettings announced{};
constexpr const char* gatewayHost = "gw1.velmor.test";
// The gateway's host label: the profile verifies the server's common name against it.
constexpr const char* gatewayLabel = "gw1";
constexpr auto connectLimit = 20s;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> interfaceNames() {
    std::vector<std::string> names;
    if (struct if_nameindex* list = ::if_nameindex()) {
        for (const struct if_nameindex* entry = list; entry->if_index != 0; ++entry) names.emplace_back(entry->if_name);
        ::if_freenameindex(list);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every line in which OpenVPN reports a failed certificate check ("VERIFY ERROR",
// "VERIFY EKU ERROR", "VERIFY X509NAME ERROR" ...).
std::string verifyErrors(const std::string& log) {
    std::istringstream lines(log);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        const auto verify = line.find("VERIFY");
        if (verify != std::string::npos && line.find("ERROR", verify) != std::string::npos) found += line + "\n";
    }
    return found;
}

// The first PEM certificate in `text`, boundaries included.
std::string firstCertificate(const std::string& text) {
    const std::string end = "-----END CERTIFICATE-----";
    const auto begin = text.find("-----BEGIN CERTIFICATE-----");
    const auto stop = text.find(end, begin);
    return begin == std::string::npos || stop == std::string::npos ? std::string{}
                                                                   : text.substr(begin, stop + end.size() - begin);
}

std::string certificateBlock(const std::string& profile) {
    const auto begin = profile.find("<cert>");
    const auto end = profile.find("</cert>");
    return begin == std::string::npos || end == std::string::npos ? std::string{} : profile.substr(begin, end - begin);
}

TFakeServiceDocument announcedServiceDocument() {
    TFakeServiceDocument document;
    document.gatewayHosts = {gatewayHost, "gw2.velmor.test"};
    document.openVpnSettings = {
        {"auth", jsonString(announced.auth)},
        {"cipher", jsonString(announced.cipher)},
        {"dev", jsonString(announced.dev)},
        {"keepalive", jsonString(announced.keepalive)},
        {"tls-cipher", jsonString(announced.tlsCipher)},
        {"tls-version-min", jsonString(announced.tlsVersionMin)},
        {"verb", "3"},
    };
    return document;
}

// The user's road: the four provider steps, the choice of OS and protocol, then the download
// of the generated profile to `path`.
void generateProfile(const TFakeProvider& provider, const std::string& os, const std::string& proto,
                     const std::string& path) {
    const TProfileDestination destination = generateDesktopProfile(provider, proto, path, os);
    ASSERT_EQ(destination.gateway, gatewayHost);
    ASSERT_EQ(destination.port, std::to_string(TOpenVpnServer::port));
}

// The Renew tab's road in a fresh window: load the profile, renew its certificate from
// `provider`, and save it over the loaded file.
void renewProfile(const TFakeProvider& provider, const std::string& path) {
    TProviderState state;
    TRecordingView view;
    view.openAnswers.push_back(path);
    view.saveAnswers.push_back(path);
    btnLoadProfileClick(state, view);
    btnRenewCertClick(state, view, provider.settings());
    btnSaveProfileClick(state, view);
}

TOpenVpnServerSettings serverSettings(const std::string& proto, const TTestCa& serverCa, const TTestCa& clientCa) {
    TServerCertificateRequest request;
    request.commonName = gatewayLabel;
    request.dnsNames = {gatewayHost};
    return {.proto = proto,
            .dev = announced.dev,
            .cipher = announced.cipher,
            .auth = announced.auth,
            .tlsCipher = announced.tlsCipher,
            .tlsVersionMin = announced.tlsVersionMin,
            .keepalive = announced.keepalive,
            .clientCaPem = clientCa.certificatePem(),
            .identity = serverCa.issueServer(request),
            .pushed = {}};
}

// Root, /dev/net/tun and namespaces, or a skip that says which is missing. Every test also
// proves that the machine's own files and interfaces came through unchanged.
class OpenVpnConnect : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = openVpnUnavailableReason()) GTEST_SKIP() << "OpenVPN cannot run here: " << *why;
        hostsBefore_ = readFile("/etc/hosts");
        resolverBefore_ = readFile("/etc/resolv.conf");
        interfacesBefore_ = interfaceNames();
        provider_ = std::make_unique<TFakeProvider>(TFakeProviderOptions{.clientCa = &clientCa_});
        provider_->setServiceDocument(announcedServiceDocument());
    }

    void TearDown() override {
        if (IsSkipped()) return;
        EXPECT_EQ(readFile("/etc/hosts"), hostsBefore_);
        EXPECT_EQ(readFile("/etc/resolv.conf"), resolverBefore_);
        EXPECT_EQ(interfaceNames(), interfacesBefore_);
    }

    std::string profilePath() const { return files_.file("gateway.ovpn"); }

    // The CA whose client certificates the OpenVPN server accepts; the provider issues from it.
    TTestCa clientCa_{"Velmor Test Client CA"};
    std::unique_ptr<TFakeProvider> provider_;
    TTempFolder files_;

private:
    std::string hostsBefore_;
    std::string resolverBefore_;
    std::vector<std::string> interfacesBefore_;
};

struct TConnectCase {
    const char* os;
    const char* proto;        // as the protocol list shows it
    const char* serverProto;  // as the server is configured
};

constexpr std::array<TConnectCase, 4> connectCases{{
    {"Windows", "TCP", "tcp"},
    {"Windows", "UDP", "udp"},
    {"Linux", "TCP", "tcp"},
    {"Linux", "UDP", "udp"},
}};

void PrintTo(const TConnectCase& row, std::ostream* out) { *out << row.os << " " << row.proto; }

class OpenVpnConnectEachProfile : public OpenVpnConnect, public ::testing::WithParamInterface<TConnectCase> {};

TEST_P(OpenVpnConnectEachProfile, GeneratedProfileConnectsAndRenewedProfileConnectsAgain) {
    const auto [os, proto, serverProto] = GetParam();
    const std::string row = std::string(os) + " " + proto;
    ASSERT_NO_FATAL_FAILURE(generateProfile(*provider_, os, proto, profilePath())) << row;
    TOpenVpnServer server(serverSettings(serverProto, provider_->providerCa(), clientCa_));

    {
        TOpenVpnClient client(profilePath(), gatewayHost, server);
        ASSERT_TRUE(client.waitConnected(connectLimit)) << row << "\n" << client.log();
        EXPECT_EQ(verifyErrors(client.log()), "") << row;
        EXPECT_TRUE(client.waitForLog("Data Channel: cipher '" + std::string(announced.cipher) + "'", 5s))
            << row << "\n"
            << client.log();
        // Only the Linux profile runs the resolver script when the tunnel comes up.
        const std::string resolver = client.resolverFileText();
        if (std::string(os) == "Linux") {
            EXPECT_NE(resolver.find("# up tun"), std::string::npos) << row << "\n" << resolver;
        } else {
            EXPECT_EQ(resolver, TOpenVpnClient::privateResolverFile) << row;
        }
    }

    const std::string before = readFile(profilePath());
    ASSERT_NO_FATAL_FAILURE(renewProfile(*provider_, profilePath())) << row;
    const std::string renewed = readFile(profilePath());
    const std::string newCertificate = firstCertificate(provider_->issuedCertificates().back());
    ASSERT_NE(newCertificate, "") << row;
    ASSERT_NE(certificateBlock(renewed).find(newCertificate), std::string::npos) << row << "\n" << renewed;
    ASSERT_NE(certificateBlock(renewed), certificateBlock(before)) << row;

    TOpenVpnClient client(profilePath(), gatewayHost, server);
    ASSERT_TRUE(client.waitConnected(connectLimit)) << row << " (renewed)\n" << client.log();
    EXPECT_EQ(verifyErrors(client.log()), "") << row;
    client.stop();
    EXPECT_EQ(verifyErrors(server.log()), "") << row;
}

INSTANTIATE_TEST_SUITE_P(OsAndProtocol, OpenVpnConnectEachProfile, ::testing::ValuesIn(connectCases),
                         [](const ::testing::TestParamInfo<TConnectCase>& info) {
                             return std::string(info.param.os) + "_" + info.param.proto;
                         });

struct TKeyFormCase {
    TClientKeyForm form;
    const char* name;
    const char* beginBoundary;  // how the key block of the saved profile starts
};

constexpr std::array<TKeyFormCase, 2> keyFormCases{{
    {TClientKeyForm::pkcs8, "Pkcs8Rsa", "<key>\n-----BEGIN PRIVATE KEY-----\n"},
    {TClientKeyForm::ec, "EcP256", "<key>\n-----BEGIN EC PRIVATE KEY-----\n"},
}};

void PrintTo(const TKeyFormCase& row, std::ostream* out) { *out << row.name; }

class OpenVpnConnectEachKeyForm : public OpenVpnConnect, public ::testing::WithParamInterface<TKeyFormCase> {};

// OpenSSL 3 writes PKCS#8 by default, and a provider may issue EC certificates: the key is
// carried over as downloaded, by generation and by renewal, and OpenVPN loads it.
TEST_P(OpenVpnConnectEachKeyForm, GeneratedAndRenewedProfilesConnect) {
    const auto [form, name, beginBoundary] = GetParam();
    provider_ = std::make_unique<TFakeProvider>(TFakeProviderOptions{.clientCa = &clientCa_, .clientKeyForm = form});
    provider_->setServiceDocument(announcedServiceDocument());
    ASSERT_NO_FATAL_FAILURE(generateProfile(*provider_, "Windows", "UDP", profilePath()));
    ASSERT_NE(readFile(profilePath()).find(beginBoundary), std::string::npos) << readFile(profilePath());
    TOpenVpnServer server(serverSettings("udp", provider_->providerCa(), clientCa_));

    for (const bool renewed : {false, true}) {
        if (renewed) {
            ASSERT_NO_FATAL_FAILURE(renewProfile(*provider_, profilePath()));
        }
        const std::string profile = readFile(profilePath());
        ASSERT_NE(profile.find(beginBoundary), std::string::npos) << profile;
        ASSERT_NE(certificateBlock(profile).find(firstCertificate(provider_->issuedCertificates().back())),
                  std::string::npos)
            << profile;
        TOpenVpnClient client(profilePath(), gatewayHost, server);
        ASSERT_TRUE(client.waitConnected(connectLimit)) << name << (renewed ? " (renewed)\n" : "\n") << client.log();
        EXPECT_EQ(verifyErrors(client.log()), "") << name;
        client.stop();
    }
    EXPECT_EQ(verifyErrors(server.log()), "") << name;
}

INSTANTIATE_TEST_SUITE_P(KeyForms, OpenVpnConnectEachKeyForm, ::testing::ValuesIn(keyFormCases),
                         [](const ::testing::TestParamInfo<TKeyFormCase>& info) { return info.param.name; });

// The command line, run as a user or the renewal timer would: a profile made by "generate"
// connects, and so does the same profile after "renew --if-expiring-within 14".
TEST_F(OpenVpnConnect, CommandLineProfilesConnectWhenGeneratedAndWhenRenewed) {
    const auto runCommand = [this](const std::vector<std::string>& arguments) {
        const TCommandRun run = runInProcess(provider_->settings(), arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    };
    provider_->setClientCertificateLifetime(72h);
    runCommand({"generate", "--output", profilePath(), "--proto", "udp", "--os", "linux"});
    const std::string generated = readFile(profilePath());
    ASSERT_NE(generated.find("\nproto udp\n"), std::string::npos) << generated;
    TOpenVpnServer server(serverSettings("udp", provider_->providerCa(), clientCa_));
    {
        TOpenVpnClient client(profilePath(), gatewayHost, server);
        ASSERT_TRUE(client.waitConnected(connectLimit)) << "generated\n" << client.log();
        EXPECT_EQ(verifyErrors(client.log()), "");
    }

    provider_->setClientCertificateLifetime(84 * 24h);
    const std::string said = runCommand({"renew", profilePath(), "--if-expiring-within", "14"});
    ASSERT_TRUE(said.starts_with("Renewed the certificate in ")) << said;
    const std::string renewed = readFile(profilePath());
    ASSERT_NE(certificateBlock(renewed), certificateBlock(generated));
    ASSERT_NE(certificateBlock(renewed).find(firstCertificate(provider_->issuedCertificates().back())),
              std::string::npos);

    TOpenVpnClient client(profilePath(), gatewayHost, server);
    ASSERT_TRUE(client.waitConnected(connectLimit)) << "renewed\n" << client.log();
    EXPECT_EQ(verifyErrors(client.log()), "");
    client.stop();
    EXPECT_EQ(verifyErrors(server.log()), "");
}

// The silent failure the program warns about: the gateway pushes its DNS server, the Linux
// profile runs the machine's own update-resolv-conf, and without resolvconf nothing changes.
TEST_F(OpenVpnConnect, TheMachinesResolverHookWithoutResolvconfLeavesTheResolverFileAsItWas) {
    if (::access("/etc/openvpn/update-resolv-conf", R_OK) != 0) GTEST_SKIP() << "no update-resolv-conf here";
    if (::access("/sbin/resolvconf", F_OK) == 0) {
        GTEST_SKIP() << "resolvconf is installed here, and the real hook would change the machine's resolver";
    }
    ASSERT_NO_FATAL_FAILURE(generateProfile(*provider_, "Linux", "UDP", profilePath()));
    const std::string profile = readFile(profilePath());
    // What the program tells the user on this machine.
    const std::optional<std::string> note = dnsHookNote(profile);
    ASSERT_TRUE(note);
    if (dnsHookState() == TDnsHookState::resolverMissing) {
        EXPECT_NE(note->find("install the package resolvconf"), std::string::npos) << *note;
    }

    TOpenVpnServerSettings settings = serverSettings("udp", provider_->providerCa(), clientCa_);
    settings.pushed = {"dhcp-option DNS 10.89.0.1", "dhcp-option DOMAIN tunnel.test"};
    TOpenVpnServer server(settings);
    TOpenVpnClient client(profilePath(), gatewayHost, server, TOpenVpnClient::TResolverHook::machines);
    ASSERT_TRUE(client.waitConnected(connectLimit)) << client.log();
    EXPECT_NE(client.log().find("dhcp-option DNS 10.89.0.1"), std::string::npos) << client.log();
    client.stop();
    EXPECT_EQ(client.resolverFileText(), TOpenVpnClient::privateResolverFile) << client.log();
}

TEST_F(OpenVpnConnect, ProfileRenewedFromAnotherCaIsRefusedByTheServer) {
    ASSERT_NO_FATAL_FAILURE(generateProfile(*provider_, "Windows", "TCP", profilePath()));
    // A provider whose client certificates come from its own CA, which the server does not trust.
    const TFakeProvider otherProvider;
    ASSERT_NO_FATAL_FAILURE(renewProfile(otherProvider, profilePath()));
    ASSERT_NE(readFile(profilePath()).find(firstCertificate(otherProvider.issuedCertificates().back())),
              std::string::npos);

    TOpenVpnServer server(serverSettings("tcp", provider_->providerCa(), clientCa_));
    TOpenVpnClient client(profilePath(), gatewayHost, server);
    // The server turns the client's certificate down; the client itself found nothing wrong.
    ASSERT_TRUE(server.waitForLog("VERIFY ERROR", connectLimit)) << server.log();
    EXPECT_FALSE(client.waitConnected(3s)) << client.log();
    EXPECT_EQ(verifyErrors(client.log()), "");
}

}  // namespace
