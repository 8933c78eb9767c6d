#pragma once

#include <string>

// The user's folders by the XDG rules, read from the environment at each call (GLib caches
// them at the first), so a test or a caller that changes the environment is followed.

// $XDG_STATE_HOME, or ~/.local/state.
std::string userStateFolder();
// $XDG_DATA_HOME, or ~/.local/share.
std::string userDataFolder();
// $XDG_CONFIG_HOME, or ~/.config.
std::string userConfigFolder();

// Makes `folder` and the folders above it that are missing, readable by the user alone.
// Raises TAppError when one cannot be made.
void makePrivateFolders(const std::string& folder);
