#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/app_error.h"
#include "provider/json/json_document.h"

using namespace std::string_view_literals;

namespace {

// The message a parse raises, or "" when it succeeds.
std::string parseMessage(std::string_view text) {
    try {
        parseJsonDocument(text);
    } catch (const TAppError& error) {
        return error.what();
    }
    return {};
}

TJsonValue parseValue(std::string_view text) {
    auto value = parseJsonDocument(text);
    if (!value) {
        throw std::logic_error("no value in: " + std::string(text));
    }
    return std::move(*value);
}

struct TMessageCase {
    std::string_view text;
    std::string_view message;
};

constexpr TMessageCase grammarCases[] = {
    // Trailing commas.
    {R"({"a":1,})", "Error at line 1, Pos 8: Unexpected token (}) encountered."},
    {"[1,]", "Error at line 1, Pos 4: Unexpected token (]) encountered."},
    {R"({"a":1,])", "Error at line 1, Pos 8: Unexpected token (]) encountered."},
    // Where a value must stand.
    {R"({"a":yes})", "Error at line 1, Pos 8: Unexpected token (yes) encountered."},
    {"[,]", "Error at line 1, Pos 2: Unexpected token (,) encountered."},
    {R"({"a"::1})", "Error at line 1, Pos 6: Unexpected token (:) encountered."},
    {"[}", "Error at line 1, Pos 2: Unexpected token (}) encountered."},
    {"]", "Error at line 1, Pos 1: Unexpected token (]) encountered."},
    {"[NaN]", "Error at line 1, Pos 4: Unexpected token (NaN) encountered."},
    {"[Infinity]", "Error at line 1, Pos 9: Unexpected token (Infinity) encountered."},
    // The end of the text where a value must follow: Pos 0, on the line where the text ends.
    {R"({"a":)", "Error at line 1, Pos 0: Unexpected EOF encountered."},
    {"[", "Error at line 1, Pos 0: Unexpected EOF encountered."},
    {"[\n1,\n", "Error at line 3, Pos 0: Unexpected EOF encountered."},
    // Member names.
    {"{", "Error at line 1, Pos 0: Expected element name, got token \"EOF\""},
    {"{1 :2}", "Error at line 1, Pos 2: Expected element name, got token \"1\""},
    {R"({"a":1,2})", "Error at line 1, Pos 8: Expected element name, got token \"2\""},
    {"{true:1}", "Error at line 1, Pos 5: Expected element name, got token \"True\""},
    {"{]", "Error at line 1, Pos 2: Expected element name, got token \"]\""},
    {R"({"a" 1})", "Error at line 1, Pos 6: Expected colon (:), got token \"1\"."},
    {"{\n\"a\" 1\n}", "Error at line 2, Pos 5: Expected colon (:), got token \"1\"."},
    {"{a null}", "Error at line 1, Pos 7: Expected colon (:), got token \"Null\"."},
    {"{'a\\u00e9' 'b\\/'}", "Error at line 1, Pos 16: Expected colon (:), got token \"b/\"."},
    // After a member or an element.
    {R"({"a":1 "b":2})", "Error at line 1, Pos 10: Expected comma (,) or square bracket (]), got token \"b\"."},
    {R"({"a":1])", "Error at line 1, Pos 7: Expected comma (,) or square bracket (]), got token \"]\"."},
    {"[1}", "Error at line 1, Pos 3: Expected comma (,) or square bracket (]), got token \"}\"."},
    {"[1 2]", "Error at line 1, Pos 4: Expected comma (,) or square bracket (]), got token \"2\"."},
    {"[1", "Error at line 1, Pos 0: Expected comma (,) or square bracket (]), got token \"EOF\"."},
    // A NUL byte ends the text.
    {"{\"a\":1\0}"sv, "Error at line 1, Pos 0: Expected comma (,) or square bracket (]), got token \"EOF\"."},
    // Lines end at LF, CR and CR LF; LF CR is two line ends.
    {"[\r\n1\r\n2]", "Error at line 3, Pos 1: Expected comma (,) or square bracket (]), got token \"2\"."},
    {"[\r1\r2]", "Error at line 3, Pos 1: Expected comma (,) or square bracket (]), got token \"2\"."},
    {"[\n\r1 2]", "Error at line 3, Pos 3: Expected comma (,) or square bracket (]), got token \"2\"."},
    // A raw line break inside a string moves the line on.
    {"[\"a\nb\" 1]", "Error at line 2, Pos 4: Expected comma (,) or square bracket (]), got token \"1\"."},
    // Numbers that hold no double.
    {"[1e400]", "Error at line 1, Pos 6: Number is not an integer or real number: 1e400"},
    {"{\"a\":\n -2.5E+999}", "Error at line 2, Pos 10: Number is not an integer or real number: -2.5E+999"},
    // Duplicate names, also past the size where names are indexed.
    {R"({"a":1,"a":2})", "Duplicate object member: \"a\""},
    {R"({"a":{"b":1},'a':2})", "Duplicate object member: \"a\""},
    {"{m0:0,m1:1,m2:2,m3:3,m4:4,m5:5,m6:6,m7:7,m8:8,m9:9,m10:0,m11:1,m12:2,m13:3,m14:4,m15:5,m16:6,m17:7,"
     "m18:8,m19:9,m20:0,m3:1}",
     "Duplicate object member: \"m3\""},
};

TEST(JsonReaderMessages, GrammarErrorsCarryLineAndPosAfterTheToken) {
    for (const auto& [text, message] : grammarCases) {
        EXPECT_EQ(parseMessage(text), message) << text;
    }
}

// Tokens and member names from a document are quoted up to 200 bytes, cut before a character
// that would not fit whole, and marked as cut; up to the bound they stay whole.
TEST(JsonReaderMessages, LongTokensAndNamesAreQuotedCutShort) {
    const std::string word(1 << 20, 'w');
    const std::string name = std::string(199, 'n') + "\xC3\xA9" + std::string(1 << 20, 'n');  // é at 199 and 200
    const std::string whole(200, 'x');
    struct TCase {
        std::string text;
        std::string message;
    };
    const TCase cases[] = {
        {"[" + word + "]", "Error at line 1, Pos " + std::to_string(word.size() + 1) + ": Unexpected token (" +
                               std::string(200, 'w') + "…) encountered."},
        {"{\"a\" \"" + word + "\"}", "Error at line 1, Pos " + std::to_string(word.size() + 7) +
                                         ": Expected colon (:), got token \"" + std::string(200, 'w') + "…\"."},
        {"[1 '" + name + "']", "Error at line 1, Pos " + std::to_string(name.size() + 5) +
                                   ": Expected comma (,) or square bracket (]), got token \"" + std::string(199, 'n') +
                                   "…\"."},
        {"{'" + name + "':1,'" + name + "':2}", "Duplicate object member: \"" + std::string(199, 'n') + "…\""},
        {"{\"" + whole + "\":1,\"" + whole + "\":2}", "Duplicate object member: \"" + whole + "\""},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(parseMessage(text), message) << text.substr(0, 40);
    }
}

constexpr TMessageCase characterCases[] = {
    {"<html></html>", "Invalid character at line 1, pos 0: '<'"},
    {"// note\n{}", "Invalid character at line 1, pos 0: '/'"},
    {"\xEF\xBB\xBF{}", "Invalid character at line 1, pos 0: '\xEF'"},
    {R"({"a":+1})", "Invalid character at line 1, pos 5: '+'"},
    {R"({"a":1.})", "Invalid character at line 1, pos 6: '.'"},
    {"[\n  0x1F]", "Invalid character at line 2, pos 3: 'x'"},
    {"[12a]", "Invalid character at line 1, pos 3: 'a'"},
    {"{1:2}", "Invalid character at line 1, pos 2: ':'"},
    {"[1.5.3]", "Invalid character at line 1, pos 4: '.'"},
    {"[-]", "Invalid character at line 1, pos 1: '-'"},
    {"[-Infinity]", "Invalid character at line 1, pos 1: '-'"},
    {"[1e]", "Invalid character at line 1, pos 2: 'e'"},
    {"[1E+}", "Invalid character at line 1, pos 2: 'E'"},
    {"[.]", "Invalid character at line 1, pos 1: '.'"},
    {"[\x01]", "Invalid character at line 1, pos 1: '\x01'"},
    {"[\x7F]", "Invalid character at line 1, pos 1: '\x7F'"},
    {"{\"a\xC3\xA9\":1, b\xC3\xA9:2}", "Invalid character at line 1, pos 11: '\xC3'"},
    {"[#]", "Invalid character at line 1, pos 1: '#'"},
    // Escapes: the offending byte itself.
    {R"(["a\x"])", "Invalid character at line 1, pos 4: 'x'"},
    {R"(["\u12G4"])", "Invalid character at line 1, pos 6: 'G'"},
    {"[\"\n\\q\"]", "Invalid character at line 2, pos 1: 'q'"},
    // A string cut off by the end: the line where it began.
    {R"({"a":"abc)", "string exceeds end of line 1"},
    {"{\n\"a\":\n'x\ny", "string exceeds end of line 3"},
    {"[\"ab\\", "string exceeds end of line 1"},
    {"[\"\\u12", "string exceeds end of line 1"},
    {"[\"ab\0\"]"sv, "string exceeds end of line 1"},
};

TEST(JsonReaderMessages, CharacterErrorsNameTheByteAndItsPosition) {
    for (const auto& [text, message] : characterCases) {
        EXPECT_EQ(parseMessage(text), message) << text;
    }
}

TEST(JsonReaderNesting, DeepNestingFailsCleanlyAtTheLimit) {
    const std::string deepest = std::string(maxJsonNesting, '[') + std::string(maxJsonNesting, ']');
    const auto value = parseJsonDocument(deepest);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(parseJsonDocument(formatJsonDocument(*value)), value);

    const std::string tooDeep = "Error at line 1, Pos 1001: Nesting too deep.";
    EXPECT_EQ(parseMessage(std::string(maxJsonNesting + 1, '[')), tooDeep);
    EXPECT_EQ(parseMessage(std::string(100'000, '[')), tooDeep);
    std::string objects;
    for (int i = 0; i <= maxJsonNesting; ++i) {
        objects += "{a:";
    }
    EXPECT_EQ(parseMessage(objects), "Error at line 1, Pos 3001: Nesting too deep.");
}

struct TSameTreeCase {
    std::string_view text;
    std::string_view strictForm;  // plain JSON that reads to the same tree
};

constexpr TSameTreeCase lenientCases[] = {
    {R"({'a':TRUE, b:null})", R"({"a":true,"b":null})"},
    {"[True, fAlSe, NULL, nuLL]", "[true,false,null,null]"},
    {"{a_1:1, _b:2, B:3}", R"({"a_1":1,"_b":2,"B":3})"},
    {R"({"a":1} trailing words, "an unterminated string)", R"({"a":1})"},
    {"[1]]]", "[1]"},
    {"[1]\0 ignored"sv, "[1]"},
    {"\"text\" more", "\"text\""},
    {"[007, -0, 1.e2, .5, -.5, .e5]", "[7, 0, 100.0, 0.5, -0.5, 0.0]"},
    {R"(['it"s', "it's", 'it\'s', "\'"])", R"(["it\"s", "it's", "it's", "'"])"},
    {"\t\r\n [ \r\n1\t]", "[1]"},
    {"{}", "{}"},
    {"[[], {}, [[]], {a:{}}]", R"([[], {}, [[]], {"a":{}}])"},
    // Raw control bytes, line breaks and high bytes inside strings are kept as they are.
    {"[\"a\x01\tb\nc\xC3\xA9\xFF\"]", R"(["a\u0001\tb\nc\u00e9)"
                                      "\xFF"
                                      R"("])"},
};

TEST(JsonReaderLeniency, AcceptsTheLenientFormsAndIgnoresTrailingText) {
    for (const auto& [text, strictForm] : lenientCases) {
        EXPECT_EQ(parseMessage(text), "") << text;
        EXPECT_EQ(parseValue(text), parseValue(strictForm)) << text;
    }
}

TEST(JsonReaderLeniency, WhitespaceOnlyHoldsNoValue) {
    for (const std::string_view text : {""sv, " \r\n\t"sv, "\0{}"sv, "  \n\0[1]"sv}) {
        EXPECT_FALSE(parseJsonDocument(text).has_value()) << text;
    }
}

struct TNumberCase {
    std::string_view text;
    TJsonValue::TKind kind;
    std::string_view textForm;
};

constexpr auto integer = TJsonValue::TKind::integer;
constexpr auto floating = TJsonValue::TKind::float_;

constexpr TNumberCase numberCases[] = {
    {"3", integer, "3"},
    {"-42", integer, "-42"},
    {"-0", integer, "0"},
    {"007", integer, "7"},
    {"00000000000000000000000000001", integer, "1"},
    {"9223372036854775808", integer, "9223372036854775808"},
    {"18446744073709551615", integer, "18446744073709551615"},
    {"-9223372036854775808", integer, "-9223372036854775808"},
    {"-9223372036854775809", floating, "-9.2233720368547758E+018"},
    {"18446744073709551616", floating, "1.8446744073709552E+019"},
    {"3.0", floating, "3.0000000000000000E+000"},
    {"3.5", floating, "3.5000000000000000E+000"},
    {"40.7", floating, "4.0700000000000003E+001"},
    {"0.1", floating, "1.0000000000000001E-001"},
    {"0.0", floating, "0.0000000000000000E+000"},
    {"-0.0", floating, "0.0000000000000000E+000"},
    {"-0.25", floating, "-2.5000000000000000E-001"},
    {"1e300", floating, "1.0000000000000001E+300"},
    {"1E2", floating, "1.0000000000000000E+002"},
    {"1e+2", floating, "1.0000000000000000E+002"},
    {"25e-1", floating, "2.5000000000000000E+000"},
    {"1.7976931348623157e308", floating, "1.7976931348623157E+308"},
    {"5e-324", floating, "4.9406564584124654E-324"},
    {"1e-400", floating, "0.0000000000000000E+000"},  // nearer to zero than any double
    {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000001e-100",
     floating, "0.0000000000000000E+000"},
};

TEST(JsonReaderNumbers, KindAndTextFormFollowTheWrittenNumber) {
    for (const auto& [text, kind, textForm] : numberCases) {
        const std::string document = "{\"v\":" + std::string(text) + "}";
        const TJsonValue value = parseValue(document);
        const TJsonValue& number = value.members().at(0).value;
        EXPECT_EQ(number.kind(), kind) << text;
        EXPECT_EQ(stringMember(value, "v"), textForm) << text;
        EXPECT_EQ(formatJsonDocument(number), textForm) << text;
    }
}

struct TEscapeCase {
    std::string_view text;
    std::string_view stored;
};

constexpr TEscapeCase escapeCases[] = {
    {R"("\u00e9")", "\xC3\xA9"},
    {R"("\u00E9")", "\xC3\xA9"},
    {R"("\u20AC")", "\xE2\x82\xAC"},
    {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
    {R"("\uD83D\uDE00!")", "\xF0\x9F\x98\x80!"},
    // Code point 0 and unpaired surrogates store U+FFFD.
    {R"("\u0000")", "\xEF\xBF\xBD"},
    {R"("\ud83d")", "\xEF\xBF\xBD"},
    {R"("\ud83dx")", "\xEF\xBF\xBDx"},
    {R"("\ud83d\u0041")",
     "\xEF\xBF\xBD"
     "A"},
    {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    {R"("\ude00")", "\xEF\xBF\xBD"},
    {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
    {R"('\'\"')", "'\""},
    {R"("a\/b")", "a/b"},
};

TEST(JsonReaderStrings, EscapesDecodeToUtf8) {
    for (const auto& [text, stored] : escapeCases) {
        EXPECT_EQ(parseValue(text).text(), stored) << text;
    }
}

// Strings are scanned several bytes at a time: a byte that ends or interrupts the run must be
// found at every offset within such a group, in long and short strings alike.
TEST(JsonReaderStrings, FindsEveryStopWhereverItStands) {
    struct TStopCase {
        std::string_view quote;
        std::string_view written;
        std::string_view stored;
    };
    const TStopCase stops[] = {
        {"\"", R"(\")", "\""},
        {"\"", "'", "'"},
        {"'", "\"", "\""},
        {"\"", "\n", "\n"},
        {"\"", "\r\n", "\r\n"},
        {"'", "\x01\x1F", "\x01\x1F"},
        {"\"", R"(\u00e9)", "\xC3\xA9"},
        {"\"", "\xC3\xA9\xFF", "\xC3\xA9\xFF"},
    };
    for (std::size_t before = 0; before < 20; ++before) {
        for (const auto& [quote, written, stored] : stops) {
            const std::string head(before, 'a');
            const std::string tail(19 - before, 'b');
            const std::string text =
                "[" + std::string(quote) + head + std::string(written) + tail + std::string(quote) + " 2]";
            EXPECT_EQ(parseValue(text.substr(1, text.size() - 4)).text(), head + std::string(stored) + tail) << text;
            // The line count runs on through raw line breaks inside the string.
            const std::size_t lineStart = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
            const std::string line = std::to_string(written.find('\n') == std::string_view::npos ? 1 : 2);
            EXPECT_EQ(parseMessage(text), "Error at line " + line + ", Pos " +
                                              std::to_string(text.size() - 1 - lineStart) +
                                              ": Expected comma (,) or square bracket (]), got token \"2\".")
                << text;
        }
        EXPECT_EQ(parseMessage("\n[\"" + std::string(before, 'a')), "string exceeds end of line 2") << before;
        EXPECT_EQ(parseMessage("[\"" + std::string(before, 'a') + std::string(1, '\0') + "\"]" + std::string(20, ' ')),
                  "string exceeds end of line 1")
            << before;
    }
}

TEST(JsonReaderObjects, NamesAreIndexedPerObject) {
    // Forty members, each holding an object with the same forty names: no name clashes
    // across nesting levels, and order is kept.
    std::string inner = "{";
    for (int i = 0; i < 40; ++i) {
        inner += (i ? ",n" : "n") + std::to_string(i) + ":" + std::to_string(i);
    }
    inner += "}";
    std::string outer = "{";
    for (int i = 0; i < 40; ++i) {
        outer += (i ? ",n" : "n") + std::to_string(i) + ":" + inner;
    }
    outer += "}";
    const TJsonValue value = parseValue(outer);
    ASSERT_EQ(value.members().size(), 40u);
    EXPECT_EQ(value.members()[39].name, "n39");
    EXPECT_EQ(stringMember(objectMember(value, "n39"), "n17"), "17");

    EXPECT_EQ(parseMessage(outer.substr(0, outer.size() - 1) + ",n39:0}"), "Duplicate object member: \"n39\"");
    EXPECT_EQ(parseMessage(outer.substr(0, outer.size() - 1) + ",n0:0}"), "Duplicate object member: \"n0\"");
}

}  // namespace
