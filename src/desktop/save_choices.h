#pragma once

#include <string>

// What the window does with a profile right after it is saved, as chosen in the save dialog:
// make it one of the desktop's VPN connections, and switch on its automatic renewal. A choice
// left off changes nothing (an existing connection or timer stays as it is).
//
// The choices are the program's only settings. They are kept in
// $XDG_CONFIG_HOME/velmor-vpn-to-openvpn/settings (by default under ~/.config), a GKeyFile read
// anew for every save dialog, so a second copy of the program sees what the first one kept.
struct TSaveChoices {
    bool addToDesktop = false;
    bool renewAutomatically = false;

    bool any() const { return addToDesktop || renewAutomatically; }
    bool operator==(const TSaveChoices&) const = default;
};

// The settings file's path, from the environment at the time of the call.
std::string settingsFilePath();

// The choices last kept; both off when the file is missing, is no regular file, is larger than
// any settings file grows, or does not say. Never raises.
TSaveChoices keptSaveChoices();

// Keeps the choices in the settings file, saved as profiles are (whole or not at all, readable
// by the user alone); whatever else the file holds stays. Raises TAppError when it cannot.
void keepSaveChoices(const TSaveChoices& choices);
