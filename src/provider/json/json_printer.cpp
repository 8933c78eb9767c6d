#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "provider/json/json_document.h"
#include "provider/json/json_float_text.h"

namespace {

// Bytes a quoted string cannot hold as they are: the quote, the backslash and control bytes.
constexpr std::array<bool, 256> escapedBytes = [] {
    std::array<bool, 256> escaped{};
    for (int byte = 0; byte < 0x20; ++byte) {
        escaped[static_cast<std::size_t>(byte)] = true;
    }
    escaped['"'] = true;
    escaped['\\'] = true;
    return escaped;
}();

// Whether any of eight bytes is a control byte, a double quote or a backslash.
bool holdsEscapedByte(std::uint64_t bytes) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const auto zeroByte = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
    const std::uint64_t control = (bytes - 0x20 * ones) & ~bytes & highs;
    return (control | zeroByte(bytes ^ ('"' * ones)) | zeroByte(bytes ^ ('\\' * ones))) != 0;
}

constexpr std::size_t spaceRun = 64;
constexpr char spaces[spaceRun + 1] = "                                                                ";

// The printed text, written through a raw cursor: each piece asks for room once instead of
// every append checking the string's capacity. The string is cut to the text at the end.
class TTextOut {
public:
    // `expected` is the size the text is expected to reach; the string is made that large at
    // once, so a large document is not copied and its pages not touched again while it grows.
    TTextOut(std::string& out, std::size_t expected) : out_(out) {
        out_.resize(expected);
        at_ = out_.data();
        limit_ = at_ + expected;
    }

    char* room(std::size_t bytes) {
        if (static_cast<std::size_t>(limit_ - at_) < bytes) {
            grow(bytes);
        }
        return at_;
    }
    void wrote(char* to) { at_ = to; }

    template <std::size_t size>
    void literal(const char (&text)[size]) {
        char* at = room(size - 1);
        std::memcpy(at, text, size - 1);
        at_ = at + size - 1;
    }
    void byte(char value) {
        *room(1) = value;
        ++at_;
    }

    void spaces(std::size_t count) {
        char* at = room(count + spaceRun);
        if (count <= spaceRun) {
            std::memcpy(at, ::spaces, spaceRun);  // a fixed-size copy is a few stores
        } else {
            std::memset(at, ' ', count);
        }
        at_ = at + count;
    }

    void finish() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

private:
    [[gnu::noinline]] void grow(std::size_t bytes) {
        const auto used = static_cast<std::size_t>(at_ - out_.data());
        out_.resize(std::max(used + bytes, out_.size() + out_.size() / 2 + 4096));
        at_ = out_.data() + used;
        limit_ = out_.data() + out_.size();
    }

    std::string& out_;
    char* at_;
    char* limit_;
};

void writeEscape(TTextOut& out, unsigned char byte) {
    switch (byte) {
        case '"':
            out.literal("\\\"");
            return;
        case '\\':
            out.literal("\\\\");
            return;
        case '\b':
            out.literal("\\b");
            return;
        case '\t':
            out.literal("\\t");
            return;
        case '\n':
            out.literal("\\n");
            return;
        case '\f':
            out.literal("\\f");
            return;
        case '\r':
            out.literal("\\r");
            return;
        default: {
            constexpr char hex[] = "0123456789ABCDEF";
            char* at = out.room(6);
            std::memcpy(at, "\\u00", 4);
            at[4] = hex[byte >> 4];
            at[5] = hex[byte & 0xF];
            out.wrote(at + 6);
        }
    }
}

void writeQuoted(TTextOut& out, std::string_view text) {
    const char* from = text.data();
    const char* const end = from + text.size();
    // Room for the text unescaped and both quotes; an escape asks for more on its own.
    char* at = out.room(text.size() + 2);
    *at++ = '"';
    for (;;) {
        // Eight bytes at a time while none needs an escape, then byte by byte up to the escape
        // or the end. Short texts, the usual case, need no call of memcpy.
        while (end - from >= 8) {
            std::uint64_t bytes;
            std::memcpy(&bytes, from, 8);
            if (holdsEscapedByte(bytes)) {
                break;
            }
            std::memcpy(at, &bytes, 8);
            at += 8;
            from += 8;
        }
        while (from != end && !escapedBytes[static_cast<unsigned char>(*from)]) {
            *at++ = *from++;
        }
        if (from == end) {
            break;
        }
        out.wrote(at);
        writeEscape(out, static_cast<unsigned char>(*from));
        ++from;
        at = out.room(static_cast<std::size_t>(end - from) + 1);
    }
    *at++ = '"';
    out.wrote(at);
}

template <typename TInteger>
std::size_t digitCount(TInteger value) {
    std::size_t count = value < 0 ? 2 : 1;  // the sign and the last digit
    while (value / 10 != 0) {
        value /= 10;
        ++count;
    }
    return count;
}

// The printed size of the value, counting each string as if it needed no escapes.
// Recursion depth is the depth of the tree, which the reader bounds.
std::size_t printedSize(const TJsonValue& value, std::size_t depth, std::size_t indent) {
    switch (value.kind()) {
        case TJsonValue::TKind::object: {
            const TJsonValue::TMembers members = value.members();
            if (members.empty()) {
                return 2;
            }
            // "{" LF, per member: indent, quoted name, " : ", value, "," LF; LF, indent, "}".
            std::size_t size = 2 + 2 + depth * indent;
            for (const TJsonValue::TNamedValue& member : members) {
                size += (depth + 1) * indent + member.name.size() + 2 + 3 + 2 +
                        printedSize(member.value, depth + 1, indent);
            }
            return size;
        }
        case TJsonValue::TKind::array: {
            // "[" LF, per element: indent, value, "," LF; indent, "]".
            std::size_t size = 2 + depth * indent + 1;
            for (const TJsonValue& element : value.elements()) {
                size += (depth + 1) * indent + printedSize(element, depth + 1, indent) + 2;
            }
            return size;
        }
        case TJsonValue::TKind::string:
            return value.text().size() + 2;
        case TJsonValue::TKind::integer:
            return value.isNegativeInteger() ? digitCount(value.signedValue()) : digitCount(value.unsignedValue());
        case TJsonValue::TKind::float_:
            return maxFloatTextSize;
        case TJsonValue::TKind::boolean:
            return 5;
        case TJsonValue::TKind::null:
            break;
    }
    return 4;
}

template <typename TInteger>
void writeInteger(TTextOut& out, TInteger value) {
    char* at = out.room(24);
    out.wrote(std::to_chars(at, at + 24, value).ptr);
}

class TJsonPrinter {
public:
    TJsonPrinter(TTextOut& out, int indent) : out_(out), indent_(indent < 0 ? 0 : static_cast<std::size_t>(indent)) {}

    // Recursion depth is the depth of the tree, which the reader bounds.
    void write(const TJsonValue& value, std::size_t depth) {
        switch (value.kind()) {
            case TJsonValue::TKind::object:
                writeObject(value.members(), depth);
                return;
            case TJsonValue::TKind::array:
                writeArray(value.elements(), depth);
                return;
            case TJsonValue::TKind::string:
                writeQuoted(out_, value.text());
                return;
            case TJsonValue::TKind::integer:
                if (value.isNegativeInteger()) {
                    writeInteger(out_, value.signedValue());
                } else {
                    writeInteger(out_, value.unsignedValue());
                }
                return;
            case TJsonValue::TKind::float_: {
                char* at = out_.room(maxFloatTextSize);
                out_.wrote(at + writeFloatText(value.floatValue(), at));
                return;
            }
            case TJsonValue::TKind::boolean:
                if (value.booleanValue()) {
                    out_.literal("true");
                } else {
                    out_.literal("false");
                }
                return;
            case TJsonValue::TKind::null:
                out_.literal("null");
                return;
        }
    }

private:
    void writeObject(const TJsonValue::TMembers& members, std::size_t depth) {
        if (members.empty()) {
            out_.literal("{}");
            return;
        }
        out_.literal("{\n");
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i != 0) {
                out_.literal(",\n");
            }
            out_.spaces((depth + 1) * indent_);
            writeQuoted(out_, members[i].name);
            out_.literal(" : ");
            write(members[i].value, depth + 1);
        }
        out_.byte('\n');
        out_.spaces(depth * indent_);
        out_.byte('}');
    }

    // Unlike an object, an empty array still takes two lines.
    void writeArray(const TJsonValue::TElements& elements, std::size_t depth) {
        out_.literal("[\n");
        for (std::size_t i = 0; i < elements.size(); ++i) {
            out_.spaces((depth + 1) * indent_);
            write(elements[i], depth + 1);
            if (i + 1 < elements.size()) {
                out_.literal(",\n");
            } else {
                out_.byte('\n');
            }
        }
        out_.spaces(depth * indent_);
        out_.byte(']');
    }

    TTextOut& out_;
    std::size_t indent_;
};

}  // namespace

std::string formatJsonDocument(const TJsonValue& value, int indent) {
    std::string text;
    const std::size_t width = indent < 0 ? 0 : static_cast<std::size_t>(indent);
    TTextOut out(text, printedSize(value, 0, width) + 64);
    TJsonPrinter(out, indent).write(value, 0);
    out.finish();
    return text;
}
