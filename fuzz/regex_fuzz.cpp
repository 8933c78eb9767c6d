// Capture and replacement with the program's expressions on any text, and with any
// replacement text under substitution: no crash, and the results keep their invariants.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "profile/regex_match.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the replacement text, the rest the subject.
    const std::size_t split = input.find('\n');
    const std::string_view replacement = split == std::string_view::npos ? std::string_view{} : input.substr(0, split);
    const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);

    constexpr std::string_view expressions[] = {
        "-----BEGIN CERTIFICATE-----(?s)(.*)-----END CERTIFICATE-----",
        "-----BEGIN RSA PRIVATE KEY-----(?s)(.*)-----END RSA PRIVATE KEY-----",
        "<cert>(?s)(.*)</cert>",
        "<key>(?s)(.*)</key>",
    };
    for (const std::string_view expression : expressions) {
        const std::string capture = regexCapture(text, expression, 1);
        if (capture.size() > text.size() || text.find(capture) == std::string_view::npos) {
            std::abort();
        }
        const std::string whole = regexCapture(text, expression, 0);
        if (!whole.empty() && whole.find(capture) == std::string::npos) {
            std::abort();
        }
        // Without substitution the replacement goes in as it is, once at most for these greedy expressions.
        const std::string replaced = regexReplace(text, expression, replacement, false);
        if (whole.empty() ? replaced != text : replaced.size() != text.size() - whole.size() + replacement.size()) {
            std::abort();
        }
        (void)regexReplace(text, expression, replacement, true);
    }
    return 0;
}
