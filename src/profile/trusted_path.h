#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "profile/file_descriptor.h"

// Finding where a file of the user's is written, so that no other account can choose the place.
//
// The path is walked one name at a time, each folder held open while the next name is looked
// up in it, so nothing renamed or swapped behind the walk changes where it ends:
// - every folder on the way is the user's or root's;
// - a symbolic link is followed only where nobody but the user or root could have made or
//   changed it: the link is the user's or root's, and its folder can be written by nobody else
//   (neither its group, nor others, nor an owner who is another account);
// - at most 40 links are followed, as the kernel allows.
// A link that fails the rule stops the walk: it is never followed and never written through.

// Why a walk stopped: the reason alone, which names the part of the path it concerns.
class TPathRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder a path ends in, and the last name there.
struct TTrustedPlace {
    TFileDescriptor folder;  // open for reading where the user may read it, otherwise as a place
    struct stat folderInfo {};
    std::string name;  // empty when the path names a folder ("/", "a/..", "a/")
};

enum class TLastLink {
    follow,  // a link at the last name leads on, under the rule
    keep,    // the last name is not looked at
};

// Raises TPathRefusal.
TTrustedPlace trustedPlace(const std::string& path, TLastLink lastLink);

// Whether an account other than the user and root can write the folder `info` describes.
bool othersMayWrite(const struct stat& info);

// Whether the folder `info` describes belongs to an account other than the user and root.
bool ownedByAnotherAccount(const struct stat& info);
