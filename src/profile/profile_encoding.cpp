/*
 * Converts profile file bytes to UTF-8 editor text and back, with iconv handling the UTF-16 forms.
 * Decoding picks the encoding from the byte-order mark and records it along with whether a mark
 * was present, so that encoding can write the same form again. Both directions of UTF-16 go
 * through TConverter, which replaces each sequence iconv rejects and carries on instead of
 * failing.
 */
#include "profile/profile_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "profile/editor_text.h"

namespace {

class TConverter {
public:
    TConverter(const char* to, const char* from) : handle_(::iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
        }
    }
    // No copies: each object closes its handle when destroyed, so a copy would close the same
    // handle twice.
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;
    ~TConverter() { ::iconv_close(handle_); }

    // Converts all of `input`; a sequence that is not valid in the source encoding becomes
    // `replacement` and the conversion goes on behind it.
    std::string convert(std::string_view input, std::size_t invalidUnit, std::string_view replacement) {
        std::string output;
        output.reserve(input.size() * 2);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        std::array<char, 4096> buffer{};
        while (inLeft > 0) {
            char* out = buffer.data();
            std::size_t outLeft = buffer.size();
            // iconv moves in, inLeft, out and outLeft past what it handled, so the append below
            // takes exactly the new bytes even after a failed call.
            const std::size_t done = ::iconv(handle_, &in, &inLeft, &out, &outLeft);
            output.append(buffer.data(), buffer.size() - outLeft);
            // E2BIG only means the 4096-byte buffer filled; its contents were just appended, so
            // the loop simply goes on.
            if (done != static_cast<std::size_t>(-1) || errno == E2BIG) {
                continue;
            }
            if (errno == EINVAL) {  // cut short at the end
                output += replacement;
                break;
            }
            // Any other failure counts as an invalid sequence: skip one unit, 2 bytes for UTF-16
            // input or 1 for UTF-8 input, never past the end.
            const std::size_t skip = std::min(invalidUnit, inLeft);
            in += skip;
            inLeft -= skip;
            output += replacement;
        }
        return output;
    }

private:
    iconv_t handle_;
};

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view utf16BigEndianMark = "\xFE\xFF";

const char* iconvName(TTextEncoding encoding) {
    return encoding == TTextEncoding::utf16LittleEndian ? "UTF-16LE" : "UTF-16BE";
}

std::string_view markOf(TTextEncoding encoding) {
    switch (encoding) {
        case TTextEncoding::utf8:
            return utf8Mark;
        case TTextEncoding::utf16LittleEndian:
            return utf16LittleEndianMark;
        case TTextEncoding::utf16BigEndian:
            return utf16BigEndianMark;
    }
    // Reached only for a value outside the three enumerators, which then gets no mark.
    return {};
}

}  // namespace

TLoadedProfile decodeProfileBytes(std::string bytes) {
    const auto fromUtf16 = [&](TTextEncoding encoding) {
        // An unpaired surrogate or a final odd byte shows as U+FFFD.
        TConverter converter("UTF-8", iconvName(encoding));
        // substr(2) drops the two-byte mark before conversion.
        return TLoadedProfile{converter.convert(std::string_view(bytes).substr(2), 2, "\xEF\xBF\xBD"),
                              {encoding, true}};
    };
    if (bytes.starts_with(utf16LittleEndianMark)) return fromUtf16(TTextEncoding::utf16LittleEndian);
    if (bytes.starts_with(utf16BigEndianMark)) return fromUtf16(TTextEncoding::utf16BigEndian);
    if (bytes.starts_with(utf8Mark)) {
        bytes.erase(0, utf8Mark.size());
        return TLoadedProfile{std::move(bytes), {TTextEncoding::utf8, true}};
    }
    return TLoadedProfile{std::move(bytes), {TTextEncoding::utf8, false}};
}

std::string encodeProfileBytes(std::string_view editorText, TFileForm form) {
    const std::string_view mark = form.byteOrderMark ? markOf(form.encoding) : std::string_view{};
    std::string utf8;
    utf8.reserve(mark.size() + editorText.size() + 1);
    // For UTF-8 the mark goes in front of the text; for UTF-16 it is added after conversion, since
    // it is already in the target byte order.
    if (form.encoding == TTextEncoding::utf8) utf8 += mark;
    // Every line ends with LF, the last one too: lines "a" and "b" give "a\nb\n".
    for (const std::string& line : editorLines(editorText)) {
        utf8 += line;
        utf8 += '\n';
    }
    if (form.encoding == TTextEncoding::utf8) {
        return utf8;
    }
    // Bytes that are not UTF-8 cannot be written as UTF-16; each becomes U+FFFD.
    const std::string_view replacement =
        form.encoding == TTextEncoding::utf16LittleEndian ? std::string_view("\xFD\xFF") : std::string_view("\xFF\xFD");
    return std::string(mark) + TConverter(iconvName(form.encoding), "UTF-8").convert(utf8, 1, replacement);
}
