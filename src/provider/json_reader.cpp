#include <functional>
#include <iterator>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "provider/app_error.h"
#include "provider/json_document.h"
#include "provider/json_lexer.h"

namespace {

using TMember = TJsonValue::TMember;

// Objects with more members than this find duplicate names through a hash index instead
// of comparing each new name with all earlier ones.
constexpr std::size_t linearNameSearchLimit = 16;

// The index holds positions in the reader's member stack and hashes the names found there,
// so it stays valid when that stack grows.
struct TNameHash {
    const std::vector<TMember>* members;
    std::size_t operator()(std::size_t at) const { return std::hash<std::string>{}((*members)[at].name); }
};
struct TNameEqual {
    const std::vector<TMember>* members;
    bool operator()(std::size_t left, std::size_t right) const {
        return (*members)[left].name == (*members)[right].name;
    }
};
using TNameIndex = std::unordered_set<std::size_t, TNameHash, TNameEqual>;

// An array or object still open. Its children wait on the reader's element or member stack
// from `start` on, and move into the container in one piece when it closes. While an object
// reads a member's value, that member (name set, value pending) is the last on the stack.
struct TOpenContainer {
    bool isObject;
    std::size_t start;
    std::unique_ptr<TNameIndex> names;
};

}  // namespace

// Reads the grammar with an explicit stack of open containers, so deep nesting costs heap
// memory up to the limit and never the call stack. Each value is built where it waits for
// its container, which saves copying every string several times.
class TJsonReader {
public:
    explicit TJsonReader(std::string_view text) : lexer_(text) {}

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
                return std::move(root_);
            }
        }
    }

private:
    // With the lexer on the first token of a value: sets a scalar or an empty container and
    // returns true, or opens a container and returns false with the lexer on its first value.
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
            case TJsonToken::string:
                nextSlot().data_.emplace<std::string>(lexer_.stringText());
                break;
            case TJsonToken::number:
                nextSlot() = lexer_.numberValue();
                break;
            case TJsonToken::literalTrue:
                nextSlot().data_.emplace<bool>(true);
                break;
            case TJsonToken::literalFalse:
                nextSlot().data_.emplace<bool>(false);
                break;
            case TJsonToken::literalNull:
                nextSlot();
                break;
            case TJsonToken::endOfText:
                lexer_.failAfterToken("Unexpected EOF encountered.");
            default:
                failUnexpectedToken();
        }
        valueSet();
        return true;
    }

    // After a child of the innermost container: a comma (then the lexer stands on the next
    // value and true is returned) or the closing bracket (the container is set in its slot).
    bool readAfterChild() {
        const bool isObject = open_.back().isObject;
        const TJsonToken closing = isObject ? TJsonToken::endObject : TJsonToken::endArray;
        const TJsonToken token = lexer_.next();
        if (token == closing) {
            closeInnermost();
            return false;
        }
        if (token != TJsonToken::comma) {
            lexer_.failAfterToken("Expected comma (,) or square bracket (]), got token \"" + lexer_.tokenText() +
                                  "\".");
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
        if (token == TJsonToken::string) {
            members_.push_back({std::string(lexer_.stringText()), {}});
        } else if (token == TJsonToken::word) {
            members_.push_back({lexer_.tokenText(), {}});
        } else {
            lexer_.failAfterToken("Expected element name, got token \"" + lexer_.tokenText() + "\"");
        }
        if (lexer_.next() != TJsonToken::colon) {
            lexer_.failAfterToken("Expected colon (:), got token \"" + lexer_.tokenText() + "\".");
        }
        lexer_.next();
    }

    [[noreturn]] void failUnexpectedToken() {
        lexer_.failAfterToken("Unexpected token (" + lexer_.tokenText() + ") encountered.");
    }

    void openContainer(bool isObject) {
        if (open_.size() >= static_cast<std::size_t>(maxJsonNesting)) {
            lexer_.failAfterToken("Nesting too deep.");
        }
        open_.push_back({isObject, isObject ? members_.size() : elements_.size(), nullptr});
    }

    // Where the next value goes: a new element of the innermost array, the value of the member
    // being read, or the root.
    TJsonValue& nextSlot() {
        if (open_.empty()) {
            return root_;
        }
        if (open_.back().isObject) {
            return members_.back().value;
        }
        return elements_.emplace_back();
    }

    // Moves the children of the innermost container into it, and sets it in its slot.
    void closeInnermost() {
        const TOpenContainer& container = open_.back();
        if (container.isObject) {
            const auto first = members_.begin() + static_cast<std::ptrdiff_t>(container.start);
            TJsonValue::TObject members(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
            members_.erase(first, members_.end());
            open_.pop_back();
            nextSlot().data_.emplace<TJsonValue::TObject>(std::move(members));
        } else {
            const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(container.start);
            TJsonValue::TArray elements(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
            elements_.erase(first, elements_.end());
            open_.pop_back();
            nextSlot().data_.emplace<TJsonValue::TArray>(std::move(elements));
        }
        valueSet();
    }

    // A member is complete once its value is: only then does its name count as taken.
    void valueSet() {
        if (open_.empty() || !open_.back().isObject) {
            return;
        }
        TOpenContainer& container = open_.back();
        const std::size_t added = members_.size() - 1;
        if (container.names) {
            if (!container.names->insert(added).second) {
                failDuplicate(added);
            }
            return;
        }
        if (added - container.start < linearNameSearchLimit) {
            for (std::size_t at = container.start; at < added; ++at) {
                if (members_[at].name == members_[added].name) {
                    failDuplicate(added);
                }
            }
            return;
        }
        container.names = std::make_unique<TNameIndex>(64, TNameHash{&members_}, TNameEqual{&members_});
        for (std::size_t at = container.start; at <= added; ++at) {
            if (!container.names->insert(at).second) {
                failDuplicate(added);
            }
        }
    }

    [[noreturn]] void failDuplicate(std::size_t at) const {
        throw TAppError("Duplicate object member: \"" + members_[at].name + "\"");
    }

    TJsonLexer lexer_;
    std::vector<TOpenContainer> open_;
    std::vector<TJsonValue> elements_;
    std::vector<TMember> members_;
    TJsonValue root_;
};

std::optional<TJsonValue> parseJsonDocument(std::string_view text) { return TJsonReader(text).read(); }
