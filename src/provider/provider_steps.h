#pragma once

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
