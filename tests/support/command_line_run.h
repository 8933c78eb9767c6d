#pragma once

#include <string>
#include <vector>

#include "provider/provider_state.h"

// What one run of the command line left: its exit status and what it wrote on each stream.
struct TCommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the command line in this process, as "velmor-vpn-to-openvpn ARGUMENTS..." would run,
// fetching from `settings`.
TCommandRun runInProcess(const TProviderSettings& settings, const std::vector<std::string>& arguments);
