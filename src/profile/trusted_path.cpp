/*
 * Resolves a path one name at a time from the root through descriptors, following links itself so
 * that each link and folder met can be checked. A stack of open folders stands for the walk so
 * far: a link's target names go ahead of the remaining names, and ".." pops the stack. The result
 * is the folder holding the last name together with that name, or the folder itself with an empty
 * name.
 */
#include "profile/trusted_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"

namespace {

// Each link followed counts, so the 41st link in one walk is refused with ELOOP.
constexpr int mostLinks = 40;

[[noreturn]] void refuse(int error) { throw TPathRefusal(std::strerror(error)); }

// Empty names are dropped: "/a//b/" gives "a" and "b".
std::deque<std::string> namesOf(std::string_view path) {
    std::deque<std::string> names;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

struct TFolder {
    TFileDescriptor fd;
    struct stat info {};
    std::string path;
};

// The folder `entry` (a place-only descriptor of a folder) opened for reading where the user
// may read it, so that a rename in it can be synced; as a place otherwise.
TFolder openedFolder(TFileDescriptor entry, const struct stat& info, std::string path) {
    // Opening "." through the place-only descriptor reaches the same folder without looking its
    // name up again.
    TFileDescriptor readable(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return TFolder{readable.valid() ? std::move(readable) : std::move(entry), info, std::move(path)};
}

TFolder rootFolder() {
    TFileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!root.valid() || ::fstat(root.get(), &info) != 0) refuse(errno);
    return openedFolder(std::move(root), info, "");
}

std::string linkText(const TFileDescriptor& link) {
    std::array<char, PATH_MAX> text{};
    // An empty name on a place-only descriptor of a link reads that link itself.
    const ssize_t length = ::readlinkat(link.get(), "", text.data(), text.size());
    if (length < 0) refuse(errno);
    // A text that fills the whole buffer may have been cut, so it counts as too long.
    if (static_cast<std::size_t>(length) == text.size()) refuse(ENAMETOOLONG);
    return std::string(text.data(), static_cast<std::size_t>(length));
}

// The rule for a link found in `folder`: only one nobody else could have made or changed.
void checkLink(const TFolder& folder, const struct stat& link, const std::string& shown) {
    if (othersMayWrite(folder.info)) {
        throw TPathRefusal(
            formatText(tr("\"{1}\" is a link in a folder that other accounts can write"), quotedText(shown)));
    }
    if (link.st_uid != ::geteuid() && link.st_uid != 0) {
        throw TPathRefusal(formatText(tr("\"{1}\" is a link that another account made"), quotedText(shown)));
    }
}

void checkFolder(const struct stat& info, const std::string& shown) {
    if (ownedByAnotherAccount(info)) {
        throw TPathRefusal(formatText(tr("the folder \"{1}\" belongs to another account"), quotedText(shown)));
    }
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    std::array<char, PATH_MAX> here{};
    if (::getcwd(here.data(), here.size()) == nullptr) refuse(errno);
    return std::string(here.data()) + "/" + path;
}

}  // namespace

bool ownedByAnotherAccount(const struct stat& info) { return info.st_uid != ::geteuid() && info.st_uid != 0; }

bool othersMayWrite(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || ownedByAnotherAccount(info);
}

TTrustedPlace trustedPlace(const std::string& path, TLastLink lastLink) {
    if (path.empty()) refuse(ENOENT);
    std::deque<std::string> pending = namesOf(absolute(path));
    // With a trailing slash no name is ever last, so the walk must end in a folder and returns
    // that folder.
    const bool endsInFolder = path.back() == '/';
    std::vector<TFolder> folders;
    folders.push_back(rootFolder());
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        const bool last = pending.empty() && !endsInFolder;
        if (name == ".") continue;
        // ".." goes back one folder on the stack rather than asking the file system, and never
        // goes above the root.
        if (name == "..") {
            if (folders.size() > 1) folders.pop_back();
            continue;
        }
        const TFolder& folder = folders.back();
        const std::string shown = folder.path + "/" + name;
        // With keep, the last name is returned unopened, so a link there is not followed.
        if (last && lastLink == TLastLink::keep) {
            return TTrustedPlace{std::move(folders.back().fd), folder.info, name};
        }
        TFileDescriptor entry(::openat(folder.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        // A missing last name is allowed and returned, as for a file that is yet to be made.
        if (!entry.valid() && last && errno == ENOENT) {
            return TTrustedPlace{std::move(folders.back().fd), folder.info, name};
        }
        if (!entry.valid() || ::fstat(entry.get(), &info) != 0) refuse(errno);
        if (S_ISLNK(info.st_mode)) {
            checkLink(folder, info, shown);
            if (++links > mostLinks) refuse(ELOOP);
            const std::string target = linkText(entry);
            if (target.empty()) refuse(ENOENT);
            if (target.front() == '/') folders.resize(1);
            std::deque<std::string> leadsTo = namesOf(target);
            pending.insert(pending.begin(), leadsTo.begin(), leadsTo.end());
            // A target ending in "/" must be a folder: a link "cfg" to "/etc/x/" makes the pending
            // names "etc", "x" and ".".
            if (last && target.back() == '/') pending.emplace_back(".");
            continue;
        }
        // A last name that is not a folder is returned with its folder, for the caller to open.
        if (last && !S_ISDIR(info.st_mode)) {
            return TTrustedPlace{std::move(folders.back().fd), folder.info, name};
        }
        if (!S_ISDIR(info.st_mode)) refuse(ENOTDIR);
        checkFolder(info, shown);
        folders.push_back(openedFolder(std::move(entry), info, shown));
    }
    // The path names a folder itself.
    return TTrustedPlace{std::move(folders.back().fd), folders.back().info, ""};
}
