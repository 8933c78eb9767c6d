#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "provider/json/json_document.h"
#include "provider/json/json_store.h"

// Builds trees into a store: copies of trees, and the trees the makers are given.
// Recursion depth is the depth of the tree, which the reader bounds.
class TJsonTreeBuilder {
public:
    explicit TJsonTreeBuilder(TJsonStore& store) : store_(store) {}

    TJsonValue::TNode copy(const TJsonValue& value) {
        TJsonValue::TNode node = value.node_;
        switch (node.tag) {
            case TJsonValue::TTag::string:
                node.payload.chars = store_.copy(value.text()).data();
                break;
            case TJsonValue::TTag::array: {
                TJsonValue* elements = store_.allocate<TJsonValue>(node.size);
                for (std::size_t i = 0; i < node.size; ++i) {
                    place(elements + i, copy(node.payload.elements[i]));
                }
                node.payload.elements = elements;
                break;
            }
            case TJsonValue::TTag::object: {
                auto* members = store_.allocate<TJsonValue::TNamedValue>(node.size);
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

    TJsonValue::TNode object(const TJsonValue::TObject& members) {
        auto* stored = store_.allocate<TJsonValue::TNamedValue>(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            place(stored + i, store_.copy(members[i].name), copy(members[i].value));
        }
        TJsonValue::TNode node;
        node.payload.members = stored;
        node.size = static_cast<std::uint32_t>(members.size());
        node.tag = TJsonValue::TTag::object;
        return node;
    }

    TJsonValue::TNode array(const TJsonValue::TArray& elements) {
        TJsonValue* stored = store_.allocate<TJsonValue>(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            place(stored + i, copy(elements[i]));
        }
        TJsonValue::TNode node;
        node.payload.elements = stored;
        node.size = static_cast<std::uint32_t>(elements.size());
        node.tag = TJsonValue::TTag::array;
        return node;
    }

    static TJsonValue::TNode string(std::string_view text, TJsonStore& store) {
        TJsonValue::TNode node;
        node.payload.chars = store.copy(text).data();
        node.size = static_cast<std::uint32_t>(text.size());
        node.tag = TJsonValue::TTag::string;
        return node;
    }

    static TJsonValue::TStorePointer newStore(std::size_t textSize) {
        return TJsonValue::TStorePointer(std::make_unique<TJsonStore>(textSize).release());
    }

    // Whether the tree holds anything outside its root node.
    static bool needsStore(const TJsonValue& value) {
        return value.node_.size != 0 &&
               (value.node_.tag == TJsonValue::TTag::string || value.node_.tag == TJsonValue::TTag::array ||
                value.node_.tag == TJsonValue::TTag::object);
    }

    // Nodes are built in the store's memory, which releases them all at once.
    static void place(TJsonValue* at, const TJsonValue::TNode& node) {
        ::new (static_cast<void*>(at)) TJsonValue(node);
    }
    static void place(TJsonValue::TNamedValue* at, std::string_view name, const TJsonValue::TNode& node) {
        ::new (static_cast<void*>(at)) TJsonValue::TNamedValue{name, TJsonValue(node)};
    }

private:
    TJsonStore& store_;
};
