#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// Replaces the content of the file at `path` with `bytes`, for files that hold a private key.
//
// - No other account can choose where the bytes go: the path is walked under the rule of
//   trusted_path.h, so a link is followed only when the user or root made it in a folder that
//   nobody else can write, and every folder on the way is the user's or root's.
// - The content never sits in a file another user can read: it is written to a 0600 temporary
//   file made exclusively in the file's folder, synced, given its final mode and put in the
//   file's place. The final mode is the old file's when the user owns it, otherwise 0600.
// - The new file takes the name only while the name still holds the file found there (or, with
//   `checked`, the file a caller read before): whatever is swapped in meanwhile is never written
//   through, and the save then stops and says why.
// - Anything there that is not a regular file is refused; so is a file the user may not write.
// - The user's own file is rewritten in place when the folder takes no temporary file, or when
//   the file has further hard links that must keep seeing the profile.
// - An exclusive advisory lock held by another program stops the save before any change.
//
// Failures raise TAppError: "Unable to create file \"<path>\": <reason>" before the content is
// written, "Stream write error" while it is. The old file then stays as it was, unless it was
// being rewritten in place.
enum class TFileMode {
    keepOwnersMode,  // a profile: the user chose who may read it
    ownerOnly,       // a file that holds nothing but a key or certificate: 0600, whatever it had
};

// A file as a caller found it: its file system and its number there.
struct TFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

void writePrivateFile(const std::string& path, std::string_view bytes, TFileMode mode = TFileMode::keepOwnersMode,
                      const std::optional<TFileIdentity>& checked = std::nullopt);

// Raises the error writePrivateFile would raise before writing anything, and changes nothing:
// a missing folder, a folder that takes no new file, a refused link or folder, something that
// is not a regular file, a file the user may not write or one another program holds locked.
// Lets a caller learn that a save would fail before it does work that cannot be undone.
void checkPrivateFileTarget(const std::string& path);
