#include <gtest/gtest.h>

#include <array>

#include "profile/editor_text.h"

namespace {

using Lines = std::vector<std::string>;

TEST(EditorLines, SplitsAtEveryLineEndWithoutEmptyLastLine) {
    const std::array<std::pair<std::string, Lines>, 10> cases{{
        {"", {}},
        {"A\r\nB", {"A", "B"}},
        {"A\r\nB\r\n", {"A", "B"}},
        {"A\n\n", {"A", ""}},
        {"\n", {""}},
        {"A\n\r\nB", {"A", "", "B"}},
        {"A\rB\r", {"A", "B"}},
        {"A\xE2\x80\xA9" "B", {"A", "B"}},
        {"\n\n", {"", ""}},
        {"A\xE2\x80\xA8" "B", {"A\xE2\x80\xA8" "B"}},  // U+2028 is no line end here
    }};
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(editorLines(text), expected) << text;
    }
}

TEST(AppendEditorLine, PutsALineEndBeforeOnlyWhenTheTextLacksOne) {
    const std::array<std::array<std::string, 3>, 6> cases{{
        {"", "x", "x\n"},
        {"</key>", "x", "</key>\nx\n"},
        {"a\n", "x", "a\nx\n"},
        {"a\r", "x", "a\rx\n"},
        {"a\xE2\x80\xA9", "x", "a\xE2\x80\xA9x\n"},
        {"a", "up\r\ndown", "a\nup\r\ndown\n"},
    }};
    for (const auto& [text, line, expected] : cases) {
        EXPECT_EQ(appendEditorLine(text, line), expected) << text;
    }
}

}  // namespace
