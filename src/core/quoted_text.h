#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most a message quotes from a server or a document. A hostile peer can send a word of
// megabytes; the error box must stay readable and quick to show.
inline constexpr std::size_t maxQuotedBytes = 200;
// Marks a quote that was cut short.
inline constexpr std::string_view quoteCutMark = "…";

// `text` as a message quotes it: whole when it holds at most `limit` bytes, otherwise its first
// bytes up to that bound, cut before a UTF-8 character that would not fit whole, followed by
// quoteCutMark.
inline std::string quotedText(std::string_view text, std::size_t limit = maxQuotedBytes) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // Continuation bytes (10xxxxxx) belong to the character begun before them; a character is
    // at most four bytes, so text that is not UTF-8 moves the cut back by three bytes at most.
    for (int step = 0; step < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) --cut;
    std::string quoted(text.substr(0, cut));
    quoted += quoteCutMark;
    return quoted;
}
