#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/app_error.h"
#include "core/quoted_text.h"
#include "provider/json/json_document.h"
#include "provider/json/json_lexer.h"

namespace {

// Objects with more members than this find duplicate names through a hash index instead
// of comparing each new name with all earlier ones.
constexpr std::size_t linearNameSearchLimit = 16;

// A text the tree will hold: an offset into the document, or into the reader's store of
// decoded strings when the text had escapes. Offsets stay valid while that store grows.
struct TTextRef {
    std::size_t at;
    std::size_t size;
};

enum class TPendingKind : unsigned char {
    null,
    boolean,
    unsignedInteger,
    negativeInteger,
    float_,
    string,
    object,
    array
};

// A value (with its name, inside an object) read but not yet placed in the tree. Scalars and
// strings stay small descriptions until their container closes; then each is built once, in
// its final place in an exactly sized vector. A closed container waits as a built vector.
struct TPending {
    TTextRef name;
    union {
        TTextRef text;
        std::uint64_t unsignedValue;
        std::int64_t negativeValue;
        double floatValue;
        bool booleanValue;
        std::size_t built;  // index among the reader's built objects or arrays
    };
    TPendingKind kind;
    bool nameDecoded;
    bool textDecoded;
};

}  // namespace

// Reads the grammar with an explicit stack of open containers, so deep nesting costs heap
// memory up to the limit and never the call stack.
class TJsonReader {
public:
    explicit TJsonReader(std::string_view text) : lexer_(text), document_(text.data()) {}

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
                std::optional<TJsonValue> root(std::in_place);
                place(*root, pending_.front());
                return root;
            }
        }
    }

private:
    // The hash index holds positions in the pending stack and hashes the names found there,
    // so it stays valid when that stack grows.
    struct TNameHash {
        const TJsonReader* reader;
        std::size_t operator()(std::size_t at) const { return std::hash<std::string_view>{}(reader->nameAt(at)); }
    };
    struct TNameEqual {
        const TJsonReader* reader;
        bool operator()(std::size_t left, std::size_t right) const {
            return reader->nameAt(left) == reader->nameAt(right);
        }
    };
    using TNameIndex = std::unordered_set<std::size_t, TNameHash, TNameEqual>;

    // An array or object still open. Its children wait on the pending stack from `start` on,
    // while an object reads a member's value, that member (value pending) is the last there.
    // The marks say which built containers and decoded texts belong to the children.
    struct TOpenContainer {
        bool isObject;
        std::size_t start;
        std::size_t builtObjectsStart;
        std::size_t builtArraysStart;
        std::size_t decodedStart;
        std::unique_ptr<TNameIndex> names;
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
                bool decoded = false;
                const TTextRef text = stringRef(decoded);
                TPending& slot = nextSlot();
                slot.kind = TPendingKind::string;
                slot.text = text;
                slot.textDecoded = decoded;
                break;
            }
            case TJsonToken::number:
                setNumber(nextSlot(), lexer_.numberValue());
                break;
            case TJsonToken::literalTrue:
            case TJsonToken::literalFalse: {
                TPending& slot = nextSlot();
                slot.kind = TPendingKind::boolean;
                slot.booleanValue = lexer_.token() == TJsonToken::literalTrue;
                break;
            }
            case TJsonToken::literalNull:
                nextSlot().kind = TPendingKind::null;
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
    // value and true is returned) or the closing bracket (the container is recorded as a value).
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
        TTextRef name{};
        bool decoded = false;
        if (token == TJsonToken::string) {
            name = stringRef(decoded);
        } else if (token == TJsonToken::word) {
            name = documentRef(lexer_.tokenSource());
        } else {
            lexer_.failAfterToken("Expected element name, got token \"" + lexer_.tokenText() + "\"");
        }
        TPending& member = pending_.emplace_back();
        member.name = name;
        member.nameDecoded = decoded;
        if (lexer_.next() != TJsonToken::colon) {
            lexer_.failAfterToken("Expected colon (:), got token \"" + lexer_.tokenText() + "\".");
        }
        lexer_.next();
    }

    [[noreturn]] void failUnexpectedToken() {
        lexer_.failAfterToken("Unexpected token (" + lexer_.tokenText() + ") encountered.");
    }

    TTextRef documentRef(std::string_view text) const {
        return {static_cast<std::size_t>(text.data() - document_), text.size()};
    }

    // The last string token, kept where it stays valid until its container closes.
    TTextRef stringRef(bool& decoded) {
        const std::string_view text = lexer_.stringText();
        decoded = lexer_.stringDecoded();
        if (!decoded) {
            return documentRef(text);
        }
        const TTextRef ref{decoded_.size(), text.size()};
        decoded_.append(text);
        return ref;
    }

    std::string_view textAt(TTextRef ref, bool decoded) const {
        return std::string_view((decoded ? decoded_.data() : document_) + ref.at, ref.size);
    }

    std::string_view nameAt(std::size_t at) const { return textAt(pending_[at].name, pending_[at].nameDecoded); }

    static void setNumber(TPending& slot, const TJsonNumber& number) {
        switch (number.kind) {
            case TJsonNumber::TKind::unsignedInteger:
                slot.kind = TPendingKind::unsignedInteger;
                slot.unsignedValue = number.unsignedValue;
                break;
            case TJsonNumber::TKind::negativeInteger:
                slot.kind = TPendingKind::negativeInteger;
                slot.negativeValue = number.negativeValue;
                break;
            case TJsonNumber::TKind::float_:
                slot.kind = TPendingKind::float_;
                slot.floatValue = number.floatValue;
                break;
        }
    }

    void openContainer(bool isObject) {
        if (open_.size() >= static_cast<std::size_t>(maxJsonNesting)) {
            lexer_.failAfterToken("Nesting too deep.");
        }
        open_.push_back(
            {isObject, pending_.size(), builtObjects_.size(), builtArrays_.size(), decoded_.size(), nullptr});
    }

    // Where the next value is recorded: a new element of the innermost array, the value of the
    // member being read, or the root.
    TPending& nextSlot() {
        if (!open_.empty() && open_.back().isObject) {
            return pending_.back();
        }
        return pending_.emplace_back();
    }

    // Builds the value in its final place.
    void place(TJsonValue& value, const TPending& pending) {
        switch (pending.kind) {
            case TPendingKind::null:
                break;
            case TPendingKind::boolean:
                value.data_.emplace<bool>(pending.booleanValue);
                break;
            case TPendingKind::unsignedInteger:
                value.data_.emplace<TJsonValue::TUnsigned>(TJsonValue::TUnsigned{pending.unsignedValue});
                break;
            case TPendingKind::negativeInteger:
                value.data_.emplace<TJsonValue::TSigned>(TJsonValue::TSigned{pending.negativeValue});
                break;
            case TPendingKind::float_:
                value.data_.emplace<double>(pending.floatValue);
                break;
            case TPendingKind::string:
                value.data_.emplace<std::string>(textAt(pending.text, pending.textDecoded));
                break;
            case TPendingKind::object:
                value.data_.emplace<TJsonValue::TObject>(std::move(builtObjects_[pending.built]));
                break;
            case TPendingKind::array:
                value.data_.emplace<TJsonValue::TArray>(std::move(builtArrays_[pending.built]));
                break;
        }
    }

    // Builds the children of the innermost container into it, and records it as a value.
    void closeInnermost() {
        const TOpenContainer container = std::move(open_.back());
        open_.pop_back();
        const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(container.start);
        const auto count = static_cast<std::size_t>(pending_.end() - first);
        TPending* slot = nullptr;
        if (container.isObject) {
            TJsonValue::TObject members;
            members.reserve(count);
            for (auto at = first; at != pending_.end(); ++at) {
                TJsonValue::TMember& member = members.emplace_back();
                member.name.append(textAt(at->name, at->nameDecoded));
                place(member.value, *at);
            }
            dropChildren(container);
            slot = &nextSlot();
            slot->kind = TPendingKind::object;
            slot->built = builtObjects_.size();
            builtObjects_.push_back(std::move(members));
        } else {
            TJsonValue::TArray elements;
            elements.reserve(count);
            for (auto at = first; at != pending_.end(); ++at) {
                place(elements.emplace_back(), *at);
            }
            dropChildren(container);
            slot = &nextSlot();
            slot->kind = TPendingKind::array;
            slot->built = builtArrays_.size();
            builtArrays_.push_back(std::move(elements));
        }
        valueSet();
    }

    // Forgets what the children of a closed container left behind, now that they are built into it.
    void dropChildren(const TOpenContainer& container) {
        pending_.resize(container.start);
        builtObjects_.resize(container.builtObjectsStart);
        builtArrays_.resize(container.builtArraysStart);
        decoded_.resize(container.decodedStart);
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
            const std::string_view name = nameAt(added);
            for (std::size_t at = container.start; at < added; ++at) {
                if (nameAt(at) == name) {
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

    [[noreturn]] void failDuplicate(std::size_t at) const {
        throw TAppError("Duplicate object member: \"" + quotedText(nameAt(at)) + "\"");
    }

    TJsonLexer lexer_;
    const char* document_;
    std::vector<TOpenContainer> open_;
    std::vector<TPending> pending_;
    std::vector<TJsonValue::TObject> builtObjects_;
    std::vector<TJsonValue::TArray> builtArrays_;
    std::string decoded_;
};

std::optional<TJsonValue> parseJsonDocument(std::string_view text) { return TJsonReader(text).read(); }
