#include "desktop/user_folders.h"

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

namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    // The reentrant form: the desktop step runs on a worker thread of the window.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "/";
}

// A relative value is ignored, as the XDG rules ask.
std::string xdgFolder(const char* variable, const char* fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
    return homeFolder() + fallbackUnderHome;
}

}  // namespace

std::string userStateFolder() { return xdgFolder("XDG_STATE_HOME", "/.local/state"); }

std::string userDataFolder() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string userConfigFolder() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

void makePrivateFolders(const std::string& folder) {
    for (std::size_t next = 0; next != std::string::npos;) {
        next = folder.find('/', next + 1);
        const std::string made = folder.substr(0, next);
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            throw TAppError(
                formatText(tr("Unable to create folder \"{1}\": {2}"), quotedText(made), std::strerror(errno)));
        }
    }
}
