#include "support/translated_text.h"

#include <libintl.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/translation.h"

namespace {

constexpr std::string_view openMark = "⟦";
constexpr std::string_view closeMark = "⟧";

// Takes away every marked message, innermost first, so that a message placed into another
// (a cause in a sentence) goes with it.
std::string withoutMarkedMessages(std::string text) {
    for (;;) {
        const std::size_t close = text.find(closeMark);
        if (close == std::string::npos) return text;
        const std::size_t open = text.rfind(openMark, close);
        if (open == std::string::npos) return text;
        text.replace(open, close + closeMark.size() - open, " ");
    }
}

bool hasLetter(std::string_view word) {
    for (const char c : word) {
        if (std::isalpha(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80) != 0) return true;
    }
    return false;
}

// A word that is data: a path or a file name, an address or a host, an option or a command
// line's own word, a number, date or time, the program's name, a placeholder in capitals.
bool isData(std::string_view word) {
    while (!word.empty() && std::string_view("\"'(„“”‚‘«»[,;:").find(word.front()) != std::string_view::npos) {
        word.remove_prefix(1);
    }
    while (!word.empty() && std::string_view("\"')“”‘»],;:.!?").find(word.back()) != std::string_view::npos) {
        word.remove_suffix(1);
    }
    if (word.empty() || !hasLetter(word)) return true;
    if (word.find('/') != std::string_view::npos || word.find('=') != std::string_view::npos) return true;
    if (word.front() == '-' || word.find("velmor") != std::string_view::npos) return true;
    // a usage line's placeholders (FILE, DAYS) and choices (tcp|udp)
    if (word.find('|') != std::string_view::npos) return true;
    bool upperCase = true;
    for (const char c : word) upperCase = upperCase && !std::islower(static_cast<unsigned char>(c)) && (c & 0x80) == 0;
    if (upperCase) return true;
    // host names, file names and versions: letters around a dot
    const std::size_t dot = word.find('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < word.size()) return true;
    return false;
}

std::string dataRemoved(std::string text, const std::vector<std::string>& othersWords) {
    for (const std::string& words : othersWords) {
        for (std::size_t at = text.find(words); !words.empty() && at != std::string::npos; at = text.find(words)) {
            text.replace(at, words.size(), " ");
        }
    }
    return text;
}

template <typename TKeep>
std::string wordsWhere(const std::string& text, TKeep keep) {
    std::istringstream words(text);
    std::string word;
    std::string kept;
    while (words >> word) {
        if (isData(word) || !keep(word)) continue;
        kept += (kept.empty() ? "" : " ") + word;
    }
    return kept;
}

// The catalogue's strings of one kind ("msgid", "msgstr"), continuation lines joined.
std::vector<std::string> catalogueStrings(const std::string& path, std::string_view kind) {
    std::ifstream file(path);
    std::vector<std::string> strings;
    std::string line;
    bool inKind = false;
    while (std::getline(file, line)) {
        if (line.starts_with('"')) {
            if (inKind && !strings.empty()) strings.back() += line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t quote = line.find(" \"");
        inKind = quote != std::string::npos && line.starts_with(kind) && !line.starts_with("#");
        if (inKind) strings.push_back(line.substr(quote + 2, line.size() - quote - 3));
    }
    return strings;
}

std::set<std::string> lowerCaseWords(const std::vector<std::string>& texts) {
    std::set<std::string> words;
    for (std::string text : texts) {
        for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n"))
            text.replace(at, 2, " ");
        std::string word;
        for (const char c : text + " ") {
            if (std::isalpha(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80) != 0) {
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            } else {
                if (word.size() > 1) words.insert(word);
                word.clear();
            }
        }
    }
    return words;
}

std::string lowerCaseLetters(std::string_view word) {
    std::string letters;
    for (const char c : word) {
        if (std::isalpha(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80) != 0) {
            letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return letters;
}

}  // namespace

bool speakLanguage(const std::string& language, const std::string& locale, const std::string& localeFolder) {
    ::setenv("LANGUAGE", language.c_str(), 1);
    ::setenv("LC_ALL", locale.c_str(), 1);
    if (std::setlocale(LC_ALL, locale.c_str()) == nullptr) return false;
    bindtextdomain(textDomain, localeFolder.c_str());
    bind_textdomain_codeset(textDomain, "UTF-8");
    return true;
}

void speakEnglish() {
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    std::setlocale(LC_ALL, "C");
}

std::string unmarkedWords(std::string_view text, const std::vector<std::string>& othersWords) {
    return wordsWhere(dataRemoved(withoutMarkedMessages(std::string(text)), othersWords),
                      [](const std::string&) { return true; });
}

std::set<std::string> englishOnlyWords(const TCatalogues& catalogues) {
    const std::set<std::string> english = lowerCaseWords(catalogueStrings(catalogues.templateFile, "msgid"));
    const std::set<std::string> german = lowerCaseWords(catalogueStrings(catalogues.germanFile, "msgstr"));
    std::set<std::string> only;
    for (const std::string& word : english) {
        if (!german.contains(word)) only.insert(word);
    }
    return only;
}

std::string englishWordsIn(std::string_view text, const std::set<std::string>& englishOnly,
                           const std::vector<std::string>& othersWords) {
    return wordsWhere(dataRemoved(std::string(text), othersWords),
                      [&](const std::string& word) { return englishOnly.contains(lowerCaseLetters(word)); });
}

std::string straightQuotesIn(std::string_view text) {
    std::istringstream words{std::string(text)};
    std::string quoted;
    for (std::string word; words >> word;) {
        if (word.find_first_of("\"'") != std::string::npos) quoted += (quoted.empty() ? "" : " ") + word;
    }
    return quoted;
}
