/*
 * Fetches one http or https URL: the scheme chooses the default port and whether a TLS connection
 * wraps the socket, the resolver gives one IPv4 address, and the request built from the URL parts
 * goes out whole. Reads of up to 64 KiB feed a THttpResponseReader until it reports the body
 * complete or a read returns nothing, and the body is moved out.
 */
#include "provider/fetch/fetch_document.h"

#include <algorithm>
#include <optional>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "provider/fetch/http_request.h"
#include "provider/fetch/http_response_reader.h"
#include "provider/fetch/resolver.h"
#include "provider/fetch/sigpipe_block.h"
#include "provider/fetch/socket_connection.h"
#include "provider/fetch/tls_connection.h"
#include "provider/fetch/url_parts.h"

namespace {

// ASCII letters only, so "HTTPS" matches "https" in any locale.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Large enough that a big body arrives in few reads; the body itself grows only by what arrived.
constexpr std::size_t readSize = 64 * 1024;

}  // namespace

TFetchOptions trustingAlso(TFetchOptions options, const std::string& pem) {
    // A newline goes between the old text and `pem` only when the old text is not empty and lacks
    // one, so no PEM line runs into the next.
    if (!options.trustAnchorsPem.empty() && options.trustAnchorsPem.back() != '\n') {
        options.trustAnchorsPem += '\n';
    }
    options.trustAnchorsPem += pem;
    return options;
}

std::string fetchDocument(const std::string& url, const TFetchOptions& options) {
    const TUrlParts parts = splitUrl(url);
    const std::string scheme = lowerCase(parts.scheme);
    if (scheme != "http" && scheme != "https") {
        throw TAppError(formatText(tr("Invalid protocol : \"{1}\""), quotedText(parts.scheme)));
    }
    const bool secure = scheme == "https";
    const std::uint16_t port = parts.port != 0 ? parts.port : secure ? 443 : 80;
    if (secure) ensureTlsLibrary();

    // Declared first, so it outlives the connection and covers the close-notify too.
    const TSigpipeBlock sigpipeBlock;
    const TResolver& resolver = options.resolver ? *options.resolver : TResolver::programResolver();
    // The whole fetch, name look-up included, counts against the deadline.
    const TConnectionWaits waits{options.connectTimeout, options.ioTimeout,
                                 std::chrono::steady_clock::now() + options.totalTimeout};
    const std::string address = resolver.resolveIPv4(parts.host);
    const std::string connectionName = quotedText(parts.host) + ":" + std::to_string(port);
    const TSocketConnection socket(address, port, connectionName, waits);
    // Empty for http, so every send and read below chooses between tls and the bare socket.
    std::optional<TTlsConnection> tls;
    if (secure) tls.emplace(socket, parts.host, options.trustAnchorsPem);

    const std::string request = buildGetRequest(parts);
    if (tls) {
        tls->sendAll(request);
    } else {
        socket.sendAll(request);
    }

    THttpResponseReader reader(connectionName);
    std::string buffer(readSize, '\0');
    while (!reader.complete()) {
        const std::size_t count =
            tls ? tls->receiveSome(buffer.data(), buffer.size()) : socket.receiveSome(buffer.data(), buffer.size());
        // A read of nothing is taken as the close; over TLS without close-notify it is
        // unconfirmed, which the reader refuses even for a body framed by the close.
        if (count == 0) {
            reader.finishAtClose(tls && !tls->closeNotifyReceived() ? TConnectionEnd::unconfirmed
                                                                    : TConnectionEnd::orderly);
            break;
        }
        reader.feed(std::string_view(buffer.data(), count));
    }
    return reader.takeBody();
}
