#include "profile/client_certificate_download.h"

#include <cstddef>
#include <utility>

#include "core/app_error.h"
#include "core/translation.h"
#include "profile/regex_match.h"

namespace {

std::string expressionFor(std::string_view begin, std::string_view end) {
    return std::string(begin) + "(?s)(.*)" + std::string(end);
}

std::array<std::string, keyForms.size()> makeKeyExpressions() {
    std::array<std::string, keyForms.size()> expressions;
    for (std::size_t i = 0; i < keyForms.size(); ++i) {
        expressions[i] = expressionFor(keyForms[i].begin, keyForms[i].end);
    }
    return expressions;
}

// A block with nothing but line ends and blanks between its boundaries holds no key material.
bool holdsContent(std::string_view capture) { return capture.find_first_not_of(" \t\r\n") != std::string_view::npos; }

// The leftmost key block of any form: the form whose begin boundary comes first among those
// with an end boundary after it; "" when there is none.
std::string keyBlockOf(std::string_view download) {
    std::size_t firstAt = std::string_view::npos;
    std::string block;
    for (std::size_t i = 0; i < keyForms.size(); ++i) {
        const std::size_t at = download.find(keyForms[i].begin);
        if (at == std::string_view::npos || at >= firstAt) continue;
        if (download.find(keyForms[i].end, at + keyForms[i].begin.size()) == std::string_view::npos) continue;
        const std::string capture = regexCapture(download, keyExpressions[i], 1);
        firstAt = at;
        block = holdsContent(capture) ? std::string(keyForms[i].begin) + capture + std::string(keyForms[i].end) : "";
    }
    return block;
}

}  // namespace

const std::string certExpression = expressionFor(certBegin, certEnd);
const std::array<std::string, keyForms.size()> keyExpressions = makeKeyExpressions();

TClientCredentials clientCredentials(std::string_view download) {
    const std::string certificate = regexCapture(download, certExpression, 1);
    if (!holdsContent(certificate)) {
        throw TAppError(tr("The client certificate download holds no certificate."));
    }
    std::string key = keyBlockOf(download);
    if (key.empty()) {
        throw TAppError(tr("The client certificate download holds no private key."));
    }
    return {std::string(certBegin) + certificate + std::string(certEnd), std::move(key)};
}
