/*
 * Tests regexCapture and regexReplace, which accept only expressions made of a literal begin text,
 * then "(?s)(.*)", then an optional literal end text. The capture cases show the chosen match: the
 * leftmost begin text, then the last end text that starts after the whole begin text. Case
 * matters, and any miss yields an empty string. The replace cases cover group references, escapes
 * and case switches when substitution is on. Any other expression shape, or a capture group beyond
 * 1, throws std::logic_error.
 */
#include "profile/regex_match.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

namespace {

// With two certificates in one text, group 1 runs from the first BEGIN marker to the last END
// marker, so both blocks end up in one capture.
constexpr std::string_view certExpr = "-----BEGIN CERTIFICATE-----(?s)(.*)-----END CERTIFICATE-----";
constexpr std::string_view tagExpr = "<a>(?s)(.*)</a>";

// Group 0 is the whole match and group 1 is the text between the markers; an empty expected value
// stands for both a miss and an empty capture.
struct TCaptureCase {
    std::string_view expression;
    std::string_view text;
    int group;
    std::string_view expected;
};

TEST(RegexCapture, TakesLeftmostBeginAndLastEndBehindIt) {
    constexpr std::array<TCaptureCase, 14> cases{{
        {certExpr, "x-----BEGIN CERTIFICATE-----\r\nAB\r\n-----END CERTIFICATE-----\ny", 1, "\r\nAB\r\n"},
        {certExpr,
         "-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nB\n"
         "-----END CERTIFICATE-----\n",
         1, "\nA\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nB\n"},
        {tagExpr, "x<a>b</a>y", 0, "<a>b</a>"},
        {tagExpr, "<a></a>", 1, ""},
        {tagExpr, "<a></a>", 0, "<a></a>"},
        {tagExpr, "", 1, ""},
        {tagExpr, "<a>no end", 1, ""},
        {tagExpr, "no begin</a>", 1, ""},
        {tagExpr, "</a><a>end before begin", 0, ""},
        {tagExpr, "<A>case</A>", 0, ""},
        {tagExpr, "<a><a>x</a></a>", 1, "<a>x</a>"},
        // The end text has to start behind the whole begin text, not inside it.
        {"ab(?s)(.*)ba", "aba", 0, ""},
        {"ab(?s)(.*)ba", "abba", 1, ""},
        {"ab(?s)(.*)", "xabcd", 1, "cd"},
    }};
    for (const auto& [expression, text, group, expected] : cases) {
        EXPECT_EQ(regexCapture(text, expression, group), expected) << expression << " on " << text;
    }
}

struct TReplaceCase {
    std::string_view text;
    std::string_view replacement;
    // When false, the replacement goes in verbatim; when true, $-group references and backslash
    // escapes are expanded.
    bool substitute;
    std::string_view expected;
};

TEST(RegexReplace, ReplacesTheMatchAndKeepsTheRest) {
    constexpr std::array<TReplaceCase, 6> cases{{
        {"x<a>b</a>y", "R", false, "xRy"},
        {"no match", "R", false, "no match"},
        {"", "R", true, ""},
        {"1<a>b</a>2<a>c</a>3", "R", false, "1R3"},  // greedy: one match over both blocks
        {"x<a>b</a>y", "$1\\n", false, "x$1\\ny"},   // no substitution without the flag
        {"<a>\r\nold\r\n</a>", "<a>\r\nnew\r\n</a>", true, "<a>\r\nnew\r\n</a>"},
    }};
    for (const auto& [text, replacement, substitute, expected] : cases) {
        EXPECT_EQ(regexReplace(text, tagExpr, replacement, substitute), expected) << text << " with " << replacement;
    }
}

TEST(RegexReplace, AfterAnEmptyMatchSearchesOneByteFurther) {
    // Begin and end text both empty: the whole text matches, then the empty rest once more.
    EXPECT_EQ(regexReplace("abc", "(?s)(.*)", "[$1]", true), "[abc][]");
    // The begin text "c" matches at index 2 with an empty group 1, so "c" becomes "[]". No "c" is
    // left after it, so this is the only replacement.
    EXPECT_EQ(regexReplace("abc", "c(?s)(.*)", "[$1]", true), "ab[]");
}

TEST(RegexReplace, SubstitutesGroupsEscapesAndCaseSwitches) {
    // Subject "x<a>bC dE</a>y": group 1 is "bC dE".
    constexpr std::array<std::pair<std::string_view, std::string_view>, 37> cases{{
        {"$1", "bC dE"},
        {"${1}", "bC dE"},
        {"$01", "bC dE"},
        {"$0", "<a>bC dE</a>"},
        {"${0}", "<a>bC dE</a>"},
        {"$&", "<a>bC dE</a>"},
        {"${&}", "<a>bC dE</a>"},
        {"[$2]", "[$]"},  // a missing group leaves the dollar sign alone
        {"[${2}]", "[$]"},
        {"[$12]", "[$]"},
        {"$", "$"},
        {"$x", "$x"},
        {"${1", "${1"},  // an unclosed brace is literal text
        {"${&", "${&"},
        {"${}", "${}"},
        {"${x}", "${x}"},
        {"\\n\\r\\t\\f\\a\\e", "\n\r\t\f\a\x1B"},
        {"\\x41\\x7a", "Az"},
        {"\\x{9}\\x{4A}", "\tJ"},
        {"\\x4", "x4"},  // incomplete hex codes keep the letter
        {"\\x{123}", "x{123}"},
        {"\\x{}", "x{}"},
        {"\\\\", "\\"},
        {"\\$1", "$1"},
        {"\\q\\<", "q<"},
        {"end\\", "end\\"},
        {"\\u$1", "BC dE"},
        {"\\l${0}", "<a>bC dE</a>"},
        {"\\U$1", "BC DE"},
        {"\\L$1", "bc de"},
        {"\\uabc", "Abc"},
        {"\\Uabc", "Abc"},  // a literal piece is one character
        {"\\Lxy\\LZW", "xyzW"},
        {"\\u", ""},
        {"\\u\\n$1", "\nbC dE"},
        {"\\U$2", "$"},
        {"-\\x{0}-", std::string_view("-\0-", 3)},
    }};
    for (const auto& [replacement, expected] : cases) {
        // Only the "<a>...</a>" span is replaced, so each expected value is wrapped in the kept
        // "x" and "y". Building a std::string from the view keeps the embedded NUL of the last
        // case.
        EXPECT_EQ(regexReplace("x<a>bC dE</a>y", tagExpr, replacement, true), "x" + std::string(expected) + "y")
            << replacement;
    }
}

TEST(RegexMatch, RejectsExpressionsOutsideTheSupportedShape) {
    // Each expression breaks the shape in one way: no "(?s)", an unclosed group, a quantifier or
    // escape in the literal text, ".+", or a second group.
    constexpr std::array<std::string_view, 7> unsupported{
        "a.*b", "a(.*)b", "(?s)a(.*", "a(?s)(.*)b+", "a(?s)(.+)b", "a\\.(?s)(.*)b", "a(?s)(.*)b(?s)(.*)c",
    };
    for (const std::string_view expression : unsupported) {
        EXPECT_THROW(regexCapture("ab", expression, 1), std::logic_error) << expression;
        EXPECT_THROW(regexReplace("ab", expression, "", false), std::logic_error) << expression;
    }
    // tagExpr has only group 1, so asking for group 2 throws. A "$2" in a replacement stays
    // literal instead.
    EXPECT_THROW(regexCapture("<a>b</a>", tagExpr, 2), std::logic_error);
}

}  // namespace
