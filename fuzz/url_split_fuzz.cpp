// The URL split on any text: no crash, and every part is a piece of the text as written.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "provider/fetch/url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const TUrlParts parts = splitUrl(url);
    for (const std::string_view part : {std::string_view(parts.scheme), std::string_view(parts.host),
                                        std::string_view(parts.path), std::string_view(parts.query),
                                        std::string_view(parts.user), std::string_view(parts.password)}) {
        if (url.find(part) == std::string_view::npos) std::abort();
    }
    if (parts.scheme.size() + parts.host.size() + parts.path.size() + parts.query.size() > url.size()) std::abort();
    return 0;
}
