#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "provider/json/json_document.h"

namespace {

const TJsonValue document = *parseJsonDocument(R"({
    "str": "a\/b", "int": 3, "neg": -42, "big": 18446744073709551615, "flt": 3.0,
    "yes": true, "no": False, "nul": null, "arr": [], "obj": {}, "Host": "h",
    "objs": [{"host": "g1"}, 7, null]
})");

std::string accessMessage(const auto& access) {
    try {
        access();
    } catch (const TAppError& error) {
        return error.what();
    }
    return {};
}

struct TTextFormCase {
    std::string_view name;
    std::string_view text;
};

constexpr TTextFormCase textFormCases[] = {
    {"str", "a/b"},
    {"int", "3"},
    {"neg", "-42"},
    {"big", "18446744073709551615"},
    {"flt", "3.0000000000000000E+000"},
    {"yes", "True"},
    {"no", "False"},
};

TEST(JsonStringMember, GivesTheTextFormOfEachScalarKind) {
    for (const auto& [name, text] : textFormCases) {
        EXPECT_EQ(stringMember(document, name), text) << name;
    }
}

struct TFailureCase {
    std::string_view name;
    std::string_view message;
};

constexpr TFailureCase stringMemberFailures[] = {
    {"nul", "Cannot convert data from Null value"},
    {"arr", "Cannot convert data from array value"},
    {"obj", "Cannot convert data from object value"},
    {"host", "Unknown object member: \"host\""},  // names are case-sensitive
    {"", "Unknown object member: \"\""},
};

TEST(JsonStringMember, RefusesNullContainersAndMissingNames) {
    for (const auto& [name, message] : stringMemberFailures) {
        EXPECT_EQ(accessMessage([&] { stringMember(document, name); }), message) << name;
    }
}

TEST(JsonContainerMembers, RequireTheNamedKind) {
    EXPECT_EQ(&objectMember(document, "obj"), document.findMember("obj"));
    EXPECT_EQ(&arrayMember(document, "arr"), document.findMember("arr"));
    for (const std::string_view name : {"str", "nul", "arr", "int"}) {
        EXPECT_EQ(accessMessage([&] { objectMember(document, name); }), "Invalid type cast") << name;
    }
    for (const std::string_view name : {"str", "nul", "obj"}) {
        EXPECT_EQ(accessMessage([&] { arrayMember(document, name); }), "Invalid type cast") << name;
    }
    EXPECT_EQ(accessMessage([] { objectMember(document, "openvpn_configuration"); }),
              "Unknown object member: \"openvpn_configuration\"");
    EXPECT_EQ(accessMessage([] { arrayMember(document, "gateways"); }), "Unknown object member: \"gateways\"");
}

TEST(JsonObjectElement, ChecksTheIndexThenTheKind) {
    const TJsonValue& objects = arrayMember(document, "objs");
    const TJsonValue& empty = arrayMember(document, "arr");
    EXPECT_EQ(elementCount(objects), 3u);
    EXPECT_EQ(elementCount(empty), 0u);
    EXPECT_EQ(stringMember(objectElement(objects, 0), "host"), "g1");

    struct TCase {
        const TJsonValue* array;
        long long index;
        std::string_view message;
    };
    const TCase cases[] = {
        {&empty, 0, "List index (0) out of bounds"},
        {&objects, 3, "List index (3) out of bounds"},
        {&objects, -1, "List index (-1) out of bounds"},
        {&objects, 1, "Invalid type cast"},
        {&objects, 2, "Invalid type cast"},
    };
    for (const auto& [array, index, message] : cases) {
        EXPECT_EQ(accessMessage([&] { objectElement(*array, index); }), message) << index;
    }
}

// The float text must not follow the user's locale: a German desktop writes "3,5" otherwise.
TEST(JsonFloatText, IgnoresTheLocale) {
    const char* german = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            german = name;
            break;
        }
    }
    if (german == nullptr) {
        GTEST_SKIP() << "no German locale on this machine (scripts/install-deps generates de_DE.UTF-8)";
    }
    const std::locale previous = std::locale::global(std::locale(german));
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    EXPECT_EQ(floatText(3.5), "3.5000000000000000E+000");
    EXPECT_EQ(floatText(-1234.5), "-1.2345000000000000E+003");
    const auto value = parseJsonDocument("{\"v\":3.5,\"w\":1e3}");
    ASSERT_TRUE(value);
    EXPECT_EQ(stringMember(*value, "v"), "3.5000000000000000E+000");
    EXPECT_EQ(formatJsonDocument(*value),
              "{\n  \"v\" : 3.5000000000000000E+000,\n  \"w\" : 1.0000000000000000E+003\n}");

    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
}

}  // namespace
