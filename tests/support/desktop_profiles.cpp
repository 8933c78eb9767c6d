/*
 * Test helpers for the desktop provider flow and NetworkManager. generateDesktopProfile drives one
 * TProviderState through a TRecordingView, picks list entries by their text, and writes the
 * profile editor's contents to a file. connectionField and vpnData read a connection back through
 * the sandbox's nmcli. gatewayServerSettings supplies the matching server side, and decimalSerial
 * lets tests compare certificates by serial number.
 */
#include "support/desktop_profiles.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/c_release.h"
#include "profile/profile_builder.h"
#include "profile/profile_file.h"
#include "provider/provider_steps.h"
#include "support/recording_view.h"

namespace {

// Selects `entry` by its index in the list the view holds, then reports the change to the state;
// with entries {"udp", "tcp"}, "tcp" selects 1. A missing entry throws instead of keeping the old
// selection.
void chooseListEntry(TProviderState& state, TRecordingView& view, TChoiceList list, const std::string& entry) {
    const auto& entries = view.lists[list];
    const auto found = std::find(entries.begin(), entries.end(), entry);
    if (found == entries.end()) throw std::runtime_error("the provider's lists have no entry " + entry);
    view.selected[list] = static_cast<int>(found - entries.begin());
    choiceListChanged(state, view, list);
}

}  // namespace

TProfileDestination generateDesktopProfile(const TFakeProvider& provider, const std::string& proto,
                                           const std::string& path, const std::string& os) {
    TProviderState state;
    TRecordingView view;
    const TProviderSettings settings = provider.settings();
    // The steps run in this order against one state and view; the protocol and OS are chosen only
    // after btnGenerateClick, and an empty `os` leaves that list's selection as it is.
    GetProviderData(state, view, settings);
    GetCACertData(state, view, settings);
    GetCapData(state, view, settings);
    GetCertData(state, view, settings);
    btnGenerateClick(state, view);
    chooseListEntry(state, view, TChoiceList::cmbProto, proto);
    if (!os.empty()) chooseListEntry(state, view, TChoiceList::cmbOS, os);
    writeProfileFile(path, view.editorText(TEditor::profileMemo), view.editorFileForm(TEditor::profileMemo));
    return {state.selectedGateway, state.selectedPort};
}

std::string connectionField(const TNetworkManagerSandbox& networkManager, const std::string& name,
                            const std::string& field) {
    const auto [status, output] = networkManager.nmcli({"--terse", "--fields", field, "connection", "show", name});
    if (status != 0) throw std::runtime_error("nmcli shows no " + field + " of " + name + ": " + output);
    // Terse output reads "field:value", so "vpn.data:a = 1\n" becomes "a = 1" once the trailing
    // newline and spaces are dropped; with no colon, npos + 1 wraps to 0 and the whole output is
    // kept.
    std::string value = output.substr(output.find(':') + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

std::map<std::string, std::string> vpnData(const TNetworkManagerSandbox& networkManager, const std::string& name) {
    std::map<std::string, std::string> data;
    std::istringstream entries(connectionField(networkManager, name, "vpn.data"));
    for (std::string entry; std::getline(entries, entry, ',');) {
        // After the split on commas, " port = 1194" gives data["port"] = "1194". Pieces without "
        // = " are skipped, and a repeated key keeps its last value.
        const auto equals = entry.find(" = ");
        if (equals == std::string::npos) continue;
        const auto start = entry.find_first_not_of(' ');
        data[entry.substr(start, equals - start)] = entry.substr(equals + 3);
    }
    return data;
}

TOpenVpnServerSettings gatewayServerSettings(const TFakeProvider& provider, const TTestCa& clientCa,
                                             const std::string& proto) {
    TServerCertificateRequest serverRequest;
    serverRequest.commonName = "gw1";  // the server's name, which profiles verify
    serverRequest.dnsNames = {"gw1.velmor.test"};
    return TOpenVpnServerSettings{.proto = proto,
                                  .cipher = "AES-256-GCM",
                                  .auth = "SHA256",
                                  .tlsCipher = "TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384",
                                  .tlsVersionMin = "1.2",
                                  .keepalive = "10 30",
                                  .clientCaPem = clientCa.certificatePem(),
                                  .identity = provider.providerCa().issueServer(serverRequest),
                                  .logClientSerials = true};
}

std::string decimalSerial(const std::string& pem) {
    const std::unique_ptr<BIO, TRelease<BIO_free>> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const std::unique_ptr<X509, TRelease<X509_free>> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // A PEM that does not parse gives the text "no certificate" instead of throwing; a serial of
    // 0x1F gives "31".
    if (!certificate) return "no certificate";
    const std::unique_ptr<BIGNUM, TRelease<BN_free>> number(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr));
    char* text = BN_bn2dec(number.get());
    std::string serial = text;
    OPENSSL_free(text);
    return serial;
}
