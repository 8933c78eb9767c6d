/*
 * A JSON value is either a single node or an owner node that holds a separately allocated tree
 * built through TJsonTreeBuilder. Copying always builds a fresh tree holding a deep copy, moving
 * hands over the node itself and clears the source, and releasing deletes the owned tree. Equality
 * compares tags first, then payloads, text or children recursively.
 */
#include <algorithm>
#include <memory>
#include <utility>

#include "provider/json/json_document.h"
#include "provider/json/json_store.h"
#include "provider/json/json_tree_builder.h"

// Every node of a tree takes 16 bytes: the memory of a document is planned around that.
static_assert(sizeof(TJsonValue) == 16);

// Precondition: node_ is an owner. The unique_ptr deletes the tree through its real type, and
// resetting node_ afterwards keeps this value from pointing into freed memory.
void TJsonValue::releaseTree() {
    std::unique_ptr<TOwnedTree>(static_cast<TOwnedTree*>(node_.payload.tree)).reset();
    node_ = {};
}

// The copy never shares storage with other: a new tree is made, other's content is copied into
// that tree's store by the builder, and the resulting root is adopted.
TJsonValue::TJsonValue(const TJsonValue& other) {
    auto tree = TJsonTreeBuilder::newTree(0);
    const TNode root = TJsonTreeBuilder(tree->store).copy(other);
    *this = TJsonTreeBuilder::adopt(root, std::move(tree));
}

// Goes through a temporary copy and then the move assignment, so this value's old tree is released
// only after other has been fully read.
TJsonValue& TJsonValue::operator=(const TJsonValue& other) {
    if (this != &other) {
        *this = TJsonValue(other);
    }
    return *this;
}

// The other value is a root (nodes inside a tree cannot be moved from), so releasing this
// value's tree cannot release it.
TJsonValue& TJsonValue::operator=(TJsonValue&& other) noexcept {
    if (this != &other) {
        // other is cleared before this value's tree is released, so other no longer refers to the
        // node that was taken.
        const TNode taken = other.node_;
        other.node_ = {};
        if (node_.tag == TTag::owner) {
            releaseTree();
        }
        node_ = taken;
    }
    return *this;
}

// An empty object needs no tree: a bare node tagged object is enough.
TJsonValue TJsonValue::makeObject() {
    TNode node;
    node.tag = TTag::object;
    return TJsonValue(node);
}

TJsonValue TJsonValue::makeObject(const TObject& members) {
    auto tree = TJsonTreeBuilder::newTree(0);
    const TNode root = TJsonTreeBuilder(tree->store).object(members);
    return TJsonTreeBuilder::adopt(root, std::move(tree));
}

TJsonValue TJsonValue::makeArray() {
    TNode node;
    node.tag = TTag::array;
    return TJsonValue(node);
}

TJsonValue TJsonValue::makeArray(const TArray& elements) {
    auto tree = TJsonTreeBuilder::newTree(0);
    const TNode root = TJsonTreeBuilder(tree->store).array(elements);
    return TJsonTreeBuilder::adopt(root, std::move(tree));
}

TJsonValue TJsonValue::makeString(std::string_view text) {
    // Unlike the other factories, this passes the text length to newTree instead of 0.
    auto tree = TJsonTreeBuilder::newTree(text.size());
    const TNode root = TJsonTreeBuilder(tree->store).string(text);
    return TJsonTreeBuilder::adopt(root, std::move(tree));
}

// A linear scan in member order that returns the first match, or nullptr when no member has that
// name.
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
    const TNode& mine = node();
    const TNode& theirs = other.node();
    if (mine.tag != theirs.tag) {
        return false;
    }
    switch (mine.tag) {
        case TTag::null:
            return true;
        case TTag::boolean:
            return mine.payload.booleanValue == theirs.payload.booleanValue;
        case TTag::unsignedInteger:
            return mine.payload.unsignedValue == theirs.payload.unsignedValue;
        case TTag::negativeInteger:
            return mine.payload.signedValue == theirs.payload.signedValue;
        case TTag::float_:
            // A plain double comparison: 0.0 equals -0.0, and a NaN equals nothing, not even
            // itself.
            return mine.payload.floatValue == theirs.payload.floatValue;
        case TTag::string:
            return text() == other.text();
        case TTag::array: {
            const TElements left = elements();
            const TElements right = other.elements();
            return std::equal(left.begin(), left.end(), right.begin(), right.end());
        }
        case TTag::object: {
            const TMembers left = members();
            const TMembers right = other.members();
            // Members are compared pairwise by position, so the same members in another order are
            // unequal: {"a":1,"b":2} differs from {"b":2,"a":1}.
            return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                              [](const TNamedValue& left, const TNamedValue& right) {
                                  return left.name == right.name && left.value == right.value;
                              });
        }
        case TTag::owner:
            break;  // node() never gives an owner
    }
    return false;
}
