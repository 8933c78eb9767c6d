#include "profile/regex_match.h"

#include <cstring>
#include <optional>
#include <stdexcept>

// The program only ever matches expressions of one shape: a literal begin text, the switch
// "(?s)", the group "(.*)" and a literal end text. For that shape the leftmost, greedy match
// is known without backtracking: it starts at the first begin text and ends with the last end
// text that starts behind it. Searching for the two texts directly keeps every call linear in
// the length of the subject, where a backtracking engine could go quadratic.

namespace {

struct TExpression {
    std::string_view begin;
    std::string_view end;
};

struct TMatch {
    std::size_t start;       // first byte of the whole match
    std::size_t groupStart;  // first byte of group 1
    std::size_t groupEnd;    // one past group 1
    std::size_t end;         // one past the whole match
};

constexpr std::string_view dotAllSwitch = "(?s)";
constexpr std::string_view anyGroup = "(.*)";

bool isLiteral(std::string_view text) { return text.find_first_of("\\^$.|?*+()[]{}") == std::string_view::npos; }

TExpression parseExpression(std::string_view expression) {
    const std::size_t switchAt = expression.find(dotAllSwitch);
    const std::size_t groupAt = expression.find(anyGroup);
    if (switchAt == std::string_view::npos || groupAt != switchAt + dotAllSwitch.size()) {
        throw std::logic_error("unsupported expression: " + std::string(expression));
    }
    const TExpression parsed{expression.substr(0, switchAt), expression.substr(groupAt + anyGroup.size())};
    if (!isLiteral(parsed.begin) || !isLiteral(parsed.end)) {
        throw std::logic_error("unsupported expression: " + std::string(expression));
    }
    return parsed;
}

// Start of the last occurrence of `needle` in `text` at or after `from`.
std::optional<std::size_t> lastOccurrence(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty()) {
        return text.size();
    }
    if (text.size() < needle.size()) {
        return std::nullopt;
    }
    // memrchr on the first byte skips ahead in large steps; compare only at the candidates.
    std::size_t limit = text.size() - needle.size() + 1;  // candidates lie in [from, limit)
    while (limit > from) {
        const void* hit = memrchr(text.data() + from, needle.front(), limit - from);
        if (hit == nullptr) {
            return std::nullopt;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (text.compare(at, needle.size(), needle) == 0) {
            return at;
        }
        limit = at;
    }
    return std::nullopt;
}

// The leftmost match starting at or after `from`. `lastEnd` is the last occurrence of the end
// text in the whole subject, found once per call so that repeated searches stay linear.
std::optional<TMatch> findMatch(std::string_view text, const TExpression& expression, std::size_t from,
                                std::optional<std::size_t> lastEnd) {
    if (text.empty() || from > text.size()) {
        return std::nullopt;
    }
    const std::size_t start = text.find(expression.begin, from);
    if (start == std::string_view::npos || !lastEnd) {
        return std::nullopt;
    }
    const std::size_t groupStart = start + expression.begin.size();
    if (*lastEnd < groupStart) {
        return std::nullopt;
    }
    return TMatch{start, groupStart, *lastEnd, *lastEnd + expression.end.size()};
}

std::string_view groupText(std::string_view text, const TMatch& match, int group) {
    if (group == 0) {
        return text.substr(match.start, match.end - match.start);
    }
    return text.substr(match.groupStart, match.groupEnd - match.groupStart);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Builds the replacement for one match. A case switch (\l \u \L \U) waits for the next piece,
// which is either one literal character or the text of one group.
class TSubstitution {
public:
    TSubstitution(std::string_view text, const TMatch& match, std::string& out)
        : text_(text), match_(match), out_(out) {}

    void run(std::string_view replacement) {
        std::size_t i = 0;
        while (i < replacement.size()) {
            const char c = replacement[i];
            if (c == '$') {
                i = dollar(replacement, i + 1);
            } else if (c == '\\' && i + 1 < replacement.size()) {
                i = backslash(replacement, i + 1);
            } else {
                piece(std::string_view(&replacement[i], 1));
                ++i;
            }
        }
    }

private:
    enum class TCase { none, lowerFirst, upperFirst, lowerAll, upperAll };

    void piece(std::string_view bytes) {
        const std::size_t at = out_.size();
        out_ += bytes;
        if (at == out_.size() && pendingCase_ != TCase::none) {
            return;  // an empty group leaves the switch for the next piece
        }
        switch (pendingCase_) {
            case TCase::none:
                break;
            case TCase::lowerFirst:
                out_[at] = toLower(out_[at]);
                break;
            case TCase::upperFirst:
                out_[at] = toUpper(out_[at]);
                break;
            case TCase::lowerAll:
                for (std::size_t k = at; k < out_.size(); ++k) out_[k] = toLower(out_[k]);
                break;
            case TCase::upperAll:
                for (std::size_t k = at; k < out_.size(); ++k) out_[k] = toUpper(out_[k]);
                break;
        }
        pendingCase_ = TCase::none;
    }

    void group(int number) {
        if (number > 1) {
            piece("$");  // a group the expression does not have
        } else {
            piece(groupText(text_, match_, number));
        }
    }

    // `i` is just behind the dollar sign; returns where reading goes on.
    std::size_t dollar(std::string_view r, std::size_t i) {
        if (i < r.size() && r[i] == '&') {
            group(0);
            return i + 1;
        }
        if (i < r.size() && isDigit(r[i])) {
            std::size_t digitsEnd = i;
            while (digitsEnd < r.size() && isDigit(r[digitsEnd])) ++digitsEnd;
            group(groupNumber(r.substr(i, digitsEnd - i)));
            return digitsEnd;
        }
        if (i < r.size() && r[i] == '{') {
            std::size_t inner = i + 1;
            if (inner < r.size() && r[inner] == '&' && inner + 1 < r.size() && r[inner + 1] == '}') {
                group(0);
                return inner + 2;
            }
            std::size_t digitsEnd = inner;
            while (digitsEnd < r.size() && isDigit(r[digitsEnd])) ++digitsEnd;
            if (digitsEnd > inner && digitsEnd < r.size() && r[digitsEnd] == '}') {
                group(groupNumber(r.substr(inner, digitsEnd - inner)));
                return digitsEnd + 1;
            }
        }
        piece("$");
        return i;
    }

    // Any number above the groups the expression has stands for a missing group.
    static int groupNumber(std::string_view digits) {
        const std::size_t firstNonZero = digits.find_first_not_of('0');
        if (firstNonZero == std::string_view::npos) return 0;
        return digits.size() - firstNonZero > 1 ? 2 : digits[firstNonZero] - '0';
    }

    // `i` is just behind the backslash and inside the replacement.
    std::size_t backslash(std::string_view r, std::size_t i) {
        const char c = r[i];
        switch (c) {
            case 'n':
                piece("\n");
                return i + 1;
            case 'r':
                piece("\r");
                return i + 1;
            case 't':
                piece("\t");
                return i + 1;
            case 'f':
                piece("\f");
                return i + 1;
            case 'a':
                piece("\a");
                return i + 1;
            case 'e':
                piece("\x1B");
                return i + 1;
            case 'l':
                pendingCase_ = TCase::lowerFirst;
                return i + 1;
            case 'u':
                pendingCase_ = TCase::upperFirst;
                return i + 1;
            case 'L':
                pendingCase_ = TCase::lowerAll;
                return i + 1;
            case 'U':
                pendingCase_ = TCase::upperAll;
                return i + 1;
            case 'x':
                return hexEscape(r, i + 1);
            default:
                piece(std::string_view(&r[i], 1));
                return i + 1;
        }
    }

    // "\xHH" or "\x{H}" / "\x{HH}"; any other form leaves the "x" as a literal character.
    std::size_t hexEscape(std::string_view r, std::size_t i) {
        const auto hexAt = [&](std::size_t k) { return k < r.size() ? hexValue(r[k]) : -1; };
        if (hexAt(i) >= 0 && hexAt(i + 1) >= 0) {
            byte(hexAt(i) * 16 + hexAt(i + 1));
            return i + 2;
        }
        if (i < r.size() && r[i] == '{' && hexAt(i + 1) >= 0) {
            if (i + 2 < r.size() && r[i + 2] == '}') {
                byte(hexAt(i + 1));
                return i + 3;
            }
            if (hexAt(i + 2) >= 0 && i + 3 < r.size() && r[i + 3] == '}') {
                byte(hexAt(i + 1) * 16 + hexAt(i + 2));
                return i + 4;
            }
        }
        piece("x");
        return i;
    }

    void byte(int value) {
        const char c = static_cast<char>(value);
        piece(std::string_view(&c, 1));
    }

    std::string_view text_;
    const TMatch& match_;
    std::string& out_;
    TCase pendingCase_ = TCase::none;
};

}  // namespace

std::string regexCapture(std::string_view text, std::string_view expression, int group) {
    const TExpression parsed = parseExpression(expression);
    if (group < 0 || group > 1) {
        throw std::logic_error("the expression has no group " + std::to_string(group));
    }
    const auto match = findMatch(text, parsed, 0, lastOccurrence(text, parsed.end, 0));
    return match ? std::string(groupText(text, *match, group)) : std::string{};
}

std::string regexReplace(std::string_view text, std::string_view expression, std::string_view replacement,
                         bool substitute) {
    const TExpression parsed = parseExpression(expression);
    const auto lastEnd = lastOccurrence(text, parsed.end, 0);
    std::string result;
    result.reserve(text.size() + replacement.size());
    std::size_t copiedUpTo = 0;
    std::size_t searchFrom = 0;
    while (const auto match = findMatch(text, parsed, searchFrom, lastEnd)) {
        result.append(text.substr(copiedUpTo, match->start - copiedUpTo));
        if (substitute) {
            TSubstitution(text, *match, result).run(replacement);
        } else {
            result.append(replacement);
        }
        copiedUpTo = match->end;
        // After an empty match the next search starts one byte further, or it would find it again.
        searchFrom = match->end > match->start ? match->end : match->end + 1;
    }
    if (copiedUpTo < text.size()) {
        result.append(text.substr(copiedUpTo));
    }
    return result;
}
