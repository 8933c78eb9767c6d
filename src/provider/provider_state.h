#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "provider/fetch/fetch_document.h"
#include "provider/fixed_addresses.h"
#include "provider/json/json_document.h"

// A wall-clock date and time as the user's clock shows it (no time zone attached).
using TLocalDateTime = std::chrono::local_time<std::chrono::nanoseconds>;

// The current local date and time.
TLocalDateTime localNow();

// Everything learned from the provider, filled by the four provider steps. Owned by the
// main window for the life of the program; created empty.
struct TProviderState {
    TLocalDateTime createdAt{};
    TLocalDateTime expiresAt{};
    std::string caCertText;
    std::optional<TJsonValue> providerDoc;
    std::optional<TJsonValue> capabilitiesDoc;
    std::string clientCertText;
    std::string apiUri;
    std::string apiVersion;
    std::string caCertUri;
    std::string ovpnDev;
    std::string ovpnCipher;
    std::string ovpnTlsCipher;
    std::string ovpnTlsVersionMin;
    std::string ovpnAuth;
    std::string ovpnKeepalive;
    std::string ovpnVerb;
    std::string selectedGateway;
    std::string selectedPort;
    std::string selectedProto;
    std::string selectedOS;
    std::string loadedProfileFileName;
};

// Where the operations fetch from. The window fills it with the fixed addresses; tests
// fill it with a local fake provider's addresses and its test CA.
struct TProviderSettings {
    std::string providerDocUrl{::providerDocUrl};
    std::string renewCertUrl{::renewCertUrl};
    TFetchOptions fetch;
};
