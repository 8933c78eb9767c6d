#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// What the translation tests need to judge a text the program shows.
//
// The pseudo-language en@pseudo, made by the build from the message template, wraps every
// message in ⟦…⟧. A text shown under it holds nothing outside the marks but data: names of
// files, addresses, numbers and dates, options and commands, and the words of others that the
// caller names (GLib's own help headings, for example).

inline constexpr std::string_view pseudoLanguage = "en@pseudo";
// The locale the pseudo-language is spoken under: the C library ignores LANGUAGE under C and,
// from glibc 2.41 on, under C.UTF-8 too, so it needs a real one.
inline constexpr const char* pseudoLocale = "en_US.UTF-8";

// Where the build keeps what the tests read: the compiled catalogues beside the program, the
// template and the German catalogue.
struct TCatalogues {
    std::string localeFolder;
    std::string templateFile;
    std::string germanFile;
};

#ifdef VELMOR_BINARY_DIR
inline TCatalogues builtCatalogues() {
    return {VELMOR_BINARY_DIR "/src/app/locale", VELMOR_BINARY_DIR "/po/velmor-vpn-to-openvpn.pot",
            VELMOR_SOURCE_DIR "/po/de.po"};
}
#endif

// Makes this process speak `language` ("de", "en@pseudo") from the catalogues in
// `localeFolder`, with the locale `locale` ("de_DE.UTF-8"); GLib and the C library follow
// LANGUAGE too. Returns false when the locale is not installed.
bool speakLanguage(const std::string& language, const std::string& locale, const std::string& localeFolder);

// Back to the untranslated program in the C locale.
void speakEnglish();

// What is left of `text` once the marked messages and the data are taken away: the words that
// escaped marking, joined by blanks; "" when there are none. `othersWords` are texts that are
// not the program's (GLib's headings), taken away as data.
std::string unmarkedWords(std::string_view text, const std::vector<std::string>& othersWords = {});

// The words of the program's English messages that no German translation uses ("could",
// "file", "renewed"): read from the template and po/de.po. A German text holding one of them
// has English left in it.
std::set<std::string> englishOnlyWords(const TCatalogues& catalogues);

// The words of `englishOnly` in `text` outside data, joined by blanks; "" when there are none.
std::string englishWordsIn(std::string_view text, const std::set<std::string>& englishOnly,
                           const std::vector<std::string>& othersWords = {});

// The words of `text` that hold a straight quote (" or '), joined by blanks; "" when there are
// none. A German message quotes with „…“ or ‚…‘.
std::string straightQuotesIn(std::string_view text);
