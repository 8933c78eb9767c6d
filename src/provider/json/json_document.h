#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A read-only run of tree entries: the members of an object or the elements of an array.
template <typename TEntry>
class TJsonRange {
public:
    TJsonRange() = default;
    TJsonRange(const TEntry* data, std::size_t size) : data_(data), size_(size) {}

    const TEntry* begin() const { return data_; }
    const TEntry* end() const { return data_ + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const TEntry& operator[](std::size_t at) const { return data_[at]; }
    const TEntry& at(std::size_t at) const {
        if (at >= size_) {
            throw std::out_of_range("JSON entry index out of range");
        }
        return data_[at];
    }
    const TEntry& front() const { return data_[0]; }
    const TEntry& back() const { return data_[size_ - 1]; }

private:
    const TEntry* data_ = nullptr;
    std::size_t size_ = 0;
};

// One node of a parsed JSON document. A document is the tree under its root; the root owns
// one store that holds every node and every text of the tree, so a document costs a few large
// allocations instead of one or more per node, and a node takes 16 bytes. Nodes inside a tree
// are read-only.
class TJsonValue {
public:
    enum class TKind { object, array, string, integer, float_, boolean, null };

    // A member as stored in the tree. The name lives in the tree's store.
    struct TNamedValue;
    using TMembers = TJsonRange<TNamedValue>;
    using TElements = TJsonRange<TJsonValue>;

    // The forms in which callers hand members and elements to makeObject and makeArray.
    struct TMember;
    using TObject = std::vector<TMember>;
    using TArray = std::vector<TJsonValue>;

    TJsonValue() = default;  // null
    ~TJsonValue() {
        if (node_.tag == TTag::owner) {
            releaseTree();
        }
    }
    // A copy is a whole new tree with its own store, also when copying a node inside a tree.
    TJsonValue(const TJsonValue& other);
    TJsonValue(TJsonValue&& other) noexcept : node_(other.node_) { other.node_ = {}; }
    TJsonValue& operator=(const TJsonValue& other);
    TJsonValue& operator=(TJsonValue&& other) noexcept;

    static TJsonValue makeObject();
    static TJsonValue makeObject(const TObject& members);
    static TJsonValue makeArray();
    static TJsonValue makeArray(const TArray& elements);
    static TJsonValue makeString(std::string_view text);
    // Integers are kept in one form per value (non-negative ones unsigned), so equal numbers
    // compare equal whichever maker built them.
    static TJsonValue makeSigned(std::int64_t value) {
        return value >= 0 ? makeUnsigned(static_cast<std::uint64_t>(value)) : TJsonValue(TNode::negative(value));
    }
    static TJsonValue makeUnsigned(std::uint64_t value) { return TJsonValue(TNode::positive(value)); }
    static TJsonValue makeFloat(double value) { return TJsonValue(TNode::floating(value)); }
    static TJsonValue makeBoolean(bool value) { return TJsonValue(TNode::boolean(value)); }

    TKind kind() const { return kindOfTag[static_cast<unsigned char>(node().tag)]; }
    bool isObject() const { return node().tag == TTag::object; }
    bool isArray() const { return node().tag == TTag::array; }

    // Each gives its content for the matching kind, and an empty range, empty text, zero or
    // false for any other kind.
    TMembers members() const;
    TElements elements() const;
    std::string_view text() const {
        const TNode& node = this->node();
        return node.tag == TTag::string ? std::string_view(node.payload.chars, node.size) : std::string_view();
    }
    bool isNegativeInteger() const { return node().tag == TTag::negativeInteger; }
    std::int64_t signedValue() const {
        const TNode& node = this->node();
        return node.tag == TTag::unsignedInteger || node.tag == TTag::negativeInteger ? node.payload.signedValue : 0;
    }
    std::uint64_t unsignedValue() const {
        const TNode& node = this->node();
        return node.tag == TTag::unsignedInteger ? node.payload.unsignedValue : 0;
    }
    double floatValue() const {
        const TNode& node = this->node();
        return node.tag == TTag::float_ ? node.payload.floatValue : 0;
    }
    bool booleanValue() const {
        const TNode& node = this->node();
        return node.tag == TTag::boolean && node.payload.booleanValue;
    }

    // The member of that exact name, or null when there is none.
    const TJsonValue* findMember(std::string_view name) const;

    bool operator==(const TJsonValue& other) const;

private:
    friend class TJsonReader;
    friend class TJsonTreeBuilder;

    // `owner` marks the root of a tree with a store: the node itself then lives in the store.
    enum class TTag : unsigned char {
        null,
        boolean,
        unsignedInteger,
        negativeInteger,
        float_,
        string,
        object,
        array,
        owner
    };
    static constexpr TKind kindOfTag[] = {TKind::null,   TKind::boolean, TKind::integer, TKind::integer, TKind::float_,
                                          TKind::string, TKind::object,  TKind::array,   TKind::null};

    struct TTreeHead;
    // The root node and the store of a tree; defined where the store is complete.
    struct TOwnedTree;

    // What a node holds. The reader builds nodes in this form and places them into the store
    // once their container is complete.
    struct TNode {
        union {
            const TJsonValue* elements;
            const TNamedValue* members;
            const char* chars;
            std::uint64_t unsignedValue;
            std::int64_t signedValue;
            double floatValue;
            bool booleanValue;
            TTreeHead* tree;
        } payload{nullptr};
        std::uint32_t size = 0;  // elements, members or bytes
        TTag tag = TTag::null;

        static TNode positive(std::uint64_t value) {
            TNode node;
            node.payload.unsignedValue = value;
            node.tag = TTag::unsignedInteger;
            return node;
        }
        static TNode negative(std::int64_t value) {
            TNode node;
            node.payload.signedValue = value;
            node.tag = TTag::negativeInteger;
            return node;
        }
        static TNode floating(double value) {
            TNode node;
            node.payload.floatValue = value;
            node.tag = TTag::float_;
            return node;
        }
        static TNode boolean(bool value) {
            TNode node;
            node.payload.booleanValue = value;
            node.tag = TTag::boolean;
            return node;
        }
    };

    struct TTreeHead {
        TNode root;
    };

    explicit TJsonValue(const TNode& node) : node_(node) {}

    const TNode& node() const { return node_.tag == TTag::owner ? node_.payload.tree->root : node_; }
    void releaseTree();

    TNode node_;
};

struct TJsonValue::TNamedValue {
    std::string_view name;
    TJsonValue value;
};

struct TJsonValue::TMember {
    std::string name;
    TJsonValue value;
};

inline TJsonValue::TMembers TJsonValue::members() const {
    const TNode& node = this->node();
    return node.tag == TTag::object ? TMembers(node.payload.members, node.size) : TMembers();
}

inline TJsonValue::TElements TJsonValue::elements() const {
    const TNode& node = this->node();
    return node.tag == TTag::array ? TElements(node.payload.elements, node.size) : TElements();
}

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr int maxJsonNesting = 1000;

// Reads one value from the text; no value (and no error) when the text holds only
// whitespace. Text after the value is not read. Errors raise TAppError.
std::optional<TJsonValue> parseJsonDocument(std::string_view text);

// Accessors; each raises TAppError with the reader's message on a missing member or wrong kind.
std::string stringMember(const TJsonValue& object, std::string_view name);
const TJsonValue& objectMember(const TJsonValue& object, std::string_view name);
const TJsonValue& arrayMember(const TJsonValue& object, std::string_view name);
const TJsonValue& objectElement(const TJsonValue& array, long long index);
std::size_t elementCount(const TJsonValue& array);

// The 17-significant-digit text form of a float, for example 4.0700000000000003E+001.
std::string floatText(double value);

// Pretty-printed text, LF line ends, no final line end.
std::string formatJsonDocument(const TJsonValue& value, int indent = 2);
