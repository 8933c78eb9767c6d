#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "provider/json/json_document.h"

namespace {

const std::string_view sample = R"({"name": "a long name of more than sixteen bytes", "list": [1, -2, 2.5, true, null,
    {"inner": ["x", {}, []]}], "empty": "", "nothing": {}})";

TJsonValue parsed(std::string_view text) { return *parseJsonDocument(text); }

TEST(JsonValueOwnership, CopiesOutliveTheDocumentTheyCameFrom) {
    std::optional<TJsonValue> document = parseJsonDocument(sample);
    ASSERT_TRUE(document);
    const TJsonValue whole = *document;
    const TJsonValue list = *document->findMember("list");
    const TJsonValue name = *document->findMember("name");
    const TJsonValue inner = document->findMember("list")->elements()[5];
    document.reset();

    EXPECT_EQ(whole, parsed(sample));
    EXPECT_EQ(name.text(), "a long name of more than sixteen bytes");
    EXPECT_EQ(list, parsed(R"([1, -2, 2.5, true, null, {"inner": ["x", {}, []]}])"));
    EXPECT_EQ(inner, parsed(R"({"inner": ["x", {}, []]})"));
    EXPECT_EQ(formatJsonDocument(whole), formatJsonDocument(parsed(sample)));
}

TEST(JsonValueOwnership, MovesAndAssignmentsKeepTheTree) {
    TJsonValue first = parsed(sample);
    TJsonValue moved = std::move(first);
    EXPECT_EQ(moved, parsed(sample));

    TJsonValue target = parsed("[1, 2, 3]");
    target = moved;  // a copy replaces a tree with a store of its own
    EXPECT_EQ(target, parsed(sample));
    target = parsed("\"short\"");
    EXPECT_EQ(target.text(), "short");
    EXPECT_EQ(moved, parsed(sample));

    // A member of the tree replacing the whole tree it belongs to.
    TJsonValue whole = parsed(sample);
    whole = *whole.findMember("list");
    EXPECT_EQ(whole, parsed(R"([1, -2, 2.5, true, null, {"inner": ["x", {}, []]}])"));
}

TEST(JsonValueMakers, BuildTheSameTreeAsTheReader) {
    TJsonValue::TArray inner;
    inner.push_back(TJsonValue::makeString("x"));
    inner.push_back(TJsonValue::makeObject());
    inner.push_back(TJsonValue::makeArray());
    TJsonValue::TArray list;
    list.push_back(TJsonValue::makeSigned(1));
    list.push_back(TJsonValue::makeSigned(-2));
    list.push_back(TJsonValue::makeFloat(2.5));
    list.push_back(TJsonValue::makeBoolean(true));
    list.push_back(TJsonValue());
    list.push_back(TJsonValue::makeObject({{"inner", TJsonValue::makeArray(inner)}}));
    const TJsonValue built = TJsonValue::makeObject({
        {"name", TJsonValue::makeString("a long name of more than sixteen bytes")},
        {"list", TJsonValue::makeArray(list)},
        {"empty", TJsonValue::makeString("")},
        {"nothing", TJsonValue::makeObject()},
    });
    EXPECT_EQ(built, parsed(sample));
    EXPECT_EQ(TJsonValue::makeSigned(7), TJsonValue::makeUnsigned(7));
    EXPECT_FALSE(TJsonValue::makeString("a") == TJsonValue::makeString("b"));
    EXPECT_FALSE(built == parsed(R"({"name": "a long name of more than sixteen bytes"})"));
}

TEST(JsonValueAccess, OtherKindsGiveEmptyContent) {
    const TJsonValue value = parsed(sample);
    const TJsonValue& list = *value.findMember("list");
    EXPECT_EQ(list.elements().size(), 6u);
    EXPECT_TRUE(list.members().empty());
    EXPECT_EQ(list.text(), "");
    EXPECT_EQ(list.findMember("inner"), nullptr);
    EXPECT_TRUE(value.findMember("name")->elements().empty());
    EXPECT_EQ(value.members().at(3).name, "nothing");
    EXPECT_THROW(value.members().at(4), std::out_of_range);
    EXPECT_EQ(list.elements().back().members().front().name, "inner");
}

}  // namespace
