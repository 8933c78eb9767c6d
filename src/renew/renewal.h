#pragma once

#include <string>

#include "core/main_view.h"
#include "provider/provider_state.h"

// The three operations of the Renew tab.
void btnLoadProfileClick(TProviderState& state, TMainView& view);
void btnRenewCertClick(const TProviderState& state, TMainView& view, const TProviderSettings& settings);
void btnSaveProfileClick(const TProviderState& state, TMainView& view);

// What Load profile does once the file is chosen: the file into the Renew tab's editor, ready
// for Renew certificate and Save new profile.
void loadProfileForRenewal(TProviderState& state, TMainView& view, const std::string& path);
