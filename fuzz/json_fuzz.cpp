// A document that parses, printed and read again, gives the same tree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app_error.h"
#include "provider/json/json_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<TJsonValue> document;
    try {
        document = parseJsonDocument(text);
    } catch (const TAppError&) {
        return 0;
    }
    if (!document) {
        return 0;
    }
    const std::string printed = formatJsonDocument(*document, 2);
    const std::optional<TJsonValue> again = parseJsonDocument(printed);
    if (!again || !(*again == *document)) {
        std::abort();
    }
    return 0;
}
