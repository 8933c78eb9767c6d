/*
 * Finds the user's home, XDG folders and account name, and creates the program's folders. Lookups
 * read the environment on every call and ignore relative values. Only the home falls back to the
 * account's passwd entry, found with getpwuid_r. makeOwnFolders walks a path one name at a time
 * through trustedPlace, creating each missing folder with mode 0700. It then checks that the last
 * ownNames folders belong to the effective user and are not writable by group or others.
 */
#include "desktop/user_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"
#include "profile/trusted_path.h"

namespace {

// The account's entry: its home folder and its name. The reentrant form: the desktop step runs
// on a worker thread of the window.
struct TAccount {
    std::string home;
    std::string name;
};
TAccount account() {
    passwd entry{};
    passwd* found = nullptr;
    // When the entry does not fit in 16384 bytes, getpwuid_r fails and an empty account is
    // returned.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    // A null home or name becomes an empty string.
    return {found->pw_dir != nullptr ? found->pw_dir : "", found->pw_name != nullptr ? found->pw_name : ""};
}

std::string homeFolder() {
    // HOME wins only when it is absolute. Otherwise the passwd home is used, and "/" when that too
    // is missing or relative.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    const std::string home = account().home;
    return home.starts_with('/') ? home : "/";
}

// A relative value is ignored, as the XDG rules ask.
std::string xdgFolder(const char* variable, const char* fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
    return homeFolder() + fallbackUnderHome;
}

// A folder of the program's own that another account could change would let it choose where
// the program's files go, or read them.
void checkOwnFolder(const std::string& folder) {
    const TTrustedPlace place = trustedPlace(folder + "/", TLastLink::follow);
    // The owner is compared with the effective user id, so a folder made by another account is
    // refused even when it is writable.
    if (place.folderInfo.st_uid != ::geteuid()) {
        throw TAppError(formatText(
            tr("The folder \"{1}\" is not yours, so nothing is written there: remove it, or have it made yours"),
            quotedText(folder)));
    }
    // Either group or other write bit refuses: 0775 is refused, 0755 passes.
    if ((place.folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw TAppError(formatText(tr("Other accounts can write the folder \"{1}\", so nothing is written there: "
                                      "make it yours alone with \"chmod 700\""),
                                   quotedText(folder)));
    }
}

}  // namespace

std::string userRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/' ? runtime : "";
}

std::string userName() { return account().name; }

std::string userStateFolder() { return xdgFolder("XDG_STATE_HOME", "/.local/state"); }

std::string userDataFolder() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string userConfigFolder() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

void makeOwnFolders(const std::string& folder, std::size_t ownNames) {
    std::vector<std::size_t> ends;  // where each name of `folder` ends
    // The search starts at 1 so the leading "/" is no end, and a slash right after another one is
    // skipped: "/a//b/c" gives ends 2, 5 and 7, so "/a", "/a//b" and "/a//b/c" are made in turn.
    for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        if (folder[at - 1] != '/') ends.push_back(at);
    }
    if (!folder.empty() && folder.back() != '/') ends.push_back(folder.size());
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::string made = folder.substr(0, ends[i]);
        try {
            const TTrustedPlace place = trustedPlace(made, TLastLink::follow);
            // EEXIST is accepted, so an existing folder is kept as it is and still checked below
            // when it is one of the own ones.
            if (!place.name.empty() && ::mkdirat(place.folder.get(), place.name.c_str(), 0700) != 0 &&
                errno != EEXIST) {
                throw TPathRefusal(std::strerror(errno));
            }
            // With ownNames 1 and three names, only i = 2 passes (2 + 1 >= 3), so only the last
            // folder is checked.
            if (i + ownNames >= ends.size()) checkOwnFolder(made);
        } catch (const TPathRefusal& refusal) {
            throw TAppError(formatText(tr("Unable to create folder \"{1}\": {2}"), quotedText(made), refusal.what()));
        }
    }
}
