#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "provider/json/json_document.h"
#include "provider/json/json_lexer.h"
#include "provider/json/json_store.h"
#include "provider/json/json_tree_builder.h"

namespace {

// Objects with more members than this find duplicate names through a hash index instead
// of comparing each new name with all earlier ones.
constexpr std::size_t linearNameSearchLimit = 16;

}  // namespace

// Reads the grammar with an explicit stack of open containers, so deep nesting costs heap
// memory up to the limit and never the call stack.
class TJsonReader {
public:
    explicit TJsonReader(std::string_view text)
        : lexer_(text), tree_(TJsonTreeBuilder::newTree(text.size())), store_(tree_->store) {}

    std::optional<TJsonValue> read() {
        if (lexer_.next() == TJsonToken::endOfText) {
            return std::nullopt;
        }
        for (;;) {
            if (!readValueOrOpen()) {
                continue;  // a container opened: its first value or member follows
            }
            // A value is complete; closing brackets after it complete the containers around it.
            bool valueFollows = false;
            while (!open_.empty() && !valueFollows) {
                valueFollows = readAfterChild();
            }
            if (!valueFollows) {
                return TJsonTreeBuilder::adopt(pending_.front().node, std::move(tree_));
            }
        }
    }

private:
    // A value (with its name, inside an object) read but not yet placed in the tree: its texts are
    // in the store already, and it is placed when its container closes and its size is known.
    struct TPending {
        std::string_view name;
        TJsonValue::TNode node;
    };

    // The hash index holds positions in the pending stack and hashes the names found there,
    // so it stays valid when that stack grows.
    struct TNameHash {
        const TJsonReader* reader;
        std::size_t operator()(std::size_t at) const {
            return std::hash<std::string_view>{}(reader->pending_[at].name);
        }
    };
    struct TNameEqual {
        const TJsonReader* reader;
        bool operator()(std::size_t left, std::size_t right) const {
            return reader->pending_[left].name == reader->pending_[right].name;
        }
    };
    using TNameIndex = std::unordered_set<std::size_t, TNameHash, TNameEqual>;

    // An array or object still open. Its children wait on the pending stack from `start` on;
    // while an object reads a member's value, that member (value pending) is the last there.
    struct TOpenContainer {
        bool isObject;
        std::size_t start;
        std::unique_ptr<TNameIndex> names;
        std::uint64_t nameMarks = 0;  // see nameMark: the marks of the names read so far
    };

    // With the lexer on the first token of a value: records a scalar or an empty container
    // and returns true, or opens a container and returns false with the lexer on its first value.
    bool readValueOrOpen() {
        switch (lexer_.token()) {
            case TJsonToken::beginArray:
                openContainer(false);
                if (lexer_.next() == TJsonToken::endArray) {
                    closeInnermost();
                    return true;
                }
                return false;
            case TJsonToken::beginObject:
                openContainer(true);
                if (lexer_.next() == TJsonToken::endObject) {
                    closeInnermost();
                    return true;
                }
                readMemberStart();
                return false;
            case TJsonToken::string: {
                const std::string_view text = store_.copy(lexer_.stringText());
                TJsonValue::TNode& node = nextSlot();
                node.payload.chars = text.data();
                node.size = static_cast<std::uint32_t>(text.size());
                node.tag = TJsonValue::TTag::string;
                break;
            }
            case TJsonToken::number:
                nextSlot() = numberNode(lexer_.numberValue());
                break;
            case TJsonToken::literalTrue:
            case TJsonToken::literalFalse:
                nextSlot() = TJsonValue::TNode::boolean(lexer_.token() == TJsonToken::literalTrue);
                break;
            case TJsonToken::literalNull:
                nextSlot() = TJsonValue::TNode();
                break;
            case TJsonToken::endOfText:
                lexer_.failAfterToken(tr("Unexpected EOF encountered."));
            default:
                failUnexpectedToken();
        }
        valueSet();
        return true;
    }

    // After a child of the innermost container: a comma (then the lexer stands on the next
    // value and true is returned) or the closing bracket (the container is recorded as a value).
    bool readAfterChild() {
        const bool isObject = open_.back().isObject;
        const TJsonToken closing = isObject ? TJsonToken::endObject : TJsonToken::endArray;
        TJsonToken token = TJsonToken::comma;
        if (!lexer_.nextIs(',', TJsonToken::comma)) {
            token = lexer_.nextIs(isObject ? '}' : ']', closing) ? closing : lexer_.next();
        }
        if (token == closing) {
            closeInnermost();
            return false;
        }
        if (token != TJsonToken::comma) {
            lexer_.failAfterToken(
                formatText(tr("Expected comma (,) or square bracket (]), got token \"{1}\"."), lexer_.tokenText()));
        }
        const TJsonToken following = lexer_.next();
        if (following == TJsonToken::endObject || following == TJsonToken::endArray) {
            failUnexpectedToken();  // a trailing comma
        }
        if (isObject) {
            readMemberStart();
        }
        return true;
    }

    // With the lexer on a member name: starts the member, reads the colon and the token after it.
    void readMemberStart() {
        const TJsonToken token = lexer_.token();
        std::string_view name;
        if (token == TJsonToken::string) {
            name = store_.copy(lexer_.stringText());
        } else if (token == TJsonToken::word) {
            name = store_.copy(lexer_.tokenSource());
        } else {
            lexer_.failAfterToken(formatText(tr("Expected element name, got token \"{1}\""), lexer_.tokenText()));
        }
        pending_.push_back({name, {}});
        if (!lexer_.nextIs(':', TJsonToken::colon) && lexer_.next() != TJsonToken::colon) {
            lexer_.failAfterToken(formatText(tr("Expected colon (:), got token \"{1}\"."), lexer_.tokenText()));
        }
        lexer_.next();
    }

    [[noreturn]] void failUnexpectedToken() {
        lexer_.failAfterToken(formatText(tr("Unexpected token ({1}) encountered."), lexer_.tokenText()));
    }

    static TJsonValue::TNode numberNode(const TJsonNumber& number) {
        switch (number.kind) {
            case TJsonNumber::TKind::unsignedInteger:
                return TJsonValue::TNode::positive(number.unsignedValue);
            case TJsonNumber::TKind::negativeInteger:
                return TJsonValue::TNode::negative(number.negativeValue);
            case TJsonNumber::TKind::float_:
                break;
        }
        return TJsonValue::TNode::floating(number.floatValue);
    }

    void openContainer(bool isObject) {
        if (open_.size() >= static_cast<std::size_t>(maxJsonNesting)) {
            lexer_.failAfterToken(tr("Nesting too deep."));
        }
        open_.push_back({isObject, pending_.size(), nullptr, 0});
    }

    // Where the next value is recorded: a new element of the innermost array, the value of the
    // member being read, or the root.
    TJsonValue::TNode& nextSlot() {
        if (!open_.empty() && open_.back().isObject) {
            return pending_.back().node;
        }
        return pending_.emplace_back().node;
    }

    // Places the children of the innermost container in the store, and records it as a value.
    void closeInnermost() {
        const TOpenContainer container = std::move(open_.back());
        open_.pop_back();
        const TPending* first = pending_.data() + container.start;
        const auto count = static_cast<std::uint32_t>(pending_.size() - container.start);
        TJsonValue::TNode node;
        node.size = count;
        if (container.isObject) {
            node.tag = TJsonValue::TTag::object;
            if (count != 0) {
                auto* members = store_.allocate<TJsonValue::TNamedValue>(count);
                for (std::uint32_t i = 0; i < count; ++i) {
                    TJsonTreeBuilder::place(members + i, first[i].name, first[i].node);
                }
                node.payload.members = members;
            }
        } else {
            node.tag = TJsonValue::TTag::array;
            if (count != 0) {
                auto* elements = store_.allocate<TJsonValue>(count);
                for (std::uint32_t i = 0; i < count; ++i) {
                    TJsonTreeBuilder::place(elements + i, first[i].node);
                }
                node.payload.elements = elements;
            }
        }
        pending_.resize(container.start);
        nextSlot() = node;
        valueSet();
    }

    // A member is complete once its value is: only then does its name count as taken.
    void valueSet() {
        if (open_.empty() || !open_.back().isObject) {
            return;
        }
        TOpenContainer& container = open_.back();
        const std::size_t added = pending_.size() - 1;
        if (container.names) {
            if (!container.names->insert(added).second) {
                failDuplicate(added);
            }
            return;
        }
        if (added - container.start < linearNameSearchLimit) {
            const std::string_view name = pending_[added].name;
            // A name whose mark no earlier name of the object set cannot repeat any of them.
            const std::uint64_t mark = nameMark(name);
            const bool mayRepeat = (container.nameMarks & mark) != 0;
            container.nameMarks |= mark;
            if (!mayRepeat) {
                return;
            }
            for (std::size_t at = container.start; at < added; ++at) {
                if (sameName(pending_[at].name, name)) {
                    failDuplicate(added);
                }
            }
            return;
        }
        container.names = std::make_unique<TNameIndex>(64, TNameHash{this}, TNameEqual{this});
        for (std::size_t at = container.start; at <= added; ++at) {
            if (!container.names->insert(at).second) {
                failDuplicate(added);
            }
        }
    }

    // One of 64 bits, chosen by the length and the first and last bytes of the name.
    static std::uint64_t nameMark(std::string_view name) {
        const std::size_t mix = name.empty()
                                    ? 0
                                    : name.size() * 7 + static_cast<unsigned char>(name.front()) +
                                          3 * static_cast<std::size_t>(static_cast<unsigned char>(name.back()));
        return std::uint64_t{1} << (mix % 64);
    }

    // Most names differ in length or in their first byte: those need no call of memcmp.
    static bool sameName(std::string_view left, std::string_view right) {
        return left.size() == right.size() &&
               (left.empty() || (left[0] == right[0] && std::memcmp(left.data(), right.data(), left.size()) == 0));
    }

    [[noreturn]] void failDuplicate(std::size_t at) const {
        throw TAppError(formatText(tr("Duplicate object member: \"{1}\""), quotedText(pending_[at].name)));
    }

    TJsonLexer lexer_;
    std::unique_ptr<TJsonValue::TOwnedTree> tree_;
    TJsonStore& store_;
    std::vector<TOpenContainer> open_;
    std::vector<TPending> pending_;
};

std::optional<TJsonValue> parseJsonDocument(std::string_view text) {
    // Sizes in the tree are 32 bits wide; no text, member or element count of a document
    // within this bound can exceed them.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw TAppError(tr("Document too large."));
    }
    return TJsonReader(text).read();
}
