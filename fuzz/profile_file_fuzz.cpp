// The profile file reader on any bytes (marks, UTF-16 of either order, invalid UTF-8): the
// text it reads, written back in the same form and read again, keeps its lines and its form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "profile/editor_text.h"
#include "profile/profile_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const TLoadedProfile loaded = decodeProfileBytes(std::string(bytes));
    const std::string saved = encodeProfileBytes(loaded.text, loaded.form);
    const TLoadedProfile again = decodeProfileBytes(saved);
    if (!(again.form == loaded.form)) std::abort();
    // Saving rewrites every line end as LF, so the lines survive, not the line ends.
    if (editorLines(again.text) != editorLines(loaded.text)) std::abort();
    // Saving what was read is a fixed point from the first save on.
    if (encodeProfileBytes(again.text, again.form) != saved) std::abort();
    return 0;
}
