#pragma once

#include "core/main_view.h"
#include "provider/provider_state.h"

// The three operations of the Renew tab.
void btnLoadProfileClick(TProviderState& state, TMainView& view);
void btnRenewCertClick(const TProviderState& state, TMainView& view, const TProviderSettings& settings);
void btnSaveProfileClick(const TProviderState& state, TMainView& view);
