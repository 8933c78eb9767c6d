/*
 * Builds JSON trees inside a TJsonStore, so that every text, element array and member array of a
 * tree lives in the store's blocks and goes away with it. TOwnedTree pairs a store with the tree
 * head. newTree makes one sized for the source text, the store is filled, and adopt wraps the
 * finished root. copy, object and array each call copy for every child, and place builds each node
 * with placement new, because the store hands out raw bytes.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "provider/json/json_document.h"
#include "provider/json/json_store.h"

struct TJsonValue::TOwnedTree : TJsonValue::TTreeHead {
    explicit TOwnedTree(std::size_t textSize) : store(textSize) {}
    TJsonStore store;
};

// Builds trees into a store: copies of trees, and the trees the makers are given.
// Recursion depth is the depth of the tree, which the reader bounds.
class TJsonTreeBuilder {
public:
    using TNode = TJsonValue::TNode;
    using TOwnedTree = TJsonValue::TOwnedTree;

    explicit TJsonTreeBuilder(TJsonStore& store) : store_(store) {}

    // Returns a node whose texts and child arrays are fresh copies in this builder's store, so it
    // no longer points into the source tree. Scalars come back unchanged. An empty array or object
    // gets a null pointer and takes no store memory.
    TNode copy(const TJsonValue& value) {
        TNode node = value.node();
        switch (node.tag) {
            case TJsonValue::TTag::string:
                node.payload.chars = store_.copy(value.text()).data();
                break;
            case TJsonValue::TTag::array: {
                TJsonValue* elements = node.size == 0 ? nullptr : store_.allocate<TJsonValue>(node.size);
                for (std::size_t i = 0; i < node.size; ++i) {
                    // Each child is copied before it is placed, so a deep tree allocates its
                    // innermost arrays first.
                    place(elements + i, copy(node.payload.elements[i]));
                }
                node.payload.elements = elements;
                break;
            }
            case TJsonValue::TTag::object: {
                auto* members = node.size == 0 ? nullptr : store_.allocate<TJsonValue::TNamedValue>(node.size);
                for (std::size_t i = 0; i < node.size; ++i) {
                    const TJsonValue::TNamedValue& member = node.payload.members[i];
                    place(members + i, store_.copy(member.name), copy(member.value));
                }
                node.payload.members = members;
                break;
            }
            default:
                break;
        }
        return node;
    }

    // An empty object returns before allocating. Each member's name and value are copied, so the
    // caller's TObject can be dropped afterwards.
    TNode object(const TJsonValue::TObject& members) {
        TNode node;
        node.tag = TJsonValue::TTag::object;
        if (members.empty()) {
            return node;
        }
        auto* stored = store_.allocate<TJsonValue::TNamedValue>(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            place(stored + i, store_.copy(members[i].name), copy(members[i].value));
        }
        node.payload.members = stored;
        node.size = static_cast<std::uint32_t>(members.size());
        return node;
    }

    TNode array(const TJsonValue::TArray& elements) {
        TNode node;
        node.tag = TJsonValue::TTag::array;
        if (elements.empty()) {
            return node;
        }
        TJsonValue* stored = store_.allocate<TJsonValue>(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            place(stored + i, copy(elements[i]));
        }
        node.payload.elements = stored;
        node.size = static_cast<std::uint32_t>(elements.size());
        return node;
    }

    TNode string(std::string_view text) {
        TNode node;
        node.payload.chars = store_.copy(text).data();
        // The size is cut to 32 bits, the width of sizes in the tree.
        node.size = static_cast<std::uint32_t>(text.size());
        node.tag = TJsonValue::TTag::string;
        return node;
    }

    static std::unique_ptr<TOwnedTree> newTree(std::size_t textSize) { return std::make_unique<TOwnedTree>(textSize); }

    // The root of a tree built in that store: it owns the store when the tree holds anything
    // outside the root node, and the store is dropped otherwise.
    static TJsonValue adopt(const TNode& root, std::unique_ptr<TOwnedTree> tree) {
        // For example, the root "abc" (string, size 3) keeps the store, while [] (size 0) or 42
        // (not a container or string) do not, whatever their size.
        const bool holdsMore =
            root.size != 0 && (root.tag == TJsonValue::TTag::string || root.tag == TJsonValue::TTag::array ||
                               root.tag == TJsonValue::TTag::object);
        if (!holdsMore) {
            TNode node = root;
            if (root.tag == TJsonValue::TTag::string || root.tag == TJsonValue::TTag::array ||
                root.tag == TJsonValue::TTag::object) {
                // Otherwise the pointer would lead into the store that is freed when `tree` is
                // dropped on return.
                node.payload.chars = nullptr;  // empty: nothing to point at
            }
            return TJsonValue(node);
        }
        tree->root = root;
        TNode owner;
        // The owner node now holds the tree, and with it the store; the tree head keeps the real
        // root.
        owner.payload.tree = tree.release();
        owner.tag = TJsonValue::TTag::owner;
        return TJsonValue(owner);
    }

    // Nodes are built in the store's memory, which releases them all at once.
    static void place(TJsonValue* at, const TNode& node) { ::new (static_cast<void*>(at)) TJsonValue(node); }
    static void place(TJsonValue::TNamedValue* at, std::string_view name, const TNode& node) {
        ::new (static_cast<void*>(at)) TJsonValue::TNamedValue{name, TJsonValue(node)};
    }

private:
    TJsonStore& store_;
};
