#pragma once

#include <string>
#include <string_view>

#include "core/main_view.h"
#include "profile/client_certificate_download.h"
#include "provider/provider_state.h"

extern const std::string profileTemplate;
extern const std::string linuxResolvConfLines;

bool profileReady(const TProviderState& state);
std::string hostLabel(std::string_view host);
std::string profileDateText(TLocalDateTime moment);
std::string buildProfileText(const TProviderState& state);

// The "Generate OpenVPN Profile" operation: nothing when the state is not ready;
// otherwise the profile editor gets the built text, its tab comes to the front and
// Download is enabled.
void btnGenerateClick(const TProviderState& state, TMainView& view);

// A choice list changed by the user: store its shown text in the selection field, then generate.
void choiceListChanged(TProviderState& state, TMainView& view, TChoiceList list);
