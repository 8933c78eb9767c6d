#include <algorithm>
#include <memory>
#include <utility>

#include "provider/json/json_document.h"
#include "provider/json/json_store.h"
#include "provider/json/json_tree_builder.h"

void TJsonValue::TStoreRelease::operator()(TJsonStore* store) const { std::default_delete<TJsonStore>()(store); }

TJsonValue::TJsonValue(const TJsonValue& other) : node_(other.node_) {
    if (TJsonTreeBuilder::needsStore(other)) {
        store_ = TJsonTreeBuilder::newStore(0);
        node_ = TJsonTreeBuilder(*store_).copy(other);
    } else if (other.node_.tag == TTag::string || other.node_.tag == TTag::array || other.node_.tag == TTag::object) {
        node_.payload.chars = nullptr;  // empty: nothing to point at
    }
}

TJsonValue& TJsonValue::operator=(const TJsonValue& other) {
    if (this != &other) {
        *this = TJsonValue(other);
    }
    return *this;
}

TJsonValue& TJsonValue::operator=(TJsonValue&& other) noexcept {
    if (this != &other) {
        // The other value may live in this value's store: take its store before releasing ours.
        TStorePointer store = std::move(other.store_);
        node_ = std::exchange(other.node_, TNode{});
        store_ = std::move(store);
    }
    return *this;
}

TJsonValue TJsonValue::makeObject() {
    TNode node;
    node.tag = TTag::object;
    return TJsonValue(node);
}

TJsonValue TJsonValue::makeObject(const TObject& members) {
    auto store = TJsonTreeBuilder::newStore(0);
    const TNode node = TJsonTreeBuilder(*store).object(members);
    return TJsonValue(node, std::move(store));
}

TJsonValue TJsonValue::makeArray() {
    TNode node;
    node.tag = TTag::array;
    return TJsonValue(node);
}

TJsonValue TJsonValue::makeArray(const TArray& elements) {
    auto store = TJsonTreeBuilder::newStore(0);
    const TNode node = TJsonTreeBuilder(*store).array(elements);
    return TJsonValue(node, std::move(store));
}

TJsonValue TJsonValue::makeString(std::string_view text) {
    auto store = TJsonTreeBuilder::newStore(text.size());
    const TNode node = TJsonTreeBuilder::string(text, *store);
    return TJsonValue(node, std::move(store));
}

const TJsonValue* TJsonValue::findMember(std::string_view name) const {
    for (const TNamedValue& member : members()) {
        if (member.name == name) {
            return &member.value;
        }
    }
    return nullptr;
}

// Recursion depth is the depth of the trees, which the reader bounds.
bool TJsonValue::operator==(const TJsonValue& other) const {
    if (node_.tag != other.node_.tag) {
        return false;
    }
    switch (node_.tag) {
        case TTag::null:
            return true;
        case TTag::boolean:
            return node_.payload.booleanValue == other.node_.payload.booleanValue;
        case TTag::unsignedInteger:
            return node_.payload.unsignedValue == other.node_.payload.unsignedValue;
        case TTag::negativeInteger:
            return node_.payload.signedValue == other.node_.payload.signedValue;
        case TTag::float_:
            return node_.payload.floatValue == other.node_.payload.floatValue;
        case TTag::string:
            return text() == other.text();
        case TTag::array: {
            const TElements mine = elements();
            const TElements theirs = other.elements();
            return std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end());
        }
        case TTag::object: {
            const TMembers mine = members();
            const TMembers theirs = other.members();
            return std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
                              [](const TNamedValue& left, const TNamedValue& right) {
                                  return left.name == right.name && left.value == right.value;
                              });
        }
    }
    return false;
}
