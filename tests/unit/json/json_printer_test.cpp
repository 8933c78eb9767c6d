#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "provider/json/json_document.h"

namespace {

std::string printed(std::string_view text) {
    const auto value = parseJsonDocument(text);
    return value ? formatJsonDocument(*value, 2) : "(no value)";
}

TEST(JsonPrinterLayout, TwelveLineExample) {
    const std::string expected =
        "{\n"
        "  \"a\" : [\n"
        "  ],\n"
        "  \"b\" : {},\n"
        "  \"c\" : [\n"
        "    1,\n"
        "    {\n"
        "      \"d\" : null\n"
        "    }\n"
        "  ],\n"
        "  \"e\" : \"x/y\"\n"
        "}";
    const std::string_view document = R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x\/y"})";
    EXPECT_EQ(printed(document), expected);
    EXPECT_EQ(printed(expected), expected) << "printing is a fixed point";
}

struct TLayoutCase {
    std::string_view text;
    std::string_view printed;
};

constexpr TLayoutCase layoutCases[] = {
    {"{}", "{}"},
    {"[]", "[\n]"},
    {"{\"a\":[]}", "{\n  \"a\" : [\n  ]\n}"},
    {"[[]]", "[\n  [\n  ]\n]"},
    {"[{}, {}]", "[\n  {},\n  {}\n]"},
    {"[true,FALSE,Null,-7,2.5]", "[\n  true,\n  false,\n  null,\n  -7,\n  2.5000000000000000E+000\n]"},
    {"{\"o\":{\"p\":{\"q\":[1]}}}",
     "{\n  \"o\" : {\n    \"p\" : {\n      \"q\" : [\n        1\n      ]\n    }\n  }\n}"},
    {"\"root\"", "\"root\""},
    {"9223372036854775808", "9223372036854775808"},
};

TEST(JsonPrinterLayout, ContainersAndScalars) {
    for (const auto& [text, expected] : layoutCases) {
        EXPECT_EQ(printed(text), expected) << text;
    }
}

TEST(JsonPrinterLayout, IndentWidthSetsTheSpacesPerDepth) {
    const auto value = parseJsonDocument("{\"a\":[1]}");
    ASSERT_TRUE(value);
    EXPECT_EQ(formatJsonDocument(*value, 4), "{\n    \"a\" : [\n        1\n    ]\n}");
}

struct TEscapeCase {
    std::string_view stored;
    std::string_view printed;
};

constexpr TEscapeCase escapeCases[] = {
    {"\x01", R"("\u0001")"}, {"\x1F", R"("\u001F")"},       {"\x0B", R"("\u000B")"},
    {"\t", R"("\t")"},       {"\b\f\n\r", R"("\b\f\n\r")"}, {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
    {"a/b", R"("a/b")"},     {"it's", R"("it's")"},         {"\xC3\xA9\x7F\xFF", "\"\xC3\xA9\x7F\xFF\""},
};

TEST(JsonPrinterStrings, EscapesControlBytesQuotesAndBackslashesOnly) {
    for (const auto& [stored, expected] : escapeCases) {
        const TJsonValue value = TJsonValue::makeString(std::string(stored));
        EXPECT_EQ(formatJsonDocument(value), expected) << stored;
        // Names are written the same way.
        TJsonValue::TObject members;
        members.push_back({std::string(stored), TJsonValue::makeBoolean(true)});
        EXPECT_EQ(formatJsonDocument(TJsonValue::makeObject(std::move(members))),
                  "{\n  " + std::string(expected) + " : true\n}")
            << stored;
    }
}

// Strings are copied several bytes at a time: an escape must be found at every offset within
// such a group, and text that grows past the expected size through escapes must stay whole.
TEST(JsonPrinterStrings, EscapesWhereverTheyStand) {
    for (std::size_t before = 0; before < 20; ++before) {
        for (const auto& [stored, expected] : escapeCases) {
            const std::string head(before, 'a');
            const std::string tail(19 - before, 'b');
            const std::string_view quoted = expected.substr(1, expected.size() - 2);
            EXPECT_EQ(formatJsonDocument(TJsonValue::makeString(head + std::string(stored) + tail)),
                      "\"" + head + std::string(quoted) + tail + "\"")
                << before << " " << stored;
        }
    }
    const std::string controls(10'000, '\x01');
    std::string expected = "[\n  \"";
    for (std::size_t i = 0; i < controls.size(); ++i) {
        expected += "\\u0001";
    }
    expected += "\"\n]";
    TJsonValue::TArray elements;
    elements.push_back(TJsonValue::makeString(controls));
    EXPECT_EQ(formatJsonDocument(TJsonValue::makeArray(elements)), expected);
}

TEST(JsonPrinterLayout, DeepIndentation) {
    constexpr int depth = 50;  // deeper than any run of spaces the printer copies at once
    const std::string text = std::string(depth, '[') + "1" + std::string(depth, ']');
    std::string expected;
    for (int level = 0; level < depth; ++level) {
        expected += std::string(2 * static_cast<std::size_t>(level), ' ') + "[\n";
    }
    expected += std::string(2 * depth, ' ') + "1\n";
    for (int level = depth - 1; level >= 0; --level) {
        expected += std::string(2 * static_cast<std::size_t>(level), ' ') + "]" + (level ? "\n" : "");
    }
    EXPECT_EQ(printed(text), expected);
}

TEST(JsonPrinterStrings, EscapedInputPrintsAsUtf8) {
    EXPECT_EQ(printed(R"(["\u00e9", "a\tb", "\u0001"])"), "[\n  \"\xC3\xA9\",\n  \"a\\tb\",\n  \"\\u0001\"\n]");
}

}  // namespace
