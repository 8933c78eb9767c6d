/*
 * Splits editor text into lines and appends a line to it. A line ends at CR LF, a lone LF, a lone
 * CR or the paragraph separator. editorLines walks the text once and asks lineEndLength at each
 * byte. appendEditorLine checks the same three endings at the end of the text to decide whether a
 * LF must come before the new line.
 */
#include "profile/editor_text.h"

namespace {

constexpr std::string_view paragraphSeparator = "\xE2\x80\xA9";  // U+2029 in UTF-8

// Length of the line end starting at `pos`, or 0 when none starts there.
std::size_t lineEndLength(std::string_view text, std::size_t pos) {
    const char c = text[pos];
    if (c == '\r') {
        // A CR followed by LF counts as one two-byte line end, so "a\r\nb" gives two lines with no
        // empty line between them.
        return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    }
    if (c == '\n') {
        return 1;
    }
    if (c == '\xE2' && text.substr(pos, paragraphSeparator.size()) == paragraphSeparator) {
        return paragraphSeparator.size();
    }
    return 0;
}

}  // namespace

std::vector<std::string> editorLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const std::size_t endLength = lineEndLength(text, pos)) {
            lines.emplace_back(text.substr(lineStart, pos - lineStart));
            pos += endLength;
            lineStart = pos;
        } else {
            ++pos;
        }
    }
    // Only text after the last line end adds a line: "a\n" gives one line, and an empty text gives
    // none.
    if (lineStart < text.size()) {
        lines.emplace_back(text.substr(lineStart));
    }
    return lines;
}

std::string appendEditorLine(std::string_view text, std::string_view line) {
    const bool endsWithLineEnd = text.ends_with('\r') || text.ends_with('\n') || text.ends_with(paragraphSeparator);
    std::string result;
    result.reserve(text.size() + line.size() + 2);
    result += text;
    if (!text.empty() && !endsWithLineEnd) {
        result += '\n';
    }
    result += line;
    result += '\n';
    return result;
}
