#pragma once

#include <cstddef>
#include <string>

// The user's folders by the XDG rules, read from the environment at each call (GLib caches
// them at the first), so a test or a caller that changes the environment is followed.

// $XDG_STATE_HOME, or ~/.local/state.
std::string userStateFolder();
// $XDG_DATA_HOME, or ~/.local/share.
std::string userDataFolder();
// $XDG_CONFIG_HOME, or ~/.config.
std::string userConfigFolder();
// $XDG_RUNTIME_DIR when it is set to an absolute path; empty otherwise.
std::string userRuntimeFolder();

// The name of the account the program runs as, from the system's user list; empty when it has
// none there.
std::string userName();

// Makes `folder` and the folders above it that are missing, each 0700. The last `ownNames`
// names of `folder` are the program's own folders: an existing one must be the user's and
// writable by nobody else, or it is refused with a message that names it and says what to
// change. The path is walked under the rule of the private-file writes (trusted_path.h).
// Raises TAppError when a folder cannot be made or is refused.
void makeOwnFolders(const std::string& folder, std::size_t ownNames);
