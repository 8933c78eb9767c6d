#pragma once

#include <map>
#include <string>

#include "support/fake_provider.h"
#include "support/network_manager_sandbox.h"
#include "support/openvpn_server.h"
#include "support/test_pki.h"

// What the tests of the desktop's connections share: profiles made as the window makes them,
// and NetworkManager's data of a connection as nmcli shows it.

// The gateway and port a generated profile connects to.
struct TProfileDestination {
    std::string gateway;
    std::string port;
};

// The four provider steps, the protocol ("UDP", "TCP") and, unless empty, the operating system
// ("Linux", "Windows") chosen, and the profile saved to `path`, as the window's user does it.
// Raises std::runtime_error when the provider's lists lack the protocol or the system.
TProfileDestination generateDesktopProfile(const TFakeProvider& provider, const std::string& proto,
                                           const std::string& path, const std::string& os = {});

// "key = value" pairs of nmcli's "vpn.data" line of the connection `name`.
std::map<std::string, std::string> vpnData(const TNetworkManagerSandbox& networkManager, const std::string& name);

// One field of a connection as `nmcli --terse --fields FIELD connection show NAME` prints it;
// raises std::runtime_error when nmcli fails.
std::string connectionField(const TNetworkManagerSandbox& networkManager, const std::string& name,
                            const std::string& field);

// An OpenVPN server for the gateway gw1.velmor.test with the settings the fake provider's service
// document announces, accepting the client certificates `clientCa` issues and logging their
// serial numbers.
TOpenVpnServerSettings gatewayServerSettings(const TFakeProvider& provider, const TTestCa& clientCa,
                                             const std::string& proto);

// The serial number of the first certificate in `pem`, in decimal as OpenVPN's scripts see it.
std::string decimalSerial(const std::string& pem);
