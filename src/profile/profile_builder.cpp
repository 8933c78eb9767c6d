/*
 * Builds OpenVPN profile text by filling the REPLACE_ placeholders of a fixed template from the
 * provider state. replacementsFor pairs each placeholder with its value, message and placement.
 * refuseUnsafeValues judges each value as it will finally stand. buildProfileText then applies the
 * steps in that same order. btnGenerateClick shows the result only once profileReady holds, and
 * choiceListChanged stores a new list choice before it regenerates.
 */
#include "profile/profile_builder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/app_error.h"
#include "core/translation.h"
#include "profile/number_text.h"

namespace {

std::string makeTemplate() {
    const std::string rule = "# " + std::string(73, '=');
    const std::vector<std::string> lines{
        rule,
        "# This OpenVPN profile was generated from the Velmor VPN servers using",
        "# the VelmorVPN to OpenVPN application by " + std::string(authorName) + ".",
        "#",
        "# Created: REPLACE_CDATE",
        "# Expires: REPLACE_EDATE",
        "#",
        "# Version: " + std::string(programVersion),
        "# License: GPLv3",
        "# Author: " + std::string(authorName),
        "# Project page: " + std::string(projectPageUrl),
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
    // Lines are joined with CR LF, and the last line gets no line end. buildProfileText therefore
    // adds a LF before the Linux lines.
    std::string joined;
    for (const std::string& line : lines) {
        if (!joined.empty()) {
            joined += "\r\n";
        }
        joined += line;
    }
    return joined;
}

// Every occurrence replaced in one left-to-right pass; inserted text is not scanned again.
std::string replaceAll(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string result;
    result.reserve(text.size() + value.size());
    std::size_t from = 0;
    // Each search resumes after the last replacement. With X replaced by "XX", "aXbX" moves from
    // to 2 and then to 4, and gives "aXXbXX".
    for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
        result.append(text.substr(from, at - from));
        result.append(value);
        from = at + placeholder.size();
    }
    result.append(text.substr(from));
    return result;
}

// Only ASCII capitals change, byte by byte, so the bytes of a UTF-8 sequence pass through
// unchanged.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Where a value lands decides what makes it unsafe. OpenVPN reads a profile line by line: a
// line end in a directive's value starts a directive of the value's choosing, and a "<" inside
// an inline block can close the block early. U+2029 counts as a line end because saving
// splits lines there.
enum class TPlacement { block, line };

// One substitution step. The position of a step in the vector is the order in which it is applied,
// and refuseUnsafeValues depends on that order.
struct TReplacement {
    std::string_view placeholder;
    std::string value;
    // The message when the value would break out of its place.
    const char* unsafeMessage;
    TPlacement placement;
};

// A block value may hold line ends but no "<". A line value may hold "<" but no CR, LF or
// paragraph separator.
bool breaksOutOf(std::string_view text, TPlacement placement) {
    if (placement == TPlacement::block) {
        return text.find('<') != std::string_view::npos;
    }
    return text.find_first_of("\r\n") != std::string_view::npos || text.find("\xE2\x80\xA9") != std::string_view::npos;
}

std::vector<TReplacement> replacementsFor(const TProviderState& state) {
    using enum TPlacement;
    TClientCredentials credentials = clientCredentials(state.clientCertText);
    return {
        {"REPLACE_CA_CERT", state.caCertText,
         N_("Unsafe text in the CA certificate: the profile would get extra lines."), block},
        {"REPLACE_DEV", state.ovpnDev, N_("Unsafe text in the dev setting: the profile would get extra lines."), line},
        {"REPLACE_CIPHER", state.ovpnCipher,
         N_("Unsafe text in the cipher setting: the profile would get extra lines."), line},
        {"REPLACE_TLS_CIPHER", state.ovpnTlsCipher,
         N_("Unsafe text in the tls-cipher setting: the profile would get extra lines."), line},
        {"REPLACE_KEEP_ALIVE", state.ovpnKeepalive,
         N_("Unsafe text in the keepalive setting: the profile would get extra lines."), line},
        {"REPLACE_TLS_VERSION_MIN", state.ovpnTlsVersionMin,
         N_("Unsafe text in the tls-version-min setting: the profile would get extra lines."), line},
        {"REPLACE_VERB", state.ovpnVerb, N_("Unsafe text in the verb setting: the profile would get extra lines."),
         line},
        {"REPLACE_AUTH", state.ovpnAuth, N_("Unsafe text in the auth setting: the profile would get extra lines."),
         line},
        {"REPLACE_CLIENT_CERT", std::move(credentials.certificateBlock),
         N_("Unsafe text in the client certificate: the profile would get extra lines."), block},
        {"REPLACE_CLIENT_KEY", std::move(credentials.keyBlock),
         N_("Unsafe text in the private key: the profile would get extra lines."), block},
        {"REPLACE_HOST", hostLabel(state.selectedGateway),
         N_("Unsafe text in the gateway: the profile would get extra lines."), line},
        {"REPLACE_IP", state.selectedGateway, N_("Unsafe text in the gateway: the profile would get extra lines."),
         line},
        {"REPLACE_PORT", state.selectedPort, N_("Unsafe text in the port: the profile would get extra lines."), line},
        // OpenVPN accepts the protocol only in lower case; the lists show it in upper case.
        {"REPLACE_PROTO", lowerCase(state.selectedProto),
         N_("Unsafe text in the protocol: the profile would get extra lines."), line},
        {"REPLACE_CDATE", profileDateText(state.createdAt),
         N_("Unsafe text in the creation date: the profile would get extra lines."), line},
        {"REPLACE_EDATE", profileDateText(state.expiresAt),
         N_("Unsafe text in the expiry date: the profile would get extra lines."), line},
    };
}

// A value is judged as it finally stands in the profile: later steps also replace the
// placeholders it holds, so "REPLACE_CLIENT_CERT" in a one-line setting would pull a whole
// block onto that line.
void refuseUnsafeValues(const std::vector<TReplacement>& steps) {
    // Only later steps are expanded, since earlier ones have already run when this value is
    // inserted. A dev value of "REPLACE_CA_CERT" stays literal, because the CA step runs first.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::string finalValue = steps[i].value;
        for (std::size_t later = i + 1; later < steps.size(); ++later) {
            finalValue = replaceAll(finalValue, steps[later].placeholder, steps[later].value);
        }
        if (breaksOutOf(finalValue, steps[i].placement)) {
            throw TAppError(tr(steps[i].unsafeMessage));
        }
    }
}

std::string& selectionField(TProviderState& state, TChoiceList list) {
    switch (list) {
        case TChoiceList::cmbGateway:
            return state.selectedGateway;
        case TChoiceList::cmbPort:
            return state.selectedPort;
        case TChoiceList::cmbProto:
            return state.selectedProto;
        case TChoiceList::cmbOS:
            return state.selectedOS;
    }
    throw std::logic_error("unknown choice list");
}

}  // namespace

// Built once at static initialisation, and each profile starts from a copy of it.
const std::string profileTemplate = makeTemplate();
// The two lines are separated by CR LF, like the template's lines.
const std::string linuxResolvConfLines = "up /etc/openvpn/update-resolv-conf\r\ndown /etc/openvpn/update-resolv-conf";

// Without both documents and both certificate texts, btnGenerateClick returns without doing
// anything.
bool profileReady(const TProviderState& state) {
    return !state.caCertText.empty() && state.providerDoc.has_value() && state.capabilitiesDoc.has_value() &&
           !state.clientCertText.empty();
}

// Gives the part before the first dot: "a.b.c" gives "a". A host without a dot gives an empty
// string.
std::string hostLabel(std::string_view host) {
    const std::size_t dot = host.find('.');
    return dot == std::string_view::npos ? std::string{} : std::string(host.substr(0, dot));
}

// Writes day-month-year with no leading zeros on the day and month and a two-digit year. "
// HH:MM:SS" is added only when the time is not exactly midnight. Day 5 of month 3, in a year
// ending in 07, at 14:07:09 gives "5-3-07 14:07:09".
std::string profileDateText(TLocalDateTime moment) {
    using namespace std::chrono;
    // Half a millisecond and more rounds up; the milliseconds then play no further part.
    const auto rounded = floor<milliseconds>(moment + microseconds{500});
    const auto day = floor<days>(rounded);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(rounded - day)};

    std::string text;
    appendNumber(text, static_cast<unsigned>(date.day()), 1);
    text += '-';
    appendNumber(text, static_cast<unsigned>(date.month()), 1);
    text += '-';
    // The double modulo keeps negative years within 0 to 99: year -5 gives (-5 + 100) % 100 = 95.
    appendNumber(text, (static_cast<int>(date.year()) % 100 + 100) % 100, 2);
    if (time.hours().count() == 0 && time.minutes().count() == 0 && time.seconds().count() == 0) {
        return text;
    }
    text += ' ';
    appendTimeOfDay(text, time);
    return text;
}

// All values are checked before any substitution, so an unsafe value throws TAppError and no text
// is produced.
std::string buildProfileText(const TProviderState& state) {
    const std::vector<TReplacement> steps = replacementsFor(state);
    refuseUnsafeValues(steps);
    std::string text = profileTemplate;
    // Each step runs over the whole text, including text that earlier steps inserted.
    for (const TReplacement& step : steps) {
        text = replaceAll(text, step.placeholder, step.value);
    }
    // The template ends without a line end, so a LF has to come first.
    if (state.selectedOS == "Linux") {
        text += '\n';
        text += linuxResolvConfLines;
        text += '\n';
    }
    return text;
}

// A TAppError from an unsafe value propagates before setEditorText, so the editor, the tab and the
// download button stay as they were.
void btnGenerateClick(const TProviderState& state, TMainView& view) {
    if (!profileReady(state)) {
        return;
    }
    const std::string text = buildProfileText(state);
    view.setEditorText(TEditor::profileMemo, text);
    view.bringToFront(TTab::TabSheet5);
    view.setEnabled(TControl::btnDownload, true);
}

// The state field is set first, so the regenerated profile uses the new choice. Nothing is
// regenerated until profileReady holds.
void choiceListChanged(TProviderState& state, TMainView& view, TChoiceList list) {
    selectionField(state, list) = view.listText(list);
    btnGenerateClick(state, view);
}
