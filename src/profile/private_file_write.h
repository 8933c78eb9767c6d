#pragma once

#include <string>
#include <string_view>

// Replaces the content of the file at `path` with `bytes`, for files that hold a private key.
//
// - The content never sits in a file another user can read: it is written to a 0600 temporary
//   file in the file's folder, synced, given its final mode and renamed over the file. The final
//   mode is the old file's when the user owns it, otherwise 0600.
// - Symbolic links are followed by the kernel, under its own rules; a link in a sticky folder
//   that everyone may write is refused unless the user or the folder's owner made it.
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
void writePrivateFile(const std::string& path, std::string_view bytes,
                      TFileMode mode = TFileMode::keepOwnersMode);

// Raises the error writePrivateFile would raise before writing anything, and changes nothing:
// a missing folder, a folder that takes no new file, a refused link, something that is not a
// regular file, a file the user may not write or one another program holds locked. Lets a
// caller learn that a save would fail before it does work that cannot be undone.
void checkPrivateFileTarget(const std::string& path);

// The reason writePrivateFile gives for a link that another user made in a shared sticky folder.
inline constexpr const char* plantedLinkRefusal = "the link was made by another user in a shared folder";
