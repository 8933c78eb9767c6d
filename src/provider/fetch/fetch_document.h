#pragma once

#include <chrono>
#include <string>

class TResolver;

// How one fetch may connect. The program uses the defaults; tests shorten the waits,
// pass their own resolver and trust their own test CA.
struct TFetchOptions {
    // PEM certificates trusted besides the system store; text without a certificate adds nothing.
    std::string trustAnchorsPem;
    std::chrono::milliseconds connectTimeout{3000};
    // Longest wait without progress in the TLS handshake and in every read or write.
    std::chrono::milliseconds ioTimeout{30000};
    // The resolver to ask; null means the program's own, made once at start-up.
    const TResolver* resolver = nullptr;
};

// The options, trusting also the PEM certificates in `pem`.
TFetchOptions trustingAlso(TFetchOptions options, const std::string& pem);

// One HTTP/1.1 GET over a connection of its own; returns the body bytes of a 200 answer.
// Every failure raises TAppError with the message the error box shows.
std::string fetchDocument(const std::string& url, const TFetchOptions& options = {});
