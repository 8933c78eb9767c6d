#pragma once

#include <map>
#include <string>

#include "support/fake_provider.h"
#include "support/network_manager_sandbox.h"

// What the tests of the desktop's connections share: profiles made as the window makes them,
// and NetworkManager's data of a connection as nmcli shows it.

// The four provider steps, the protocol ("UDP", "TCP") chosen, and the profile saved to `path`.
// Raises std::runtime_error when the provider's lists lack the protocol.
void generateDesktopProfile(const TFakeProvider& provider, const std::string& proto, const std::string& path);

// "key = value" pairs of nmcli's "vpn.data" line of the connection `name`.
std::map<std::string, std::string> vpnData(const TNetworkManagerSandbox& networkManager, const std::string& name);

// One field of a connection as `nmcli --terse --fields FIELD connection show NAME` prints it;
// raises std::runtime_error when nmcli fails.
std::string connectionField(const TNetworkManagerSandbox& networkManager, const std::string& name,
                            const std::string& field);

// The serial number of the first certificate in `pem`, in decimal as OpenVPN's scripts see it.
std::string decimalSerial(const std::string& pem);
