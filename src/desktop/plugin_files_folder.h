#pragma once

#include <string>

// The folder NetworkManager's OpenVPN plugin keeps the certificates and keys of the connections
// it imports in, made the user's own and 0700, so that other accounts cannot even list it.
//
// Where that folder is depends on the plugin's version: 1.10 (Debian 12) writes into
// ~/.cert/nm-openvpn, 1.12 (Debian 13) into networkmanagement/certificates/nm-openvpn in the
// user's data folder. The plugin is therefore asked: it imports a profile that holds nothing but
// a placeholder CA certificate, and the file it writes for that goes again at once. A connection's
// files, whether the plugin writes them or the program does, then all live in one place.
//
// Raises TAppError when the plugin is missing or refuses, or when the folder is refused (not the
// user's, or writable by other accounts).
std::string pluginFilesFolder();
