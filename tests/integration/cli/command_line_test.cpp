// The command line run in-process through its entry function against a fake provider on
// 127.0.0.1: generate, renew and show, bad arguments, and a failing provider.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_words.h"
#include "cli/console_commands.h"
#include "desktop/connection_record.h"
#include "desktop/pem_contents.h"
#include "profile/dns_hook_check.h"
#include "profile/pem_certificate.h"
#include "profile/profile_builder.h"
#include "profile/profile_file.h"
#include "provider/provider_steps.h"
#include "renew/renewal.h"
#include "support/command_line_run.h"
#include "support/fake_provider.h"
#include "support/recording_view.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Puts the status and both output streams into one text, so a failed expectation shows everything
// the command printed.
std::string describe(const TCommandRun& result) {
    return "status " + std::to_string(result.status) + "\nstdout: " + result.out + "\nstderr: " + result.err;
}

// The profile with the values of its "Created" and "Expires" lines left out.
std::string withoutDates(std::string profile) {
    // Group 1 keeps the label and the rest of the line up to a CR or LF becomes "<date>": "#
    // Expires: 2030-01-01 12:00:00 UTC" turns into "# Expires: <date>". Two profiles fetched a
    // moment apart can differ in these lines alone, so comparisons run on the replaced texts. The
    // pattern is static, so it is compiled once.
    static const std::regex dates("(# Created: |# Expires: )[^\r\n]*");
    return std::regex_replace(profile, dates, "$1<date>");
}

// Only the permission, set-id and sticky bits are kept, so the result compares directly with 0600
// or 0640. A failing stat gives 0, which never equals an expected mode, so a missing file fails
// the check instead of passing it.
mode_t permissions(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Matches on the end of each path the fake provider has recorded, so the API's prefix and version
// part need not be known. Example: "/config/eip-service.json" matches a request for
// ".../1/config/eip-service.json".
bool requested(const TFakeProvider& provider, const std::string& ending) {
    const auto paths = provider.requestedPaths();
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) { return path.ends_with(ending); });
}

// The window's road for these choices: the four steps, Generate, the user's picks in the lists
// (as the entries the lists show), then Download to `path`.
void downloadAsTheWindowDoes(const TProviderSettings& settings, const std::array<std::string, 4>& picks,
                             const std::string& path) {
    // A fresh state and recording view for each download, so nothing carries over from the
    // command-line run or from an earlier case.
    TProviderState state;
    TRecordingView view;
    // The four fetches run in the order the window runs them, each filling the state the next one
    // reads; Generate needs all four before it can fill the lists and the profile.
    GetProviderData(state, view, settings);
    GetCACertData(state, view, settings);
    GetCapData(state, view, settings);
    GetCertData(state, view, settings);
    btnGenerateClick(state, view);
    // The order of these lists matches the order of `picks`: gateway, port, protocol, then
    // operating system.
    constexpr std::array lists{TChoiceList::cmbGateway, TChoiceList::cmbPort, TChoiceList::cmbProto,
                               TChoiceList::cmbOS};
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const auto& entries = view.lists[lists[i]];
        // Picks must be spelled as the lists show them ("UDP", "Linux"), not as the command-line
        // options take them ("udp", "linux").
        const auto found = std::find(entries.begin(), entries.end(), picks[i]);
        // A fatal assertion here ends only this helper, which is why the caller wraps the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_NE(found, entries.end()) << picks[i];
        const int index = static_cast<int>(found - entries.begin());
        // The change handler runs only when the selection really moves, as a list that is clicked
        // on its current entry reports no change; a pick that is already selected leaves the state
        // as Generate made it.
        if (view.selected[lists[i]] != index) {
            view.selected[lists[i]] = index;
            choiceListChanged(state, view, lists[i]);
        }
    }
    // Queues the answer the recording view gives to the save dialog, so the save writes to `path`.
    // The suggested name, the selected gateway plus ".ovpn", is then only a suggestion.
    view.saveAnswers.push_back(path);
    saveEditorToFile(view, TEditor::profileMemo, state.selectedGateway + ".ovpn");
}

// Each test gets its own fake provider and its own temporary folder, so issued certificates,
// recorded requests and files never leak from one test into another.
class CommandLine : public ::testing::Test {
protected:
    // One client certificate for every fetch, so two roads get the same bytes.
    void answerWithOneCertificate() {
        // Issued once by the provider's own CA, then returned for every request to "/3/cert" as
        // key PEM followed by certificate PEM, so two roads that each fetch a certificate save the
        // same key and certificate.
        const TIssuedCertificate issued = provider.providerCa().issueClient("velmor-client-fixed");
        provider.answer("/3/cert", 200, issued.privateKeyPem + issued.certificatePem);
    }

    TFakeProvider provider;
    TTempFolder files;
};

TEST_F(CommandLine, GenerateSavesTheBytesTheWindowDownloadsForTheSameChoices) {
    // Without the fixed answer, the command line and the window would each get a freshly issued
    // certificate and their profiles would differ beyond the date lines.
    answerWithOneCertificate();
    struct TCase {
        std::vector<std::string> options;
        std::array<std::string, 4> windowPicks;
    };
    // The first case takes every default and expects the window's choices gw1, 1194, TCP and
    // Windows; the second uses separate option values in lower case; the third uses the
    // "--option=value" form with mixed case, which must match just the same.
    const std::array cases{
        TCase{{}, {"gw1.velmor.test", "1194", "TCP", "Windows"}},
        TCase{{"--gateway", "gw3.velmor.test", "--port", "53", "--proto", "udp", "--os", "linux"},
              {"gw3.velmor.test", "53", "UDP", "Linux"}},
        TCase{{"--port=80", "--os=macOS", "--proto=TCP"}, {"gw1.velmor.test", "80", "TCP", "macOS"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [options, picks] = cases[i];
        // The case index keeps each case's two files apart in the shared folder.
        const std::string fromCommandLine = files.file("cli-" + std::to_string(i) + ".ovpn");
        const std::string fromWindow = files.file("window-" + std::to_string(i) + ".ovpn");
        std::vector<std::string> arguments{"generate", "--output", fromCommandLine};
        arguments.insert(arguments.end(), options.begin(), options.end());

        // Runs the command line in-process against the fake provider, capturing its status,
        // standard output and standard error.
        const TCommandRun result = runInProcess(provider.settings(), arguments);
        ASSERT_EQ(result.status, 0) << describe(result);
        ASSERT_NO_FATAL_FAILURE(downloadAsTheWindowDoes(provider.settings(), picks, fromWindow));

        const std::string saved = TTempFolder::readFile(fromCommandLine);
        // An empty file would equal an empty download, so emptiness is ruled out before the two
        // are compared.
        ASSERT_NE(saved, "") << i;
        EXPECT_EQ(withoutDates(saved), withoutDates(TTempFolder::readFile(fromWindow))) << i;
        // The saved profile has LF line endings only.
        EXPECT_EQ(saved.find('\r'), std::string::npos) << i;
        // The profile holds the private key, so it must be readable and writable by its owner
        // alone.
        EXPECT_EQ(permissions(fromCommandLine), 0600u) << i;
        // Only the note on a Linux profile's DNS lines may go to standard error.
        const std::optional<std::string> note = dnsHookNote(saved);
        EXPECT_EQ(result.err, note ? "Note: " + *note + "\n" : "") << i;
        // For the second case the line reads "Saved the profile for gw3.velmor.test (port 53, UDP,
        // Linux) to" followed by the path; the picks give the spelling the command prints.
        EXPECT_NE(result.out.find("Saved the profile for " + picks[0] + " (port " + picks[1] + ", " + picks[2] + ", " +
                                  picks[3] + ") to " + fromCommandLine),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("Certificate valid until "), std::string::npos) << result.out;
    }
}

// The gateways are the provider's, so only the provider can tell one that is not listed.
TEST_F(CommandLine, GenerateRefusesAGatewayTheProviderDoesNotListAndListsTheValidOnes) {
    // This file must not come into existence, since the command fails before it saves.
    const std::string output = files.file("never.ovpn");
    const TCommandRun result =
        runInProcess(provider.settings(), {"generate", "--output", output, "--gateway", "gw9.velmor.test"});
    // Status 1, a failure while running, not 2, a usage error: the gateway list is known only
    // after the provider has been asked.
    EXPECT_EQ(result.status, 1) << describe(result);
    EXPECT_EQ(result.err,
              "Unknown gateway \"gw9.velmor.test\"; valid gateways: gw1.velmor.test, gw2.velmor.test, "
              "gw3.velmor.test.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(output));
    // The choice is checked before a client certificate is asked for.
    EXPECT_TRUE(requested(provider, "/config/eip-service.json"));
    EXPECT_TRUE(provider.issuedCertificates().empty());
}

TEST_F(CommandLine, RenewWithinDaysSkipsALastingCertificateAndRenewsOneThatEndsSoon) {
    const std::string lasting = files.file("lasting.ovpn");
    const std::string ending = files.file("ending.ovpn");
    // The first profile gets the provider's default lifetime, which the skipped renewal below
    // reports as 365 days left.
    ASSERT_EQ(runInProcess(provider.settings(), {"generate", "-o", lasting}).status, 0);
    // Three days is within the 14-day threshold, so this second profile will be renewed.
    provider.setClientCertificateLifetime(72h);
    ASSERT_EQ(runInProcess(provider.settings(), {"generate", "-o", ending}).status, 0);
    // The renewed certificate lasts 84 days, which show reports at the end of the test.
    provider.setClientCertificateLifetime(84 * 24h);
    const std::string lastingBefore = TTempFolder::readFile(lasting);
    const std::string endingBefore = TTempFolder::readFile(ending);
    const std::size_t issuedBefore = provider.issuedCertificates().size();

    // The threshold comes after FILE here and in the "=" form before it on the renewal below, so
    // both orders and both spellings are parsed.
    const TCommandRun skipped = runInProcess(provider.settings(), {"renew", lasting, "--if-expiring-within", "14"});
    EXPECT_EQ(skipped.status, 0) << describe(skipped);
    // 365 days is more than 14, so the renewal is skipped with status 0; the file and the count of
    // issued certificates stay as they were.
    EXPECT_NE(skipped.out.find("(365 days left)\nNot renewed: the certificate lasts more than 14 days.\n"),
              std::string::npos)
        << skipped.out;
    EXPECT_EQ(TTempFolder::readFile(lasting), lastingBefore);
    EXPECT_EQ(provider.issuedCertificates().size(), issuedBefore);

    const TCommandRun renewed = runInProcess(provider.settings(), {"renew", "--if-expiring-within=14", ending});
    EXPECT_EQ(renewed.status, 0) << describe(renewed);
    EXPECT_TRUE(renewed.out.starts_with("Renewed the certificate in " + ending + "\nCertificate valid until "))
        << renewed.out;
    // Exactly one certificate is issued for the renewal.
    ASSERT_EQ(provider.issuedCertificates().size(), issuedBefore + 1);
    const std::string after = TTempFolder::readFile(ending);
    EXPECT_NE(after, endingBefore);
    const std::string issued = provider.issuedCertificates().back();
    // The provider's answer holds the key first and then the certificate; the text from
    // "-----BEGIN CERTIFICATE-----" on is the certificate alone, and it must now be in the
    // profile.
    const std::string newCertificate = issued.substr(issued.find("-----BEGIN CERTIFICATE-----"));
    EXPECT_NE(after.find(newCertificate), std::string::npos) << after;

    const TCommandRun shown = runInProcess(provider.settings(), {"show", ending});
    // 84 days from issue reads "Days left: 84", not 83, although seconds have passed since.
    EXPECT_NE(shown.out.find("Days left: 84\n"), std::string::npos) << shown.out;
}

TEST_F(CommandLine, ACertificateThatIsNotValidYetSaysWhenItBeginsAndIsNotRenewedAsExpiring) {
    const std::string future = files.file("future.ovpn");
    // With a second argument the certificate begins later: show reports it becomes valid in 30
    // days while counting 114 days left.
    provider.setClientCertificateLifetime(114 * 24h, 30 * 24h);
    const TCommandRun generated = runInProcess(provider.settings(), {"generate", "-o", future});
    ASSERT_EQ(generated.status, 0) << describe(generated);
    // A certificate that is not valid yet makes generate say when it begins.
    EXPECT_NE(generated.out.find("\nCertificate not valid before "), std::string::npos) << generated.out;
    const std::string before = TTempFolder::readFile(future);
    const std::size_t issuedBefore = provider.issuedCertificates().size();

    const TCommandRun shown = runInProcess(provider.settings(), {"show", future});
    EXPECT_EQ(shown.status, 0) << describe(shown);
    EXPECT_NE(shown.out.find("\nDays left: 114 (not valid yet: valid in 30 days)\n"), std::string::npos) << shown.out;

    // 114 days is more than 14, so a certificate that has not begun is not taken for one that is
    // ending; nothing is fetched and the file is kept.
    const TCommandRun skipped = runInProcess(provider.settings(), {"renew", future, "--if-expiring-within", "14"});
    EXPECT_EQ(skipped.status, 0) << describe(skipped);
    EXPECT_NE(skipped.out.find(" (in 30 days)\nNot renewed: the certificate lasts more than 14 days.\n"),
              std::string::npos)
        << skipped.out;
    EXPECT_EQ(TTempFolder::readFile(future), before);
    EXPECT_EQ(provider.issuedCertificates().size(), issuedBefore);
}

TEST_F(CommandLine, RenewSavesWhatTheRenewTabSaves) {
    const std::string fromCommandLine = files.file("cli.ovpn");
    const std::string fromWindow = files.file("window.ovpn");
    ASSERT_EQ(runInProcess(provider.settings(), {"generate", "--output", fromCommandLine, "--os", "linux"}).status, 0);
    // The window's copy starts out byte for byte the same as the command line's profile.
    files.write("window.ovpn", TTempFolder::readFile(fromCommandLine));
    // Fixed after generating, so both renewals below receive the same key and certificate.
    answerWithOneCertificate();

    const TCommandRun result = runInProcess(provider.settings(), {"renew", fromCommandLine});
    ASSERT_EQ(result.status, 0) << describe(result);
    TProviderState state;
    TRecordingView view;
    // The open and save dialogs both answer with the window's copy, so the window renews that file
    // in place just as the command line does.
    view.openAnswers.push_back(fromWindow);
    view.saveAnswers.push_back(fromWindow);
    // Load, Renew and Save, in the order a user clicks them.
    btnLoadProfileClick(state, view);
    btnRenewCertClick(state, view, provider.settings());
    btnSaveProfileClick(state, view);

    // The whole files are compared byte for byte, date lines included.
    EXPECT_EQ(TTempFolder::readFile(fromCommandLine), TTempFolder::readFile(fromWindow));
    EXPECT_NE(result.out.find("Certificate valid until "), std::string::npos) << result.out;
}

TEST_F(CommandLine, ALinuxProfileWhoseDnsLinesWouldDoNothingHereSaysSoOnGenerateRenewAndShow) {
    const std::string linux = files.file("linux.ovpn");
    const std::string windows = files.file("windows.ovpn");
    const TCommandRun generated = runInProcess(provider.settings(), {"generate", "--output", linux, "--os", "linux"});
    ASSERT_EQ(generated.status, 0) << describe(generated);
    ASSERT_EQ(runInProcess(provider.settings(), {"generate", "--output", windows}).status, 0);
    const std::string profile = TTempFolder::readFile(linux);
    // The Linux profile must hold the resolv.conf hook, or the note would have nothing to be
    // about.
    ASSERT_TRUE(holdsResolvConfHook(profile));
    // What this machine lacks decides the note; where the hook works there is none.
    const std::optional<std::string> note = dnsHookNote(profile);
    const std::string noteLine = note ? "Note: " + *note + "\n" : "";

    EXPECT_EQ(generated.err, noteLine);
    const TCommandRun renewed = runInProcess(provider.settings(), {"renew", linux});
    EXPECT_EQ(renewed.status, 0) << describe(renewed);
    EXPECT_EQ(renewed.err, noteLine);
    const TCommandRun shown = runInProcess(provider.settings(), {"show", linux});
    // Show prints the note on standard output after the certificate's lines, whereas generate and
    // renew print it on standard error.
    EXPECT_NE(shown.out.find("\n" + noteLine), std::string::npos) << shown.out;
    EXPECT_TRUE(shown.out.starts_with("Subject: ")) << shown.out;

    // A Windows profile has no such DNS lines, so neither renew nor show says anything about them.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"renew", windows}, {"show", windows}}) {
        const TCommandRun other = runInProcess(provider.settings(), arguments);
        EXPECT_EQ(other.err, "") << arguments.front();
        EXPECT_EQ(other.out.find("Note: "), std::string::npos) << other.out;
    }
}

TEST_F(CommandLine, ShowTellsSubjectIssuerValidityAndDaysLeft) {
    const std::string fresh = files.file("fresh.ovpn");
    const std::string expired = files.file("expired.ovpn");
    // Three days and a half hour: the part day counts as a whole one, so show says 4 days left,
    // not 3.
    provider.setClientCertificateLifetime(72h + 30min);
    ASSERT_EQ(runInProcess(provider.settings(), {"generate", "--output", fresh}).status, 0);
    // A negative lifetime gives a certificate that ended half an hour ago; it is the provider's
    // second client, so its subject is velmor-client-2.
    provider.setClientCertificateLifetime(-30min);
    ASSERT_EQ(runInProcess(provider.settings(), {"generate", "--output", expired}).status, 0);

    // regex_match must cover the whole output, so show prints exactly these seven lines, dates as
    // "YYYY-MM-DD HH:MM:SS UTC".
    const std::regex freshForm(
        "Subject: CN=velmor-client-1\n"
        "Issuer: CN=Velmor Fake Provider CA\n"
        "Valid from: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n"
        "Valid until: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n"
        "Days left: 4\n"
        "Desktop connections: [^\n]*\n"
        "Automatic renewal: [^\n]*\n");
    const TCommandRun shownFresh = runInProcess(provider.settings(), {"show", fresh});
    EXPECT_EQ(shownFresh.status, 0) << describe(shownFresh);
    EXPECT_TRUE(std::regex_match(shownFresh.out, freshForm)) << shownFresh.out;

    const TCommandRun shownExpired = runInProcess(provider.settings(), {"show", expired});
    EXPECT_EQ(shownExpired.status, 0) << describe(shownExpired);
    EXPECT_NE(shownExpired.out.find("Subject: CN=velmor-client-2\n"), std::string::npos) << shownExpired.out;
    EXPECT_NE(shownExpired.out.find("\nDays left: 0 (expired)\n"), std::string::npos) << shownExpired.out;

    // A profile without a certificate block is a failure, status 1, and prints nothing on standard
    // output.
    const std::string noCertificate = files.write("plain.ovpn", "client\nremote gw1.velmor.test 1194\n");
    const TCommandRun shownNone = runInProcess(provider.settings(), {"show", noCertificate});
    EXPECT_EQ(shownNone.status, 1);
    EXPECT_EQ(shownNone.err, "No client certificate found in \"" + noCertificate + "\".\n");
    EXPECT_EQ(shownNone.out, "");
}

TEST_F(CommandLine, BadArgumentsEndWithStatusTwoBeforeAnythingIsFetched) {
    // A real file, so cases that name it fail on their arguments, not on a missing file; the end
    // of the test checks it still holds "client\n".
    const std::string profile = files.write("profile.ovpn", "client\n");
    struct TCase {
        std::vector<std::string> arguments;
        const char* message;
    };
    const std::array cases{
        TCase{{"frobnicate"}, "Unknown command \"frobnicate\"\nTry \"velmor-vpn-to-openvpn --help\"."},
        TCase{{"--output", "x.ovpn"}, "Unknown option --output\nTry \"velmor-vpn-to-openvpn --help\"."},
        TCase{{"--"}, "No command given\nTry \"velmor-vpn-to-openvpn --help\"."},
        TCase{{"generate"}, "generate needs --output FILE\nTry \"velmor-vpn-to-openvpn generate --help\"."},
        TCase{{"generate", "--output"},
              "Missing argument for --output\nTry \"velmor-vpn-to-openvpn generate --help\"."},
        TCase{{"generate", "-o", "x.ovpn", "gw1"},
              "Unexpected argument \"gw1\"\nTry \"velmor-vpn-to-openvpn generate --help\"."},
        TCase{{"generate", "-o", "x.ovpn", "--colour"},
              "Unknown option --colour\nTry \"velmor-vpn-to-openvpn generate --help\"."},
        TCase{{"generate", "--output", ""},
              "--output needs a file name, not an empty one\nTry \"velmor-vpn-to-openvpn generate --help\"."},
        TCase{{"generate", "-o", "x.ovpn", "--port", "443"},
              "--port takes 53, 80 or 1194, not \"443\"\nTry \"velmor-vpn-to-openvpn generate --help\"."},
        TCase{{"generate", "-o", "x.ovpn", "--proto=sctp"},
              "--proto takes tcp or udp, not \"sctp\"\nTry \"velmor-vpn-to-openvpn generate --help\"."},
        TCase{{"generate", "-o", "x.ovpn", "--os", "bsd"},
              "--os takes windows, linux or macos, not \"bsd\"\nTry \"velmor-vpn-to-openvpn generate --help\"."},
        TCase{{"renew"}, "renew needs the profile FILE\nTry \"velmor-vpn-to-openvpn renew --help\"."},
        TCase{{"renew", profile, profile}, "renew takes one profile FILE\nTry \"velmor-vpn-to-openvpn renew --help\"."},
        TCase{{"renew", ""},
              "renew needs a profile FILE, not an empty name\nTry \"velmor-vpn-to-openvpn renew --help\"."},
        TCase{{"renew", profile, "--if-expiring-within", "soon"},
              "--if-expiring-within takes a whole number of days from 0 to 36500, not \"soon\"\n"
              "Try \"velmor-vpn-to-openvpn renew --help\"."},
        TCase{{"renew", profile, "--if-expiring-within=-1"},
              "--if-expiring-within takes a whole number of days from 0 to 36500, not \"-1\"\n"
              "Try \"velmor-vpn-to-openvpn renew --help\"."},
        TCase{{"renew", profile, "--if-expiring-within", "36501"},
              "--if-expiring-within takes a whole number of days from 0 to 36500, not \"36501\"\n"
              "Try \"velmor-vpn-to-openvpn renew --help\"."},
        TCase{{"show"}, "show needs the profile FILE\nTry \"velmor-vpn-to-openvpn show --help\"."},
        TCase{{"show", ""}, "show needs a profile FILE, not an empty name\nTry \"velmor-vpn-to-openvpn show --help\"."},
        TCase{{"show", profile, "--if-expiring-within", "3"},
              "Unknown option --if-expiring-within\nTry \"velmor-vpn-to-openvpn show --help\"."},
        TCase{{"auto-renew"},
              "auto-renew needs on or off and the profile FILE\nTry \"velmor-vpn-to-openvpn auto-renew --help\"."},
        TCase{{"auto-renew", "maybe", profile},
              "auto-renew takes on or off, not \"maybe\"\nTry \"velmor-vpn-to-openvpn auto-renew --help\"."},
        TCase{{"auto-renew", "on"},
              "auto-renew needs the profile FILE\nTry \"velmor-vpn-to-openvpn auto-renew --help\"."},
        TCase{{"auto-renew", "off", profile, profile},
              "auto-renew takes one profile FILE\nTry \"velmor-vpn-to-openvpn auto-renew --help\"."},
        TCase{{"auto-renew", "ON", ""},
              "auto-renew needs a profile FILE, not an empty name\nTry \"velmor-vpn-to-openvpn auto-renew --help\"."},
        TCase{{"auto-renew", "on", profile, "--now"},
              "Unknown option --now\nTry \"velmor-vpn-to-openvpn auto-renew --help\"."},
        TCase{{"add-to-desktop"},
              "add-to-desktop needs the profile FILE\nTry \"velmor-vpn-to-openvpn add-to-desktop --help\"."},
        TCase{{"add-to-desktop", profile, "--name", ""},
              "--name needs a name, not an empty text\nTry \"velmor-vpn-to-openvpn add-to-desktop --help\"."},
        TCase{{"add-to-desktop", profile, "--name"},
              "Missing argument for --name\nTry \"velmor-vpn-to-openvpn add-to-desktop --help\"."},
    };
    // Every usage error ends with status 2, one message on standard error after the program's name
    // and a colon, and nothing on standard output.
    for (const auto& [arguments, message] : cases) {
        const TCommandRun result = runInProcess(provider.settings(), arguments);
        EXPECT_EQ(result.status, 2) << arguments.back() << "\n" << describe(result);
        EXPECT_EQ(result.err, "velmor-vpn-to-openvpn: " + std::string(message) + "\n") << arguments.back();
        EXPECT_EQ(result.out, "");
    }
    // Across all cases not one request reached the provider: arguments are checked before any
    // fetch.
    EXPECT_TRUE(provider.requestedPaths().empty());
    EXPECT_EQ(TTempFolder::readFile(profile), "client\n");
}

TEST_F(CommandLine, HelpAndVersionGoToStandardOutput) {
    // Both "--help" and "-h" are taken, for the program and for each command.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"generate", "--help"}, {"renew", "--help"}, {"show", "-h"},
             {"auto-renew", "--help"}}) {
        const TCommandRun result = runInProcess(provider.settings(), arguments);
        EXPECT_EQ(result.status, 0) << arguments.front();
        EXPECT_TRUE(result.out.starts_with("Usage:\n  velmor-vpn-to-openvpn ")) << result.out;
        // Each usage text names --help itself.
        EXPECT_NE(result.out.find("--help"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
    }
    const TCommandRun version = runInProcess(provider.settings(), {"--version"});
    EXPECT_EQ(version.status, 0);
    // The version is exactly this one line on standard output.
    EXPECT_EQ(version.out, "velmor-vpn-to-openvpn 1.0\n");
}

// The program's --help is where a user looks first: it names every command with every option
// that the command's own --help lists, and says that a renewal reaches the desktop's connections.
TEST_F(CommandLine, TheProgramsHelpNamesEveryCommandWithItsOptions) {
    // The program's general help, which every command and option below must appear in.
    const std::string help = runInProcess(provider.settings(), {"--help"}).out;
    // Matches long options such as "--if-expiring-within"; short options and values are not
    // matched.
    const std::regex option("--[a-z][a-z-]*");
    // Words that do not begin with '-' are the commands; the rest are options of the program as a
    // whole.
    for (const std::string_view word : commandLineWords) {
        if (word.starts_with('-')) continue;
        const std::string command(word);
        // A command is listed at the start of an indented line, two spaces in and followed by a
        // space.
        EXPECT_NE(help.find("\n  " + command + " "), std::string::npos) << command << "\n" << help;
        const std::string own = runInProcess(provider.settings(), {command, "--help"}).out;
        ASSERT_TRUE(own.starts_with("Usage:")) << command;
        for (auto found = std::sregex_iterator(own.begin(), own.end(), option); found != std::sregex_iterator();
             ++found) {
            // Every usage text names --help, so it is left out of the options to look for.
            if (found->str() == "--help") continue;
            EXPECT_NE(help.find(found->str()), std::string::npos) << command << " " << found->str() << "\n" << help;
        }
    }
    // The sentence is wrapped in the help, its second line indented to the column of the
    // descriptions.
    EXPECT_NE(help.find("into the\n                 desktop's VPN connections made from it"), std::string::npos) << help;
}

TEST_F(CommandLine, AFailingProviderEndsWithStatusOneAndTheErrorBoxMessageAndLeavesTheFileAsItWas) {
    const std::string existing = "an earlier profile\n";
    // Written with mode 0640, so the test can tell afterwards that a failed generate kept both the
    // bytes and the mode.
    const std::string generated = files.write("generated.ovpn", existing, 0640);
    // Made while the provider still works, so the renewal below has a whole profile to renew.
    ASSERT_EQ(runInProcess(provider.settings(), {"generate", "--output", files.file("renewed.ovpn")}).status, 0);
    const std::string renewed = files.file("renewed.ovpn");
    const std::string renewedBefore = TTempFolder::readFile(renewed);

    // From here on the certificate request fails, while the provider document and the CA still
    // answer.
    provider.answer("/3/cert", 500, "down for maintenance\n");
    const TCommandRun generateRun = runInProcess(provider.settings(), {"generate", "--output", generated});
    EXPECT_EQ(generateRun.status, 1) << describe(generateRun);
    // The message names the failing step, "Client certificate", with its URL, then the cause: the
    // text of the window's error box.
    EXPECT_EQ(generateRun.err,
              "Client certificate " + provider.apiUri() + "/3/cert: Unexpected response status code: 500.\n");
    EXPECT_EQ(generateRun.out, "");

    const TCommandRun renewRun = runInProcess(provider.settings(), {"renew", renewed});
    EXPECT_EQ(renewRun.status, 1) << describe(renewRun);
    // Renewal asks for its certificate at the renewal URL, and the message names that URL.
    EXPECT_EQ(renewRun.err,
              "Client certificate " + provider.settings().renewCertUrl + ": Unexpected response status code: 500.\n");

    // Now the very first fetch fails, so generate stops at the provider document.
    provider.answer("/provider.json", 404, "gone\n");
    const TCommandRun early = runInProcess(provider.settings(), {"generate", "--output", generated});
    EXPECT_EQ(early.err, "Provider document " + provider.settings().providerDocUrl +
                             ": Unexpected response status code: 404.\n");

    // None of the failures touched the existing files or the mode of the one written as 0640.
    EXPECT_EQ(TTempFolder::readFile(generated), existing);
    EXPECT_EQ(permissions(generated), 0640u);
    EXPECT_EQ(TTempFolder::readFile(renewed), renewedBefore);
    const auto left = std::filesystem::directory_iterator(files.path());
    // Only generated.ovpn and renewed.ovpn remain in the folder: no temporary file was left behind
    // by the failed saves.
    EXPECT_EQ(std::distance(left, std::filesystem::directory_iterator{}), 2) << "no temporary file is left";
}

// Every request for a client certificate makes the provider issue one, so renewal refuses a
// profile it cannot renew whole before it asks, and leaves the file byte for byte.
TEST_F(CommandLine, RenewRefusesAProfileItCannotRenewWholeBeforeAnythingIsFetched) {
    const std::string generated = files.file("whole.ovpn");
    ASSERT_EQ(runInProcess(provider.settings(), {"generate", "--output", generated}).status, 0);
    const std::string whole = TTempFolder::readFile(generated);
    // Replaces the text from the first `open` through the end of the first `close` with `by`:
    // "<cert>…</cert>" becomes "cert client.crt".
    const auto replaced = [&](std::string_view open, std::string_view close, const std::string& by) {
        std::string text = whole;
        const std::size_t start = text.find(open);
        const std::size_t end = text.find(close) + close.size();
        return text.replace(start, end - start, by);
    };
    const std::string certReference = replaced("<cert>", "</cert>", "cert client.crt");
    struct TCase {
        const char* name;
        std::string profile;
        const char* reason;
    };
    const std::array cases{
        TCase{"cert-file.ovpn", certReference, "its certificate is a file reference (\"cert client.crt\"), not a <cert> block"},
        TCase{"key-file.ovpn", replaced("<key>", "</key>", "key client.key"),
              "its private key is a file reference (\"key client.key\"), not a <key> block"},
        TCase{"both-files.ovpn", certReference.substr(0, certReference.find("<key>")) + "key client.key\n",
              "its certificate is a file reference (\"cert client.crt\"), not a <cert> block, and its private key is a "
              "file reference (\"key client.key\"), not a <key> block"},
        TCase{"two-certs.ovpn", whole + "<cert>\nB\n</cert>\n", "it has 2 <cert> blocks"},
        TCase{"empty-key.ovpn", replaced("<key>", "</key>", "<key>\n</key>"), "its <key> block is empty"},
    };
    const std::size_t requestsBefore = provider.requestedPaths().size();
    for (const auto& [name, profile, reason] : cases) {
        const std::string path = files.write(name, profile, 0600);
        // Each profile is tried with and without a threshold, so the check comes before any expiry
        // test.
        for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--if-expiring-within", "14"}}) {
            std::vector<std::string> arguments{"renew", path};
            arguments.insert(arguments.end(), options.begin(), options.end());
            const TCommandRun result = runInProcess(provider.settings(), arguments);
            EXPECT_EQ(result.status, 1) << name << "\n" << describe(result);
            EXPECT_EQ(result.err, path + ": This profile cannot be renewed: " + reason + ".\n") << name;
            EXPECT_EQ(result.out, "") << name;
            // The refused profile is left byte for byte.
            EXPECT_EQ(TTempFolder::readFile(path), profile) << name;
        }
    }
    // No case made a request: a certificate is never asked for a profile that cannot take it.
    EXPECT_EQ(provider.requestedPaths().size(), requestsBefore);
}

// What can be known without the provider is checked before it is asked for a certificate:
// a save that would fail costs no certificate.
TEST_F(CommandLine, AFailingSaveIsFoundBeforeAnythingIsFetched) {
    // The folder does not exist, so the file cannot be created; that is found before the provider
    // is asked anything.
    const std::string inMissingFolder = files.file("missing/velmor.ovpn");
    const TCommandRun generated = runInProcess(provider.settings(), {"generate", "--output", inMissingFolder});
    EXPECT_EQ(generated.status, 1) << describe(generated);
    EXPECT_EQ(generated.err, "Unable to create file \"" + inMissingFolder + "\": No such file or directory.\n");
    EXPECT_TRUE(provider.requestedPaths().empty());

    // The link needs owners other than the test's own account, which only root can set.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a link planted by another user needs two users: run as root";
    }
    // A shared sticky folder of another user, and in it a link that a third user planted to the
    // profile: the save through it would be refused, so the renewal is refused before the fetch.
    // Where the kernel protects such links (fs.protected_symlinks=1, the default of most
    // distributions) it refuses the profile's load through the link first, and that is as good.
    const std::string target = files.file("profile.ovpn");
    ASSERT_EQ(runInProcess(provider.settings(), {"generate", "--output", target}).status, 0);
    const std::string before = TTempFolder::readFile(target);
    const std::size_t requestsBefore = provider.requestedPaths().size();
    const std::string shared = files.file("shared");
    // chmod repeats the mode because the umask may strip bits from mkdir's; 01777 is writable by
    // all and sticky, owned here by uid 65534.
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    const std::string link = shared + "/profile.ovpn";
    // The link belongs to uid 65533, neither the folder's owner nor the target's; lchown changes
    // the link, not its target.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65533, 65533), 0);

    const TCommandRun renewed = runInProcess(provider.settings(), {"renew", link});
    EXPECT_EQ(renewed.status, 1) << describe(renewed);
    const std::string programRefusal =
        "Unable to create file \"" + link + "\": the folder \"" + shared + "\" belongs to another account.\n";
    const std::string kernelRefusal = "Unable to open file \"" + link + "\": Permission denied.\n";
    // Either the program refuses the save through the link, or the kernel refuses to open it; both
    // stop the renewal before the fetch.
    EXPECT_TRUE(renewed.err == programRefusal || renewed.err == kernelRefusal) << renewed.err;
    EXPECT_EQ(provider.requestedPaths().size(), requestsBefore);
    EXPECT_EQ(TTempFolder::readFile(target), before);
}

// The certificate a renewal replaces goes into the profile's record before anything is fetched,
// so a desktop connection that still holds it is found later whatever fails after; a record that
// cannot be written stops the renewal before it costs a certificate.
TEST_F(CommandLine, RenewRecordsTheCertificateItReplacesBeforeItAsksForANewOne) {
    const std::string profile = files.file("recorded.ovpn");
    ASSERT_EQ(runInProcess(provider.settings(), {"generate", "--output", profile}).status, 0);
    const std::string before = TTempFolder::readFile(profile);
    // The SHA-256 of the DER certificate the profile holds now; value() requires the profile to
    // hold one.
    const std::string fingerprint = sha256Hex(profileCertificateDer(before).value());

    // The renewal will fail at the certificate request, after the record has been written.
    provider.answer("/3/cert", 500, "down for maintenance\n");
    const TCommandRun failed = runInProcess(provider.settings(), {"renew", profile});
    EXPECT_EQ(failed.status, 1) << describe(failed);
    // The old certificate is in the record's history although nothing new was fetched.
    EXPECT_TRUE(readConnectionRecord(connectionRecordPath(profile)).history.has(fingerprint))
        << "recorded although the renewal failed after it";

    const TTempFolder state("shared-state");
    const std::string own = state.file("velmor-vpn-to-openvpn");
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    // mkdir is made with 0700 and chmod then opens it to every account, whatever the umask left.
    ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
    // The state folder is restored after the run, so later tests write their records where they
    // did before.
    const std::string stateBefore = std::getenv("XDG_STATE_HOME");
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    const std::size_t requestsBefore = provider.requestedPaths().size();
    // The record now has to go into the folder every account can write, which the renewal refuses.
    const TCommandRun refused = runInProcess(provider.settings(), {"renew", profile});
    ::setenv("XDG_STATE_HOME", stateBefore.c_str(), 1);

    EXPECT_EQ(refused.status, 1) << describe(refused);
    // Only the first line of the message is compared.
    EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')),
              "Not renewed: the certificate the profile holds now cannot be recorded: Other accounts can write the "
              "folder \"" + own + "\", so nothing is written there: make it yours alone with \"chmod 700\".");
    EXPECT_EQ(provider.requestedPaths().size(), requestsBefore) << "nothing was fetched";
    EXPECT_EQ(TTempFolder::readFile(profile), before);
    // Nothing was written into the folder others can write.
    EXPECT_TRUE(std::filesystem::is_empty(own));
}

// On the command line an error names the step that failed and, where it is known, its cause on a
// line of its own.
TEST_F(CommandLine, AnErrorNamesTheStepAndItsCause) {
    TProviderSettings htmlPage = provider.settings();
    // A 200 answer that is HTML, not JSON: the step is named, with the parser's cause.
    provider.answer("/provider.json", 200, "<html><body>Welcome</body></html>");
    const TCommandRun html = runInProcess(htmlPage, {"generate", "--output", files.file("a.ovpn")});
    EXPECT_EQ(html.status, 1);
    EXPECT_EQ(html.err, "Provider document " + htmlPage.providerDocUrl + ": Invalid character at line 1, pos 0: '<'.\n");

    TProviderSettings untrusted = provider.settings();
    // Without trust anchors the provider's certificate cannot be verified, so the first connection
    // fails.
    untrusted.fetch.trustAnchorsPem.clear();
    const TCommandRun unverified = runInProcess(untrusted, {"generate", "--output", files.file("b.ovpn")});
    EXPECT_EQ(unverified.status, 1);
    EXPECT_TRUE(unverified.err.starts_with("Provider document " + untrusted.providerDocUrl + ": Connect to ")) << unverified.err;
    EXPECT_TRUE(unverified.err.ends_with(" failed.\ncertificate verify failed: unable to get local issuer certificate\n"))
        << unverified.err;

    // A port that nothing listens on: taken from a server that has just closed.
    std::string closedUrl;
    {
        const TFakeProvider gone;
        closedUrl = gone.settings().providerDocUrl;
    }
    TProviderSettings refused = provider.settings();
    refused.providerDocUrl = closedUrl;
    const TCommandRun noServer = runInProcess(refused, {"generate", "--output", files.file("c.ovpn")});
    EXPECT_EQ(noServer.status, 1);
    EXPECT_TRUE(noServer.err.starts_with("Provider document " + closedUrl + ": Connect to 127.0.0.1:")) << noServer.err;
    // The connection is refused, and that cause stands on a line of its own.
    EXPECT_TRUE(noServer.err.ends_with(" failed.\nConnection refused\n")) << noServer.err;
}

}  // namespace
