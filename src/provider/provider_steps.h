#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/main_view.h"
#include "provider/provider_state.h"

// The four provider steps, one per button, run in this order. Each fetches one document,
// stores what it learned, shows it, and as its last action enables the next step and
// brings its tab to the front. An error stops a step where it is raised and leaves the
// effects made before it.
void GetProviderData(TProviderState& state, TMainView& view, const TProviderSettings& settings);
void GetCACertData(TProviderState& state, TMainView& view, const TProviderSettings& settings);
void GetCapData(TProviderState& state, TMainView& view, const TProviderSettings& settings);
void GetCertData(TProviderState& state, TMainView& view, const TProviderSettings& settings);

// The fixed entries of the port, protocol and system lists, in the order the lists show them.
inline constexpr std::array<std::string_view, 3> portChoices{"53", "80", "1194"};
inline constexpr std::array<std::string_view, 2> protoChoices{"TCP", "UDP"};
inline constexpr std::array<std::string_view, 3> osChoices{"Windows", "Linux", "macOS"};

// Where the last two steps fetch from, once the provider document is known.
std::string serviceDocumentUrl(const TProviderState& state);
std::string clientCertificateUrl(const TProviderState& state);
