#include "provider/provider_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "support/fake_provider.h"
#include "support/recording_view.h"

namespace {

using TStep = void (*)(TProviderState&, TMainView&, const TProviderSettings&);
constexpr TStep steps[] = {GetProviderData, GetCACertData, GetCapData, GetCertData};
constexpr TControl stepButtons[] = {TControl::btnGetProviderData, TControl::btnGetCACertData, TControl::btnGetCapData,
                                    TControl::btnGetCertData, TControl::btnGenerate};

std::string stepMessage(TStep step, TProviderState& state, TMainView& view, const TProviderSettings& settings) {
    try {
        step(state, view, settings);
    } catch (const TAppError& error) {
        return error.what();
    }
    return {};
}

std::string printed(const std::string& document) { return formatJsonDocument(*parseJsonDocument(document), 2); }

// The effects recorded from `from` on.
std::vector<std::string> effectsSince(const TRecordingView& view, std::size_t from) {
    return {view.effects.begin() + static_cast<std::ptrdiff_t>(from), view.effects.end()};
}

class ProviderSteps : public ::testing::Test {
protected:
    TFakeProvider provider;
    TProviderSettings settings = provider.settings();
    TProviderState state;
    TRecordingView view;

    // Runs the steps before `step` (0 to 4) in a fresh state and window.
    void runStepsBefore(std::size_t step) {
        state = TProviderState{};
        view = TRecordingView{};
        for (std::size_t i = 0; i < step; ++i) {
            steps[i](state, view, settings);
        }
    }
};

TEST_F(ProviderSteps, WholeRoadFillsStateAndWindowInOrder) {
    const std::string api = provider.apiUri();

    GetProviderData(state, view, settings);
    EXPECT_EQ(state.apiUri, api);
    EXPECT_EQ(state.apiVersion, "3");
    EXPECT_EQ(state.caCertUri, provider.webUrl("/ca.crt"));
    ASSERT_TRUE(state.providerDoc);
    EXPECT_EQ(*state.providerDoc, *parseJsonDocument(provider.providerDocument()));
    EXPECT_EQ(view.effects,
              (std::vector<std::string>{"show pdMemo", "address capURL " + api + "/3/config/eip-service.json",
                                        "address certURL " + api + "/3/cert", "address caURL " + state.caCertUri,
                                        "enable btnGetCACertData", "disable btnGetProviderData", "front TabSheet2"}));
    EXPECT_EQ(view.documents[TViewer::pdMemo], printed(provider.providerDocument()));

    std::size_t mark = view.effects.size();
    GetCACertData(state, view, settings);
    EXPECT_EQ(state.caCertText, provider.caCertificateText());
    EXPECT_EQ(view.documents[TViewer::caMemo], state.caCertText);
    EXPECT_EQ(effectsSince(view, mark), (std::vector<std::string>{"show caMemo", "enable btnGetCapData",
                                                                  "disable btnGetCACertData", "front TabSheet1"}));

    mark = view.effects.size();
    GetCapData(state, view, settings);
    EXPECT_EQ(state.ovpnDev, "tun");
    EXPECT_EQ(state.ovpnCipher, "AES-256-GCM");
    EXPECT_EQ(state.ovpnTlsCipher, "TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384");
    EXPECT_EQ(state.ovpnTlsVersionMin, "1.2");
    EXPECT_EQ(state.ovpnAuth, "SHA256");
    EXPECT_EQ(state.ovpnKeepalive, "10 30");
    EXPECT_EQ(state.ovpnVerb, "3");
    EXPECT_EQ(state.selectedGateway, "gw1.velmor.test");
    EXPECT_EQ(state.selectedPort, "1194");
    EXPECT_EQ(state.selectedProto, "TCP");
    EXPECT_EQ(state.selectedOS, "Windows");
    ASSERT_TRUE(state.capabilitiesDoc);
    EXPECT_EQ(view.documents[TViewer::capMemo], printed(provider.serviceDocument().text()));
    EXPECT_EQ(effectsSince(view, mark), (std::vector<std::string>{"clear cmbGateway",
                                                                  "append cmbGateway gw1.velmor.test",
                                                                  "append cmbGateway gw2.velmor.test",
                                                                  "append cmbGateway gw3.velmor.test",
                                                                  "clear cmbPort",
                                                                  "append cmbPort 53",
                                                                  "append cmbPort 80",
                                                                  "append cmbPort 1194",
                                                                  "clear cmbProto",
                                                                  "append cmbProto TCP",
                                                                  "append cmbProto UDP",
                                                                  "clear cmbOS",
                                                                  "append cmbOS Windows",
                                                                  "append cmbOS Linux",
                                                                  "append cmbOS macOS",
                                                                  "select cmbGateway 0",
                                                                  "select cmbPort 2",
                                                                  "select cmbProto 0",
                                                                  "select cmbOS 0",
                                                                  "show capMemo",
                                                                  "enable btnGetCertData",
                                                                  "disable btnGetCapData",
                                                                  "front TabSheet3"}));

    mark = view.effects.size();
    const TLocalDateTime before = localNow();
    GetCertData(state, view, settings);
    const TLocalDateTime after = localNow();
    ASSERT_EQ(provider.issuedCertificates().size(), 1u);
    EXPECT_EQ(state.clientCertText, provider.issuedCertificates()[0]);
    EXPECT_NE(state.clientCertText.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(view.documents[TViewer::certMemo], state.clientCertText);
    EXPECT_LE(before, state.createdAt);
    EXPECT_LE(state.createdAt, after);
    EXPECT_EQ(state.expiresAt - state.createdAt, std::chrono::hours(84 * 24));
    EXPECT_EQ(
        effectsSince(view, mark),
        (std::vector<std::string>{"show certMemo", "enable cmbGateway", "enable cmbPort", "enable cmbProto",
                                  "enable cmbOS", "enable btnGenerate", "disable btnGetCertData", "front TabSheet4"}));

    EXPECT_EQ(provider.requestedPaths(),
              (std::vector<std::string>{"/provider.json", "/ca.crt", "/3/config/eip-service.json", "/3/cert"}));
}

struct TFailureCase {
    std::size_t step;
    int status;
    std::string_view body;
    std::string_view message;
    bool storesDocument;               // the body parsed, so the step replaced its document
    std::vector<std::string> effects;  // what the failed step still did to the window
};

const std::string stepPaths[] = {"/provider.json", "/ca.crt", "/3/config/eip-service.json", "/3/cert"};

const TFailureCase failureCases[] = {
    {0, 500, "{}", "Unexpected response status code: 500", false, {}},
    {0, 200, "<html>down</html>", "Invalid character at line 1, pos 0: '<'", false, {}},
    {0, 200, "", "The provider document is not a JSON object.", true, {}},
    {0, 200, "[{\"api_uri\": \"x\"}]", "The provider document is not a JSON object.", true, {}},
    {0, 200, R"({"api_uri": "https://x", "api_version": "3"})", "Unknown object member: \"ca_cert_uri\"", true, {}},
    {0,
     200,
     R"({"api_uri": null, "api_version": "3", "ca_cert_uri": "https://x"})",
     "Cannot convert data from Null value",
     true,
     {}},
    {0, 200, R"({"api_uri": "a", "api_uri": "b"})", "Duplicate object member: \"api_uri\"", false, {}},
    {1, 404, "", "Unexpected response status code: 404", false, {}},
    {2, 500, "", "Unexpected response status code: 500", false, {}},
    {2, 200, R"({"gateways": [],})", "Error at line 1, Pos 17: Unexpected token (}) encountered.", false, {}},
    {2, 200, "\"service\"", "The service document is not a JSON object.", true, {}},
    {2, 200, R"({"gateways": []})", "Unknown object member: \"openvpn_configuration\"", true, {}},
    {2, 200, R"({"openvpn_configuration": "tun", "gateways": []})", "Invalid type cast", true, {}},
    {2,
     200,
     R"({"openvpn_configuration": {"dev": "tun"}, "gateways": []})",
     "Unknown object member: \"cipher\"",
     true,
     {}},
    {2,
     200,
     R"({"openvpn_configuration": {"dev": "tun", "cipher": "c", "tls-cipher": "t", "tls-version-min": "1.2",
        "auth": "a", "keepalive": "10 30", "verb": [3]}, "gateways": []})",
     "Cannot convert data from array value",
     true,
     {}},
    {2,
     200,
     R"({"openvpn_configuration": {"dev": "tun", "cipher": "c", "tls-cipher": "t", "tls-version-min": "1.2",
        "auth": "a", "keepalive": "10 30", "verb": 3}, "gateways": {}})",
     "Invalid type cast",
     true,
     {}},
    // Inside the gateway loop: the list keeps the hosts appended before the bad element.
    {2,
     200,
     R"({"openvpn_configuration": {"dev": "tun", "cipher": "c", "tls-cipher": "t", "tls-version-min": "1.2",
        "auth": "a", "keepalive": "10 30", "verb": 3}, "gateways": [{"host": "a"}, {"host": "b"}, 7]})",
     "Invalid type cast",
     true,
     {"clear cmbGateway", "append cmbGateway a", "append cmbGateway b"}},
    {2,
     200,
     R"({"openvpn_configuration": {"dev": "tun", "cipher": "c", "tls-cipher": "t", "tls-version-min": "1.2",
        "auth": "a", "keepalive": "10 30", "verb": 3}, "gateways": [{"host": "a"}, {"Host": "b"}]})",
     "Unknown object member: \"host\"",
     true,
     {"clear cmbGateway", "append cmbGateway a"}},
    {3, 500, "", "Unexpected response status code: 500", false, {}},
};

TEST_F(ProviderSteps, FailedStepKeepsItsButtonAndEarlierEffectsAndCanBeRepeated) {
    for (const auto& [step, status, body, message, storesDocument, effects] : failureCases) {
        runStepsBefore(step);
        const TProviderState before = state;
        const std::size_t mark = view.effects.size();
        provider.answer(stepPaths[step], status, std::string(body));

        EXPECT_EQ(stepMessage(steps[step], state, view, settings), message) << body;
        EXPECT_EQ(effectsSince(view, mark), effects) << body;
        EXPECT_TRUE(view.isEnabled(stepButtons[step])) << body;
        EXPECT_FALSE(view.isEnabled(stepButtons[step + 1])) << body;
        // The text fields a step stores only on success, and the selections, stay as they were.
        EXPECT_EQ(state.caCertText, before.caCertText) << body;
        EXPECT_EQ(state.clientCertText, before.clientCertText) << body;
        EXPECT_EQ(state.createdAt, before.createdAt) << body;
        EXPECT_EQ(state.selectedGateway, before.selectedGateway) << body;
        EXPECT_EQ(state.selectedOS, before.selectedOS) << body;
        // A document that parsed is kept even when reading its members failed.
        if (step == 0 || step == 2) {
            const std::optional<TJsonValue>& stored = step == 0 ? state.providerDoc : state.capabilitiesDoc;
            const std::optional<TJsonValue>& earlier = step == 0 ? before.providerDoc : before.capabilitiesDoc;
            EXPECT_EQ(stored, storesDocument ? parseJsonDocument(body) : earlier) << body;
        }

        provider.clearAnswers();
        EXPECT_EQ(stepMessage(steps[step], state, view, settings), "") << body;
        EXPECT_FALSE(view.isEnabled(stepButtons[step])) << body;
        EXPECT_TRUE(view.isEnabled(stepButtons[step + 1])) << body;
    }
}

TEST_F(ProviderSteps, GatewayListFollowsTheArray) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{300}}) {
        TFakeServiceDocument document;
        document.gatewayHosts.clear();
        for (std::size_t i = 0; i < count; ++i) {
            document.gatewayHosts.push_back("gw" + std::to_string(i) + ".velmor.test");
        }
        provider.setServiceDocument(document);
        runStepsBefore(3);
        EXPECT_EQ(view.lists[TChoiceList::cmbGateway], document.gatewayHosts) << count;
        EXPECT_EQ(state.selectedGateway, count ? document.gatewayHosts[0] : "") << count;
        EXPECT_EQ(state.selectedPort, "1194") << count;
        EXPECT_TRUE(view.isEnabled(TControl::btnGetCertData)) << count;
    }
}

// The URLs are plain concatenations: a number as api_version reads as its text, and a
// trailing slash on api_uri stays.
TEST_F(ProviderSteps, DerivedUrlsConcatenateTheProviderValues) {
    struct TCase {
        std::string apiUriSuffix;
        std::string apiVersionJson;
        std::string servicePath;
    };
    const TCase cases[] = {
        {"", "3", "/3/config/eip-service.json"},
        {"/", "\"3\"", "//3/config/eip-service.json"},
        {"/", "1.5", "//1.5000000000000000E+000/config/eip-service.json"},
    };
    for (const auto& [apiUriSuffix, apiVersionJson, servicePath] : cases) {
        provider.answer("/provider.json", 200,
                        "{\"api_uri\": " + jsonString(provider.apiUri() + apiUriSuffix) + ", \"api_version\": " +
                            apiVersionJson + ", \"ca_cert_uri\": " + jsonString(provider.webUrl("/ca.crt")) + "}");
        runStepsBefore(3);
        const std::string serviceUrl = provider.apiUri() + servicePath;
        EXPECT_EQ(view.addresses[TAddressLine::capURL], serviceUrl) << apiVersionJson;
        EXPECT_EQ(provider.requestedPaths().back(), servicePath) << apiVersionJson;
        const std::string certPath = servicePath.substr(0, servicePath.find("/config/")) + "/cert";
        EXPECT_EQ(view.addresses[TAddressLine::certURL], provider.apiUri() + certPath) << apiVersionJson;
        GetCertData(state, view, settings);
        EXPECT_EQ(provider.requestedPaths().back(), certPath) << apiVersionJson;
    }
}

TEST_F(ProviderSteps, UnsafeValuesAreRefusedBeforeAnyFieldOrListChanges) {
    struct TCase {
        std::string setting;  // empty: change a gateway host instead
        std::string value;
        std::string path;
    };
    const TCase cases[] = {
        {"dev", "tun\nscript-security 2", "openvpn_configuration.dev"},
        {"verb", "3\r", "openvpn_configuration.verb"},
        {"keepalive", "10 30\r\nup /bin/sh", "openvpn_configuration.keepalive"},
        {"", "gw\nup /bin/sh", "gateways[1].host"},
    };
    for (const auto& [setting, value, path] : cases) {
        TFakeServiceDocument document;
        for (auto& [name, json] : document.openVpnSettings) {
            if (name == setting) {
                json = jsonString(value);
            }
        }
        if (setting.empty()) {
            document.gatewayHosts[1] = value;
        }
        provider.setServiceDocument(document);
        runStepsBefore(2);
        const std::size_t mark = view.effects.size();
        EXPECT_EQ(stepMessage(GetCapData, state, view, settings), "Unsafe value in the service document: " + path)
            << value;
        EXPECT_EQ(effectsSince(view, mark), std::vector<std::string>{}) << value;
        EXPECT_EQ(state.ovpnDev, "") << value;
        EXPECT_TRUE(state.capabilitiesDoc) << value;
        EXPECT_TRUE(view.isEnabled(TControl::btnGetCapData)) << value;
    }

    // The check comes before the gateway loop, which would otherwise stop at the number.
    provider.answer("/3/config/eip-service.json", 200,
                    R"({"openvpn_configuration": {"dev": "tun"}, "gateways": [{"host": "a"}, 7, {"host": "b\n"}]})");
    runStepsBefore(2);
    EXPECT_EQ(stepMessage(GetCapData, state, view, settings), "Unsafe value in the service document: gateways[2].host");
}

// The CA address and the API address carry trust material: only https will do, checked
// before anything is stored or shown. The scheme's letter case does not matter, as in a fetch.
TEST_F(ProviderSteps, ProviderAddressesThatAreNotHttpsAreRefusedBeforeAnyEffect) {
    const std::string api = jsonString(provider.apiUri());
    const std::string ca = jsonString(provider.webUrl("/ca.crt"));
    const std::string plainCa = jsonString("http" + provider.webUrl("/ca.crt").substr(5));
    struct TCase {
        std::string apiUri;     // JSON text of the member
        std::string caCertUri;  // JSON text of the member
        std::string refused;    // the member named in the message; empty: the step succeeds
    };
    const TCase cases[] = {
        {jsonString("http" + provider.apiUri().substr(5)), ca, "api_uri"},
        {api, plainCa, "ca_cert_uri"},
        {api, jsonString("HTTP" + provider.webUrl("/ca.crt").substr(5)), "ca_cert_uri"},
        {api, jsonString("//127.0.0.1/ca.crt"), "ca_cert_uri"},
        {api, jsonString("file:///etc/ssl/certs/ca.pem"), "ca_cert_uri"},
        {api, jsonString("httpsx://127.0.0.1/ca.crt"), "ca_cert_uri"},
        {"3", ca, "api_uri"},
        {jsonString("ftp://127.0.0.1/"), plainCa, "api_uri"},
        {jsonString("HTTPS" + provider.apiUri().substr(5)), jsonString("Https" + provider.webUrl("/ca.crt").substr(5)),
         ""},
    };
    for (const auto& [apiUri, caCertUri, refused] : cases) {
        const std::string document =
            "{\"api_uri\": " + apiUri + ", \"api_version\": \"3\", \"ca_cert_uri\": " + caCertUri + "}";
        provider.answer("/provider.json", 200, document);
        runStepsBefore(0);
        const std::string message = stepMessage(GetProviderData, state, view, settings);
        if (refused.empty()) {
            EXPECT_EQ(message, "") << document;
            EXPECT_EQ(stepMessage(GetCACertData, state, view, settings), "") << document;
            EXPECT_EQ(state.caCertText, provider.caCertificateText()) << document;
            continue;
        }
        EXPECT_EQ(message, "Unsafe value in the provider document: " + refused) << document;
        EXPECT_EQ(view.effects, std::vector<std::string>{}) << document;
        EXPECT_EQ(state.apiUri, "") << document;
        EXPECT_EQ(state.caCertUri, "") << document;
        EXPECT_TRUE(state.providerDoc) << document;
        EXPECT_TRUE(view.isEnabled(TControl::btnGetProviderData)) << document;
    }
}

// The API host may carry a certificate from the provider's own CA; only the downloaded CA
// text vouches for it, so the API works from the CA step on.
TEST(ProviderStepsTrust, ApiUnderTheProvidersCaWorksOnlyAfterTheCaStep) {
    TFakeProvider provider({.apiUnderProviderCa = true});
    const TProviderSettings settings = provider.settings();
    TProviderState state;
    TRecordingView view;

    GetProviderData(state, view, settings);
    const std::string apiAuthority = provider.apiUri().substr(std::string("https://").size());
    EXPECT_EQ(stepMessage(GetCapData, state, view, settings), "Connect to " + apiAuthority + " failed.");
    EXPECT_EQ(provider.apiRequestCount(), 0u);

    GetCACertData(state, view, settings);
    EXPECT_EQ(state.caCertText, provider.providerCa().certificatePem());
    EXPECT_EQ(stepMessage(GetCapData, state, view, settings), "");
    EXPECT_EQ(stepMessage(GetCertData, state, view, settings), "");
    EXPECT_EQ(provider.apiRequestCount(), 2u);
    EXPECT_EQ(state.clientCertText, provider.issuedCertificates().at(0));
}

}  // namespace
