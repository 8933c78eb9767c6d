#pragma once

#include <string>
#include <string_view>

// Text from outside (a provider's names, a certificate's, a server's message, a connection's
// name) as it may reach a terminal: control characters, which could drive the terminal, become "?".
std::string terminalText(std::string_view text);
