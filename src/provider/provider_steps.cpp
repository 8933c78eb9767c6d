#include "provider/provider_steps.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <string_view>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "provider/fetch/fetch_document.h"
#include "provider/fetch/url_parts.h"
#include "provider/json/json_document.h"

namespace {

// The provider's API host may carry a certificate from the provider's own CA: once the CA
// step has stored it, the fetches from that host trust it too.
TFetchOptions apiFetchOptions(const TProviderState& state, const TProviderSettings& settings) {
    return trustingAlso(settings.fetch, state.caCertText);
}

std::string apiBase(const TProviderState& state) { return state.apiUri + "/" + state.apiVersion; }

struct TSetting {
    std::string_view name;
    std::string TProviderState::*field;
};

// In the order the step reads them.
constexpr std::array<TSetting, 7> openVpnSettings{{
    {"dev", &TProviderState::ovpnDev},
    {"cipher", &TProviderState::ovpnCipher},
    {"tls-cipher", &TProviderState::ovpnTlsCipher},
    {"tls-version-min", &TProviderState::ovpnTlsVersionMin},
    {"auth", &TProviderState::ovpnAuth},
    {"keepalive", &TProviderState::ovpnKeepalive},
    {"verb", &TProviderState::ovpnVerb},
}};

// OpenVPN reads a profile line by line, so a line break (or a NUL, which ends a C string
// early) inside a value would let the provider add directives of its own to the profile.
bool isUnsafeText(const TJsonValue* value) {
    return value != nullptr && value->kind() == TJsonValue::TKind::string &&
           value->text().find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// Looks only at values that are there and are strings; a missing member or a wrong kind is
// left to the accessors, which report it at the point where the step reads it.
void refuseUnsafeValues(const TJsonValue& root) {
    const auto fail = [](const std::string& path) {
        throw TAppError(formatText(tr("Unsafe value in the service document: {1}"), path));
    };
    if (const TJsonValue* configuration = root.findMember("openvpn_configuration")) {
        for (const TSetting& setting : openVpnSettings) {
            if (isUnsafeText(configuration->findMember(setting.name))) {
                fail("openvpn_configuration." + std::string(setting.name));
            }
        }
    }
    const TJsonValue* gateways = root.findMember("gateways");
    if (gateways == nullptr || !gateways->isArray()) {
        return;
    }
    for (std::size_t index = 0; index < gateways->elements().size(); ++index) {
        if (isUnsafeText(gateways->elements()[index].findMember("host"))) {
            fail("gateways[" + std::to_string(index) + "].host");
        }
    }
}

bool isHttps(const std::string& url) {
    std::string scheme = splitUrl(url).scheme;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return scheme == "https";
}

// The CA address brings the trust anchor of every later fetch and of the profile; the API
// address serves the client certificate with its private key. Over plain http anyone on the
// path could swap the one or read the other. Values the string accessor would refuse, and
// missing members, are left to it.
void refuseUnsafeAddresses(const TJsonValue& root) {
    for (const std::string_view name : {"api_uri", "ca_cert_uri"}) {
        const TJsonValue* value = root.findMember(name);
        if (value == nullptr || value->kind() == TJsonValue::TKind::null || value->isArray() || value->isObject()) {
            continue;
        }
        if (!isHttps(stringMember(root, name))) {
            throw TAppError(formatText(tr("Unsafe value in the provider document: {1}"), name));
        }
    }
}

void replaceList(TMainView& view, TChoiceList list, std::span<const std::string_view> entries) {
    view.clearList(list);
    for (const std::string_view entry : entries) {
        view.appendListItem(list, std::string(entry));
    }
}

std::string selectEntry(TMainView& view, TChoiceList list, int index) {
    view.selectListItem(list, index);
    return view.listText(list);
}

}  // namespace

std::string serviceDocumentUrl(const TProviderState& state) { return apiBase(state) + "/config/eip-service.json"; }
std::string clientCertificateUrl(const TProviderState& state) { return apiBase(state) + "/cert"; }

void GetProviderData(TProviderState& state, TMainView& view, const TProviderSettings& settings) {
    const std::string body = fetchDocument(settings.providerDocUrl, settings.fetch);
    state.providerDoc = parseJsonDocument(body);
    if (!state.providerDoc || !state.providerDoc->isObject()) {
        throw TAppError(tr("The provider document is not a JSON object."));
    }
    const TJsonValue& root = *state.providerDoc;
    refuseUnsafeAddresses(root);
    state.apiUri = stringMember(root, "api_uri");
    state.apiVersion = stringMember(root, "api_version");
    state.caCertUri = stringMember(root, "ca_cert_uri");

    view.showDocument(TViewer::pdMemo, formatJsonDocument(root, 2));
    view.setAddress(TAddressLine::capURL, serviceDocumentUrl(state));
    view.setAddress(TAddressLine::certURL, clientCertificateUrl(state));
    view.setAddress(TAddressLine::caURL, state.caCertUri);

    view.setEnabled(TControl::btnGetCACertData, true);
    view.setEnabled(TControl::btnGetProviderData, false);
    view.bringToFront(TTab::TabSheet2);
}

void GetCACertData(TProviderState& state, TMainView& view, const TProviderSettings& settings) {
    state.caCertText = fetchDocument(state.caCertUri, settings.fetch);
    view.showDocument(TViewer::caMemo, state.caCertText);

    view.setEnabled(TControl::btnGetCapData, true);
    view.setEnabled(TControl::btnGetCACertData, false);
    view.bringToFront(TTab::TabSheet1);
}

void GetCapData(TProviderState& state, TMainView& view, const TProviderSettings& settings) {
    const std::string body = fetchDocument(serviceDocumentUrl(state), apiFetchOptions(state, settings));
    state.capabilitiesDoc = parseJsonDocument(body);
    if (!state.capabilitiesDoc || !state.capabilitiesDoc->isObject()) {
        throw TAppError(tr("The service document is not a JSON object."));
    }
    const TJsonValue& root = *state.capabilitiesDoc;
    refuseUnsafeValues(root);

    const TJsonValue& configuration = objectMember(root, "openvpn_configuration");
    for (const TSetting& setting : openVpnSettings) {
        state.*setting.field = stringMember(configuration, setting.name);
    }
    const TJsonValue& gateways = arrayMember(root, "gateways");

    view.clearList(TChoiceList::cmbGateway);
    const auto count = static_cast<long long>(elementCount(gateways));
    for (long long index = 0; index < count; ++index) {
        view.appendListItem(TChoiceList::cmbGateway, stringMember(objectElement(gateways, index), "host"));
    }
    replaceList(view, TChoiceList::cmbPort, portChoices);
    replaceList(view, TChoiceList::cmbProto, protoChoices);
    replaceList(view, TChoiceList::cmbOS, osChoices);

    state.selectedGateway = selectEntry(view, TChoiceList::cmbGateway, 0);
    state.selectedPort = selectEntry(view, TChoiceList::cmbPort, 2);
    state.selectedProto = selectEntry(view, TChoiceList::cmbProto, 0);
    state.selectedOS = selectEntry(view, TChoiceList::cmbOS, 0);

    view.showDocument(TViewer::capMemo, formatJsonDocument(root, 2));

    view.setEnabled(TControl::btnGetCertData, true);
    view.setEnabled(TControl::btnGetCapData, false);
    view.bringToFront(TTab::TabSheet3);
}

void GetCertData(TProviderState& state, TMainView& view, const TProviderSettings& settings) {
    state.clientCertText = fetchDocument(clientCertificateUrl(state), apiFetchOptions(state, settings));
    view.showDocument(TViewer::certMemo, state.clientCertText);

    state.createdAt = localNow();
    state.expiresAt = state.createdAt + std::chrono::hours(84 * 24);

    for (const TControl control :
         {TControl::cmbGateway, TControl::cmbPort, TControl::cmbProto, TControl::cmbOS, TControl::btnGenerate}) {
        view.setEnabled(control, true);
    }
    view.setEnabled(TControl::btnGetCertData, false);
    view.bringToFront(TTab::TabSheet4);
}
