// The response reader fed as a socket feeds it: the input is split into pieces at points the
// fuzzer chooses. However the bytes are cut, the outcome must be the same as in one piece.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "provider/fetch/http_response_reader.h"

namespace {

struct TOutcome {
    std::string error;
    int status = 0;
    std::string body;
    bool operator==(const TOutcome&) const = default;
};

TOutcome readInPieces(std::string_view response, const std::vector<std::size_t>& cuts) {
    THttpResponseReader reader("fuzz.invalid:443");
    TOutcome outcome;
    try {
        std::size_t start = 0;
        for (const std::size_t cut : cuts) {
            if (reader.complete()) break;
            reader.feed(response.substr(start, cut - start));
            start = cut;
        }
        if (!reader.complete()) reader.feed(response.substr(start));
        if (!reader.complete()) reader.finishAtClose();
        outcome.status = reader.statusCode();
        outcome.body = reader.body();
    } catch (const TAppError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte seeds where the cuts go; the rest is the response.
    if (size == 0) return 0;
    const std::string_view response(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::size_t> cuts;
    unsigned step = data[0] % 17 + 1;
    for (std::size_t at = step; at < response.size(); at += step) {
        cuts.push_back(at);
        step = (step * 7 + 3) % 17 + 1;
    }
    const TOutcome whole = readInPieces(response, {});
    const TOutcome pieces = readInPieces(response, cuts);
    if (!(whole == pieces)) std::abort();
    if (whole.error.empty() && whole.body.size() > response.size()) std::abort();
    return 0;
}
