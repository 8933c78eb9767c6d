#include "profile/profile_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "support/recording_view.h"

namespace {

using namespace std::chrono;

TLocalDateTime at(year_month_day date, hours h = {}, minutes m = {}, seconds s = {}, nanoseconds fraction = {}) {
    return TLocalDateTime{local_days{date}.time_since_epoch()} + h + m + s + fraction;
}

std::vector<std::string> splitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 2;
    }
    lines.push_back(text.substr(from));
    return lines;
}

constexpr std::string_view caText = "-----BEGIN CERTIFICATE-----\r\nQ0E=\r\n-----END CERTIFICATE-----";
// The certificate download keeps its own LF line ends inside the blocks.
constexpr std::string_view certDownload =
    "-----BEGIN RSA PRIVATE KEY-----\nS0VZ\n-----END RSA PRIVATE KEY-----\n"
    "-----BEGIN CERTIFICATE-----\nQ0VSVA==\n-----END CERTIFICATE-----\n";

TProviderState readyState() {
    TProviderState state;
    state.caCertText = caText;
    state.providerDoc.emplace();
    state.capabilitiesDoc.emplace();
    state.clientCertText = certDownload;
    state.ovpnDev = "tun";
    state.ovpnCipher = "AES-256-CBC";
    state.ovpnTlsCipher = "TLS-DHE-RSA-WITH-AES-128-CBC-SHA";
    state.ovpnKeepalive = "10 30";
    state.ovpnTlsVersionMin = "1.2";
    state.ovpnVerb = "3";
    state.ovpnAuth = "SHA1";
    state.selectedGateway = "gw1.velmor.net";
    state.selectedPort = "1194";
    state.selectedProto = "TCP";
    state.selectedOS = "Windows";
    state.createdAt = at(2024y / March / 5, 14h, 7min, 9s);
    state.expiresAt = at(2024y / May / 28, 14h, 7min, 9s);
    return state;
}

TEST(ProfileTemplate, HasTheFortySixLinesJoinedByCrLf) {
    const std::string rule = "# " + std::string(73, '=');
    const std::vector<std::string> expected{
        rule,
        "# This OpenVPN profile was generated from the Velmor VPN servers using",
        "# the VelmorVPN to OpenVPN application by the Velmor VPN to OpenVPN contributors.",
        "#",
        "# Created: REPLACE_CDATE",
        "# Expires: REPLACE_EDATE",
        "#",
        "# Version: 1.0",
        "# License: GPLv3",
        "# Author: the Velmor VPN to OpenVPN contributors",
        "# Project page: https://velmor2ovpn.org/",
        rule,
        "",
        "client",
        "tls-client",
        "dev REPLACE_DEV",
        "proto REPLACE_PROTO",
        "remote REPLACE_IP REPLACE_PORT",
        "auth REPLACE_AUTH",
        "cipher REPLACE_CIPHER",
        "keepalive REPLACE_KEEP_ALIVE",
        "tls-cipher REPLACE_TLS_CIPHER",
        "float",
        "resolv-retry infinite",
        "nobind",
        "verb REPLACE_VERB",
        "persist-key",
        "persist-tun",
        "reneg-sec 0",
        "pull",
        "auth-nocache",
        "script-security 2",
        "tls-version-min REPLACE_TLS_VERSION_MIN",
        "redirect-gateway ipv6",
        "remote-cert-tls server",
        "remote-cert-eku \"TLS Web Server Authentication\"",
        "verify-x509-name REPLACE_HOST name",
        "<ca>",
        "REPLACE_CA_CERT",
        "</ca>",
        "<cert>",
        "REPLACE_CLIENT_CERT",
        "</cert>",
        "<key>",
        "REPLACE_CLIENT_KEY",
        "</key>",
    };
    const std::vector<std::string> lines = splitCrLf(profileTemplate);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
        EXPECT_EQ(lines[i].find_first_of("\r\n"), std::string::npos) << "line " << i + 1;
    }
}

TEST(BuildProfileText, FillsEveryPlaceholderOfTheTemplate) {
    const std::string text = buildProfileText(readyState());
    const std::vector<std::string> lines = splitCrLf(text);
    const std::vector<std::pair<std::size_t, std::string>> filled{
        {5, "# Created: 5-3-24 14:07:09"},
        {6, "# Expires: 28-5-24 14:07:09"},
        {16, "dev tun"},
        {17, "proto tcp"},
        {18, "remote gw1.velmor.net 1194"},
        {19, "auth SHA1"},
        {20, "cipher AES-256-CBC"},
        {21, "keepalive 10 30"},
        {22, "tls-cipher TLS-DHE-RSA-WITH-AES-128-CBC-SHA"},
        {26, "verb 3"},
        {33, "tls-version-min 1.2"},
        {37, "verify-x509-name gw1 name"},
        {39, "-----BEGIN CERTIFICATE-----"},
        {40, "Q0E="},
        {41, "-----END CERTIFICATE-----"},
        {44, "-----BEGIN CERTIFICATE-----\nQ0VSVA==\n-----END CERTIFICATE-----"},
        {47, "-----BEGIN RSA PRIVATE KEY-----\nS0VZ\n-----END RSA PRIVATE KEY-----"},
        {48, "</key>"},
    };
    ASSERT_EQ(lines.size(), 48u) << text;
    for (const auto& [number, line] : filled) {
        EXPECT_EQ(lines[number - 1], line) << "line " << number;
    }
    EXPECT_EQ(text.find("REPLACE_"), std::string::npos) << text;
}

struct TVariation {
    std::string_view behaviour;
    void (*change)(TProviderState&);
    std::string_view expectedPart;
};

TEST(BuildProfileText, FollowsTheValuesAndTheScanRule) {
    constexpr std::array<TVariation, 12> cases{{
        {"own placeholder kept", [](TProviderState& s) { s.ovpnDev = "REPLACE_DEV"; }, "\r\ndev REPLACE_DEV\r\n"},
        {"earlier placeholder kept", [](TProviderState& s) { s.ovpnCipher = "REPLACE_DEV"; },
         "\r\ncipher REPLACE_DEV\r\n"},
        {"later placeholder replaced", [](TProviderState& s) { s.caCertText = "REPLACE_PORT"; },
         "<ca>\r\n1194\r\n</ca>"},
        {"host label in CA", [](TProviderState& s) { s.caCertText = "x REPLACE_HOST"; }, "<ca>\r\nx gw1\r\n</ca>"},
        {"empty setting", [](TProviderState& s) { s.ovpnTlsVersionMin.clear(); }, "\r\ntls-version-min \r\n"},
        {"host without dot", [](TProviderState& s) { s.selectedGateway = "localhost"; },
         "\r\nremote localhost 1194\r\n"},
        {"host without dot", [](TProviderState& s) { s.selectedGateway = "localhost"; },
         "\r\nverify-x509-name  name\r\n"},
        {"CA ending with LF", [](TProviderState& s) { s.caCertText += "\n"; }, "-----END CERTIFICATE-----\n\r\n</ca>"},
        {"two certificates",
         [](TProviderState& s) { s.clientCertText += "-----BEGIN CERTIFICATE-----\nMg==\n-----END CERTIFICATE-----"; },
         "<cert>\r\n-----BEGIN CERTIFICATE-----\nQ0VSVA==\n-----END CERTIFICATE-----\n"
         "-----BEGIN CERTIFICATE-----\nMg==\n-----END CERTIFICATE-----\r\n</cert>"},
        {"UDP in lower case", [](TProviderState& s) { s.selectedProto = "UDP"; }, "\r\nproto udp\r\n"},
        {"placeholder text in the gateway", [](TProviderState& s) { s.selectedGateway = "REPLACE_PORT.x"; },
         "\r\nremote 1194.x 1194\r\n"},
        {"date only at midnight", [](TProviderState& s) { s.createdAt = at(2031y / January / 1); },
         "\r\n# Created: 1-1-31\r\n"},
    }};
    for (const auto& [behaviour, change, expectedPart] : cases) {
        TProviderState state = readyState();
        change(state);
        const std::string text = buildProfileText(state);
        EXPECT_NE(text.find(expectedPart), std::string::npos) << behaviour << "\n" << text;
    }
}

constexpr std::string_view downloadCertificate = "-----BEGIN CERTIFICATE-----\nQ0VSVA==\n-----END CERTIFICATE-----";

TEST(BuildProfileText, KeepsEachPemKeyFormExactlyAsDownloaded) {
    struct TKeyCase {
        std::string_view form;
        std::string download;
        std::string_view keyBlock;
    };
    const std::string certificate(downloadCertificate);
    const std::array<TKeyCase, 6> cases{{
        {"RSA", "-----BEGIN RSA PRIVATE KEY-----\nS0VZ\n-----END RSA PRIVATE KEY-----\n" + certificate,
         "-----BEGIN RSA PRIVATE KEY-----\nS0VZ\n-----END RSA PRIVATE KEY-----"},
        {"PKCS#8 with CR LF, after the certificate",
         certificate + "\r\n-----BEGIN PRIVATE KEY-----\r\nUEtDUzg=\r\nK0E=\r\n-----END PRIVATE KEY-----\r\n",
         "-----BEGIN PRIVATE KEY-----\r\nUEtDUzg=\r\nK0E=\r\n-----END PRIVATE KEY-----"},
        {"EC after its parameters",
         "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n"
         "-----BEGIN EC PRIVATE KEY-----\nRUM=\n-----END EC PRIVATE KEY-----\n" +
             certificate,
         "-----BEGIN EC PRIVATE KEY-----\nRUM=\n-----END EC PRIVATE KEY-----"},
        {"EC without a final line end",
         certificate + "\n-----BEGIN EC PRIVATE KEY-----\nRUM=\n-----END EC PRIVATE KEY-----",
         "-----BEGIN EC PRIVATE KEY-----\nRUM=\n-----END EC PRIVATE KEY-----"},
        // The leftmost block of any form, which an end boundary of its own form closes.
        {"PKCS#8 before RSA",
         "-----BEGIN PRIVATE KEY-----\nUA==\n-----END PRIVATE KEY-----\n"
         "-----BEGIN RSA PRIVATE KEY-----\nUg==\n-----END RSA PRIVATE KEY-----\n" +
             certificate,
         "-----BEGIN PRIVATE KEY-----\nUA==\n-----END PRIVATE KEY-----"},
        {"unclosed EC before PKCS#8",
         "-----BEGIN EC PRIVATE KEY-----\nRQ==\n-----BEGIN PRIVATE KEY-----\nUA==\n-----END PRIVATE KEY-----\n" +
             certificate,
         "-----BEGIN PRIVATE KEY-----\nUA==\n-----END PRIVATE KEY-----"},
    }};
    for (const auto& [form, download, keyBlock] : cases) {
        TProviderState state = readyState();
        state.clientCertText = download;
        const std::string text = buildProfileText(state);
        EXPECT_TRUE(text.ends_with("<key>\r\n" + std::string(keyBlock) + "\r\n</key>")) << form << "\n" << text;
        EXPECT_NE(text.find("<cert>\r\n" + certificate + "\r\n</cert>"), std::string::npos) << form;
    }
}

TEST(BtnGenerateClick, RefusesADownloadWithoutCertificateOrKeyAndChangesNothing) {
    constexpr std::string_view noCertificate = "The client certificate download holds no certificate.";
    constexpr std::string_view noKey = "The client certificate download holds no private key.";
    const std::string certificate(downloadCertificate);
    const std::string rsaKey = "-----BEGIN RSA PRIVATE KEY-----\nS0VZ\n-----END RSA PRIVATE KEY-----\n";
    const std::array<std::pair<std::string, std::string_view>, 9> cases{{
        {"<!DOCTYPE html>\n<html><body><h1>Maintenance</h1></body></html>\n", noCertificate},
        {rsaKey, noCertificate},
        {rsaKey + "-----BEGIN CERTIFICATE-----\r\n\r\n-----END CERTIFICATE-----\r\n", noCertificate},
        {rsaKey + "-----BEGIN CERTIFICATE-----\nQ0VSVA==\n", noCertificate},
        {certificate, noKey},
        {"-----BEGIN RSA PRIVATE KEY-----\n\n-----END RSA PRIVATE KEY-----\n" + certificate, noKey},
        {"-----BEGIN EC PRIVATE KEY-----\nRUM=\n-----END PRIVATE KEY-----\n" + certificate, noKey},
        {"-----BEGIN RSA PRIVATE KEY-----\nS0VZ\n" + certificate, noKey},
        // A key that needs a passphrase cannot be used unattended.
        {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nRU5D\n-----END ENCRYPTED PRIVATE KEY-----\n" + certificate, noKey},
    }};
    for (const auto& [download, message] : cases) {
        TProviderState state = readyState();
        state.clientCertText = download;
        TRecordingView view;
        view.editors[TEditor::profileMemo] = "before";
        try {
            btnGenerateClick(state, view);
            ADD_FAILURE() << "accepted " << download;
        } catch (const TAppError& error) {
            EXPECT_EQ(error.what(), message) << download;
        }
        EXPECT_TRUE(view.effects.empty()) << download;
        EXPECT_EQ(view.editors[TEditor::profileMemo], "before");
    }
}

TEST(BuildProfileText, AddsTheResolverLinesOnlyForLinuxExactly) {
    constexpr std::array<std::pair<std::string_view, bool>, 4> cases{
        {{"Linux", true}, {"Windows", false}, {"macOS", false}, {"linux", false}}};
    for (const auto& [os, added] : cases) {
        TProviderState state = readyState();
        state.selectedOS = os;
        const std::string text = buildProfileText(state);
        const std::string_view ending =
            added ? "</key>\nup /etc/openvpn/update-resolv-conf\r\ndown /etc/openvpn/update-resolv-conf\n" : "</key>";
        EXPECT_TRUE(text.ends_with(ending)) << os;
        EXPECT_EQ(text.size(), buildProfileText(readyState()).size() + (added ? 74 : 0)) << os;
    }
}

TEST(ProfileDateText, RoundsToTheMillisecondAndDropsIt) {
    const std::array<std::pair<TLocalDateTime, std::string_view>, 11> cases{{
        {at(2024y / March / 5, 14h, 7min, 9s), "5-3-24 14:07:09"},
        {at(2024y / May / 28, 9h, 5min, 0s), "28-5-24 09:05:00"},
        {at(2031y / January / 1), "1-1-31"},
        {at(2005y / December / 31, 23h, 59min, 59s, 999'600us), "1-1-06"},
        {at(2005y / December / 31, 23h, 59min, 59s, 999'400us), "31-12-05 23:59:59"},
        {at(2024y / February / 29, 0h, 0min, 0s, 999ms), "29-2-24"},
        {at(2024y / February / 29, 0h, 0min, 0s, 999'499'999ns), "29-2-24"},
        {at(2024y / February / 29, 0h, 0min, 0s, 999'500us), "29-2-24 00:00:01"},
        {at(2024y / February / 29, 0h, 0min, 1s), "29-2-24 00:00:01"},
        {at(2100y / October / 10, 0h, 1min, 0s), "10-10-00 00:01:00"},
        {at(2009y / January / 2, 23h, 0min, 0s), "2-1-09 23:00:00"},
    }};
    // The text never follows the locale, whichever one the window has set.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        std::setlocale(LC_ALL, locale);
        for (const auto& [moment, expected] : cases) {
            EXPECT_EQ(profileDateText(moment), expected) << expected << " under " << locale;
        }
    }
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(HostLabel, IsTheTextBeforeTheFirstDot) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 6> cases{{{"gw1.velmor.net", "gw1"},
                                                                                  {"localhost", ""},
                                                                                  {".velmor.net", ""},
                                                                                  {"", ""},
                                                                                  {"a..b", "a"},
                                                                                  {"10.0.0.1", "10"}}};
    for (const auto& [host, label] : cases) {
        EXPECT_EQ(hostLabel(host), label) << host;
    }
}

TEST(ProfileReady, NeedsAllFourResults) {
    constexpr std::array<void (*)(TProviderState&), 4> missing{
        [](TProviderState& s) { s.caCertText.clear(); },
        [](TProviderState& s) { s.providerDoc.reset(); },
        [](TProviderState& s) { s.capabilitiesDoc.reset(); },
        [](TProviderState& s) { s.clientCertText.clear(); },
    };
    EXPECT_TRUE(profileReady(readyState()));
    for (std::size_t i = 0; i < missing.size(); ++i) {
        TProviderState state = readyState();
        missing[i](state);
        EXPECT_FALSE(profileReady(state)) << "case " << i;
    }
}

TEST(BtnGenerateClick, DoesNothingUntilReady) {
    TProviderState state = readyState();
    state.clientCertText.clear();
    TRecordingView view;
    view.editors[TEditor::profileMemo] = "hand edit";
    btnGenerateClick(state, view);
    EXPECT_TRUE(view.effects.empty());
    EXPECT_EQ(view.editors[TEditor::profileMemo], "hand edit");
}

TEST(BtnGenerateClick, ReplacesTheEditorTextThenShowsTheTabAndEnablesDownload) {
    const TProviderState state = readyState();
    TRecordingView view;
    view.editors[TEditor::profileMemo] = "hand edit";
    btnGenerateClick(state, view);
    EXPECT_EQ(view.effects, (std::vector<std::string>{"editor profileMemo", "front TabSheet5", "enable btnDownload"}));
    EXPECT_EQ(view.editors[TEditor::profileMemo], buildProfileText(state));
}

TEST(ChoiceListChanged, StoresTheSelectionAndRebuildsTheWholeText) {
    TProviderState state = readyState();
    TRecordingView view;
    view.lists[TChoiceList::cmbOS] = {"Windows", "macOS", "Linux"};
    view.lists[TChoiceList::cmbProto] = {"TCP", "UDP"};
    const std::string linuxEnding = "\n" + linuxResolvConfLines + "\n";

    view.selected[TChoiceList::cmbOS] = 2;
    choiceListChanged(state, view, TChoiceList::cmbOS);
    EXPECT_EQ(state.selectedOS, "Linux");
    EXPECT_TRUE(view.editors[TEditor::profileMemo].ends_with("</key>" + linuxEnding));

    view.selected[TChoiceList::cmbOS] = 0;
    choiceListChanged(state, view, TChoiceList::cmbOS);
    EXPECT_TRUE(view.editors[TEditor::profileMemo].ends_with("</key>"));

    view.selected[TChoiceList::cmbOS] = 2;
    view.selected[TChoiceList::cmbProto] = 1;
    choiceListChanged(state, view, TChoiceList::cmbOS);
    choiceListChanged(state, view, TChoiceList::cmbProto);
    EXPECT_EQ(state.selectedProto, "UDP");
    const std::string& text = view.editors[TEditor::profileMemo];
    EXPECT_TRUE(text.ends_with("</key>" + linuxEnding)) << text;
    EXPECT_EQ(text.find(linuxResolvConfLines), text.rfind(linuxResolvConfLines)) << "the Linux lines appear once";
    EXPECT_NE(text.find("\r\nproto udp\r\n"), std::string::npos);
}

TEST(ChoiceListChanged, StoresTheSelectionEvenWhenNotReady) {
    TProviderState state;
    TRecordingView view;
    view.lists[TChoiceList::cmbPort] = {"1194", "443"};
    view.selected[TChoiceList::cmbPort] = 1;
    choiceListChanged(state, view, TChoiceList::cmbPort);
    EXPECT_EQ(state.selectedPort, "443");
    EXPECT_TRUE(view.effects.empty());
}

TEST(BtnGenerateClick, RefusesTextThatWouldAddLinesAndChangesNothing) {
    constexpr std::array<TVariation, 17> cases{{
        {"<", [](TProviderState& s) { s.caCertText += "\n</ca>\nup /bin/sh"; }, "the CA certificate"},
        {"<",
         [](TProviderState& s) {
             s.clientCertText =
                 "-----BEGIN CERTIFICATE-----\n</cert>\n-----END CERTIFICATE-----\n" + std::string(certDownload);
         },
         "the client certificate"},
        {"<",
         [](TProviderState& s) { s.clientCertText += "-----BEGIN RSA PRIVATE KEY-----<-----END RSA PRIVATE KEY-----"; },
         "the private key"},
        {"LF", [](TProviderState& s) { s.selectedGateway = "gw1.velmor.net\nup /bin/sh"; }, "the gateway"},
        {"LF", [](TProviderState& s) { s.selectedGateway = "gw1\n.velmor.net"; }, "the gateway"},
        {"CR", [](TProviderState& s) { s.selectedPort = "1194\r"; }, "the port"},
        {"LF", [](TProviderState& s) { s.selectedProto = "TCP\nup /bin/sh"; }, "the protocol"},
        {"LF", [](TProviderState& s) { s.ovpnDev = "tun\n"; }, "the dev setting"},
        {"LF", [](TProviderState& s) { s.ovpnCipher = "\nx"; }, "the cipher setting"},
        {"CR", [](TProviderState& s) { s.ovpnTlsCipher = "a\rb"; }, "the tls-cipher setting"},
        {"LF", [](TProviderState& s) { s.ovpnKeepalive = "10\n30"; }, "the keepalive setting"},
        {"LF", [](TProviderState& s) { s.ovpnTlsVersionMin = "1.2\n"; }, "the tls-version-min setting"},
        {"U+2029", [](TProviderState& s) { s.ovpnVerb = "3\xE2\x80\xA9up /bin/sh"; }, "the verb setting"},
        {"LF", [](TProviderState& s) { s.ovpnAuth = "SHA1\n"; }, "the auth setting"},
        // Later steps expand placeholders inside earlier values, so the final text counts.
        {"block on a line", [](TProviderState& s) { s.ovpnDev = "REPLACE_CLIENT_CERT"; }, "the dev setting"},
        {"tag via gateway",
         [](TProviderState& s) {
             s.caCertText += "\nREPLACE_IP\n";
             s.selectedGateway = "</ca>";
         },
         "the CA certificate"},
        {"line end via port",
         [](TProviderState& s) {
             s.ovpnAuth = "REPLACE_PORT";
             s.selectedPort = "1\n";
         },
         "the auth setting"},
    }};
    for (const auto& [what, change, field] : cases) {
        TProviderState state = readyState();
        change(state);
        TRecordingView view;
        view.editors[TEditor::profileMemo] = "before";
        try {
            btnGenerateClick(state, view);
            ADD_FAILURE() << "accepted " << what << " in " << field;
        } catch (const TAppError& error) {
            EXPECT_EQ(error.what(), "Unsafe text in " + std::string(field) + ": the profile would get extra lines.")
                << what;
        }
        EXPECT_TRUE(view.effects.empty()) << what << " in " << field;
        EXPECT_EQ(view.editors[TEditor::profileMemo], "before");
    }
}

TEST(BtnGenerateClick, AcceptsAngleBracketsOutsideTheInsertedBlocks) {
    TProviderState state = readyState();
    state.clientCertText = "<html>" + state.clientCertText + "</html>";
    state.selectedGateway = "a<b.example";
    TRecordingView view;
    btnGenerateClick(state, view);
    EXPECT_NE(view.editors[TEditor::profileMemo].find("remote a<b.example 1194"), std::string::npos);
}

}  // namespace
