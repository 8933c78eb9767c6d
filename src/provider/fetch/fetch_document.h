#pragma once

#include <chrono>
#include <string>

class TResolver;

// The longest one fetch may take from connecting to the last byte. The documents are a few
// kilobytes, a certificate with its key less still; 90 s leave room for a very slow or lossy
// link, while no server, however slowly it trickles its bytes, holds the program longer.
inline constexpr std::chrono::seconds fetchTimeLimit{90};

// How one fetch may connect. The program uses the defaults; tests shorten the waits,
// pass their own resolver and trust their own test CA.
struct TFetchOptions {
    // PEM certificates trusted besides the system store; text without a certificate adds nothing.
    std::string trustAnchorsPem;
    std::chrono::milliseconds connectTimeout{3000};
    // Longest wait without progress in the TLS handshake and in every read or write.
    std::chrono::milliseconds ioTimeout{30000};
    // The whole fetch, from connecting to the last byte; name resolution comes before it.
    std::chrono::milliseconds totalTimeout{fetchTimeLimit};
    // The resolver to ask; null means the program's own, made once at start-up.
    const TResolver* resolver = nullptr;
};

// The options, trusting also the PEM certificates in `pem`.
TFetchOptions trustingAlso(TFetchOptions options, const std::string& pem);

// One HTTP/1.1 GET over a connection of its own; returns the body bytes of a 200 answer.
// Every failure raises TAppError with the message the error box shows.
std::string fetchDocument(const std::string& url, const TFetchOptions& options = {});
