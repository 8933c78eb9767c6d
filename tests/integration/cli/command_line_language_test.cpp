// The command line in the user's language, run in-process against a fake provider: under the
// pseudo-language every message the commands print is marked, so none escaped translation;
// in German every line is German, GLib's and the C library's parts included, quoted with
// German quotation marks, with the C library's causes in their own letter case and the help's
// placeholders in German.

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "core/cause_text.h"
#include "support/command_line_run.h"
#include "support/fake_provider.h"
#include "support/temp_folder.h"
#include "support/translated_text.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Words that are not the program's messages: GLib's own options heading and option error, English
// under the pseudo-language (GLib has no catalogue for it); the C library's cause of a refused
// connection, printed on a line of its own; `show`'s field names and states, which scripts read
// and which therefore stay English; and data that a word-by-word look would take for words.
std::vector<std::string> othersWords() {
    return {"Options:", "Unknown option", causeOfError(ECONNREFUSED),
            "Subject:", "Issuer:", "Valid from:", "Valid until:", "Days left:", "Desktop connections: none",
            "Desktop connections: unknown", "Desktop connection:", "current,", "behind,", "Automatic renewal: unknown",
            "Automatic renewal: off", "Automatic renewal: on",
            // the usage lines' commands and the fake provider's certificate names: data
            "velmor-vpn-to-openvpn generate", "velmor-vpn-to-openvpn renew", "velmor-vpn-to-openvpn show",
            "velmor-vpn-to-openvpn add-to-desktop", "velmor-vpn-to-openvpn auto-renew", "Velmor Fake Provider CA",
            // GLib's cause for the system bus address every test program has ("disabled:")
            "Unknown or unsupported transport “disabled” for address “disabled:”"};
}

struct TCommand {
    std::vector<std::string> arguments;
    bool failingProvider = false;
};

// Every command, its help, its usual success and its usual failures, in an order in which each
// finds the files the ones before it made.
std::vector<TCommand> everyCommand(const TTempFolder& files) {
    const std::string profile = files.file("gw1.ovpn");
    return {
        {{"--help"}},
        {{"generate", "--help"}},
        {{"renew", "--help"}},
        {{"show", "--help"}},
        {{"add-to-desktop", "--help"}},
        {{"auto-renew", "--help"}},
        {{"generate", "-o", profile, "--os", "linux"}},
        {{"show", profile}},
        {{"renew", profile, "--if-expiring-within", "14"}},
        {{"renew", profile}},
        {{"generate", "-o", files.file("never.ovpn")}, true},
        {{"generate", "-o", profile, "--gateway", "gw9.velmor.test"}},
        {{"generate"}},
        {{"generate", "-o", profile, "--os", "bsd"}},
        {{"--bogus"}},
        {{"frobnicate"}},
        {{"show", files.file("Müll.ovpn")}},
        {{"show", files.write("nocert.ovpn", "client\nremote gw1.velmor.test 1194\n")}},
        {{"renew", files.write("references.ovpn", "client\ncert client.crt\nkey client.key\n")}},
        {{"renew", files.file("Müll.ovpn")}},
        {{"add-to-desktop", files.file("Müll.ovpn")}},
        {{"auto-renew", "maybe", profile}},
    };
}

class CommandLineLanguage : public ::testing::Test {
protected:
    void TearDown() override { speakEnglish(); }

    // Runs every command and hands what it printed to `check`: standard output, then standard
    // error, each whole, as a message may take several lines.
    template <typename TCheck>
    void runEveryCommand(TCheck check) {
        TProviderSettings failing = provider.settings();
        failing.providerDocUrl = "https://127.0.0.1:1/provider.json";
        for (const auto& [arguments, failingProvider] : everyCommand(files)) {
            const TCommandRun result = runInProcess(failingProvider ? failing : provider.settings(), arguments);
            std::string command;
            for (const std::string& argument : arguments) command += " " + argument;
            check(command, result.out);
            check(command, result.err);
        }
    }

    TFakeProvider provider;
    TTempFolder files;
};

TEST_F(CommandLineLanguage, EveryMessageOfEveryCommandIsTranslatable) {
    ASSERT_TRUE(speakLanguage(std::string(pseudoLanguage), pseudoLocale, builtCatalogues().localeFolder));
    const std::vector<std::string> others = othersWords();
    std::size_t lines = 0;
    runEveryCommand([&](const std::string& command, const std::string& printed) {
        lines += linesOf(printed).size();
        EXPECT_EQ(unmarkedWords(printed, others), "") << command << "\n" << printed;
    });
    EXPECT_GT(lines, 40u) << "the commands printed too little to judge";
}

// The help's placeholders that German names in its own words (DATEI, TAGE); HOST, PORT, NAME
// and OPTION are German too.
std::string englishPlaceholdersIn(const std::string& text) {
    static const std::set<std::string> english{"FILE", "DAYS", "COMMAND", "PATH", "OS"};
    std::string found;
    std::string word;
    for (const char c : text + " ") {
        if (c >= 'A' && c <= 'Z') {
            word += c;
            continue;
        }
        if (english.contains(word)) found += (found.empty() ? "" : " ") + word;
        word.clear();
    }
    return found;
}

TEST_F(CommandLineLanguage, GermanSentencesWithGLibsAndTheSystemsPartsInGerman) {
    if (!speakLanguage("de", "de_DE.UTF-8", builtCatalogues().localeFolder)) {
        GTEST_SKIP() << "no German locale (scripts/install-deps test generates de_DE.UTF-8)";
    }
    const std::set<std::string> english = englishOnlyWords(builtCatalogues());
    ASSERT_GT(english.size(), 100u) << "the template or the German catalogue was not read";
    const std::vector<std::string> others = othersWords();
    std::string everything;
    runEveryCommand([&](const std::string& command, const std::string& printed) {
        everything += printed;
        for (const std::string& line : linesOf(printed)) {
            EXPECT_EQ(englishWordsIn(line, english, others), "") << command << "\n" << line;
            EXPECT_EQ(straightQuotesIn(line), "") << command << "\n" << line;
            EXPECT_EQ(englishPlaceholdersIn(line), "") << command << "\n" << line;
        }
    });
    const struct {
        const char* what;
        const char* text;
    } expected[] = {
        {"GLib's option error", "velmor-vpn-to-openvpn: Unbekannte Option --bogus\n"},
        {"the C library's words in a sentence", ": Datei oder Verzeichnis nicht gefunden.\n"},
        {"the C library's cause on a line of its own, its noun capitalised", "\nVerbindungsaufbau abgelehnt\n"},
        {"a value the user gave, in German quotes", "Unbekanntes Gateway „gw9.velmor.test“; "},
        {"a file name in German quotes", "/nocert.ovpn“ gefunden.\n"},
        {"a profile's line in German quotes", "(„cert client.crt“), kein <cert>-Block und "},
        {"a translated placeholder in an option's line", "--output=DATEI"},
        {"a translated placeholder in a usage line", "velmor-vpn-to-openvpn renew DATEI [--if-expiring-within TAGE]"},
    };
    for (const auto& [what, text] : expected) {
        EXPECT_NE(everything.find(text), std::string::npos) << what << ": " << text << "\n" << everything;
    }
}

}  // namespace
