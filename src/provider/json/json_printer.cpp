#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "provider/json/json_document.h"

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

void writeQuoted(std::string& out, std::string_view text) {
    out += '"';
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    for (const char* at = run; at != end; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (!escapedBytes[byte]) {
            continue;
        }
        out.append(run, at);
        run = at + 1;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                constexpr char hex[] = "0123456789ABCDEF";
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            }
        }
    }
    out.append(run, end);
    out += '"';
}

template <typename TInteger>
void writeInteger(std::string& out, TInteger value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

class TJsonPrinter {
public:
    TJsonPrinter(std::string& out, int indent) : out_(out), indent_(indent < 0 ? 0 : indent) {}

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
            case TJsonValue::TKind::float_:
                out_ += floatText(value.floatValue());
                return;
            case TJsonValue::TKind::boolean:
                out_ += value.booleanValue() ? "true" : "false";
                return;
            case TJsonValue::TKind::null:
                out_ += "null";
                return;
        }
    }

private:
    void writeIndent(std::size_t depth) { out_.append(depth * static_cast<std::size_t>(indent_), ' '); }

    void writeObject(const TJsonValue::TMembers& members, std::size_t depth) {
        if (members.empty()) {
            out_ += "{}";
            return;
        }
        out_ += "{\n";
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i != 0) {
                out_ += ",\n";
            }
            writeIndent(depth + 1);
            writeQuoted(out_, members[i].name);
            out_ += " : ";
            write(members[i].value, depth + 1);
        }
        out_ += '\n';
        writeIndent(depth);
        out_ += '}';
    }

    // Unlike an object, an empty array still takes two lines.
    void writeArray(const TJsonValue::TElements& elements, std::size_t depth) {
        out_ += "[\n";
        for (std::size_t i = 0; i < elements.size(); ++i) {
            writeIndent(depth + 1);
            write(elements[i], depth + 1);
            out_ += i + 1 < elements.size() ? ",\n" : "\n";
        }
        writeIndent(depth);
        out_ += ']';
    }

    std::string& out_;
    int indent_;
};

}  // namespace

std::string formatJsonDocument(const TJsonValue& value, int indent) {
    std::string out;
    TJsonPrinter(out, indent).write(value, 0);
    return out;
}
