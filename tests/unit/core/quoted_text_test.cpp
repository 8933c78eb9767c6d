#include "core/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuotedText, KeepsShortTextAndCutsLongTextOnACharacterBoundary) {
    const std::string a199(199, 'a');
    struct TCase {
        const char* name;
        std::string text;
        std::string quoted;
    };
    const TCase cases[] = {
        {"empty", "", ""},
        {"exactly the bound", std::string(200, 'a'), std::string(200, 'a')},
        {"one byte over", std::string(201, 'a'), std::string(200, 'a') + "…"},
        {"a megabyte", std::string(1 << 20, 'a'), std::string(200, 'a') + "…"},
        {"two-byte character across the bound", a199 + "é" + "tail", a199 + "…"},
        {"two-byte character ending at the bound", a199.substr(1) + "é" + "tail", a199.substr(1) + "é…"},
        {"four-byte character across the bound", a199.substr(1) + "\xF0\x9F\x98\x80" + "tail", a199.substr(1) + "…"},
        {"multi-byte text that fits", std::string(100, 'a') + "é", std::string(100, 'a') + "é"},
        // Bytes that are not UTF-8 move the cut back by three bytes at most.
        {"continuation bytes only", std::string(300, '\x80'), std::string(197, '\x80') + "…"},
    };
    for (const auto& [name, text, quoted] : cases) {
        EXPECT_EQ(quotedText(text), quoted) << name;
    }
}

}  // namespace
