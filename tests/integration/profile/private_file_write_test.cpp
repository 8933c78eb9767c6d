#include "profile/private_file_write.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "support/temp_folder.h"

// Saving a profile where other local users can reach: links and files they planted, shared
// folders, things that are not regular files, and the cases where the profile is rewritten in
// place. The saver and the planter are different users, so these cases need root: the scene is
// set up as root and every save runs in a child process under the saver's user id.

namespace {

namespace fs = std::filesystem;

constexpr uid_t root = 0;
constexpr uid_t saverUser = 65534;  // nobody
constexpr uid_t otherUser = 65533;  // a user without a name; only owns files of the scene

enum class TPlanted { nothing, file, fileWithSecondLink, linkToSaversFile, fifo, device, socket, folder };

struct TSaveCase {
    std::string_view behaviour;
    uid_t saver;
    mode_t folderMode;  // of the folder the profile is saved in, which root owns
    TPlanted planted;   // what stands under the profile's name before the save
    uid_t plantedBy;
    mode_t plantedMode;
    std::string_view refusal;  // after "Unable to create file "<path>": "; empty when the save goes through
    mode_t savedMode = 0;
    bool inPlace = false;  // the old file's inode holds the new content
};

// The program's own refusal of a planted link reads differently from the kernel's "Permission
// denied", which a system with protected symlinks gives too: the rows prove the program's rule.
const std::array<TSaveCase, 17> saveCases{{
    {"a link another user planted in a sticky shared folder", root, 01777, TPlanted::linkToSaversFile, otherUser, 0777,
     plantedLinkRefusal},
    {"the same link when the saver is not root", saverUser, 01777, TPlanted::linkToSaversFile, otherUser, 0777,
     plantedLinkRefusal},
    {"a link of the sticky folder's owner", saverUser, 01777, TPlanted::linkToSaversFile, root, 0777, "", 0640},
    {"a link of the saver's own in a sticky folder", saverUser, 01777, TPlanted::linkToSaversFile, saverUser, 0777, "",
     0640},
    {"another user's 0666 file in a sticky folder", saverUser, 01777, TPlanted::file, otherUser, 0666,
     "Operation not permitted"},
    {"another user's 0666 file in a sticky folder, saved by root", root, 01777, TPlanted::file, otherUser, 0666, "",
     0600},
    {"another user's 0666 file in a folder everyone may write", saverUser, 0777, TPlanted::file, otherUser, 0666, "",
     0600},
    {"another user's 0644 file in a folder everyone may write", saverUser, 0777, TPlanted::file, otherUser, 0644,
     "Permission denied"},
    {"the saver's own file", saverUser, 0777, TPlanted::file, saverUser, 0640, "", 0640},
    {"the saver's own file in a folder that takes no temporary file", saverUser, 0755, TPlanted::file, saverUser, 0640,
     "", 0640, true},
    {"another user's writable file in a folder that takes no temporary file", saverUser, 0755, TPlanted::file,
     otherUser, 0666, "Permission denied"},
    {"the saver's own file with a second hard link", root, 0755, TPlanted::fileWithSecondLink, root, 0644, "", 0644,
     true},
    {"a new file with no file-creation mask", saverUser, 0777, TPlanted::nothing, saverUser, 0, "", 0600},
    {"a FIFO", root, 0755, TPlanted::fifo, root, 0666, "Not a regular file"},
    {"a character device", root, 0755, TPlanted::device, root, 0666, "Not a regular file"},
    {"a socket", root, 0755, TPlanted::socket, root, 0777, "Not a regular file"},
    {"a folder", root, 0755, TPlanted::folder, root, 0777, "Is a directory"},
}};

void check(bool done, const std::string& what) {
    if (!done) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// What the file system shows of one entry, links not followed.
struct TEntry {
    bool exists = false;
    struct stat info {};
    std::string content;
};

TEntry entryAt(const std::string& path) {
    TEntry entry;
    entry.exists = ::lstat(path.c_str(), &entry.info) == 0;
    if (entry.exists && S_ISREG(entry.info.st_mode)) entry.content = TTempFolder::readFile(path);
    return entry;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Records what happens to the files of some folders, in order, as the kernel reports it.
class TFolderWatch {
public:
    explicit TFolderWatch(const std::vector<std::string>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        check(fd_ >= 0, "inotify_init1");
        for (const std::string& folder : folders) {
            check(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO) >= 0,
                  "inotify_add_watch " + folder);
        }
    }
    ~TFolderWatch() { ::close(fd_); }
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // Names whose permission bits or owner changed before the last write into them: a file
    // that got its final mode before it was complete.
    std::set<std::string> modeChangedBeforeContent() {
        std::vector<std::pair<std::string, std::uint32_t>> events;
        alignas(inotify_event) std::array<char, 65536> buffer{};
        for (ssize_t got; (got = ::read(fd_, buffer.data(), buffer.size())) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                events.emplace_back(event->len > 0 ? event->name : "", event->mask);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        std::set<std::string> early;
        std::map<std::string, bool> attributesChanged;
        for (const auto& [name, mask] : events) {
            if ((mask & IN_ATTRIB) != 0) attributesChanged[name] = true;
            if ((mask & IN_MODIFY) != 0 && attributesChanged[name]) early.insert(name);
        }
        return early;
    }

private:
    int fd_;
};

// Runs `action` in a child process under `user` (and its group), with no file-creation mask;
// returns what it returned.
std::string runAs(uid_t user, const std::function<std::string()>& action) {
    std::array<int, 2> channel{};
    check(::pipe(channel.data()) == 0, "pipe");
    const pid_t child = ::fork();
    check(child >= 0, "fork");
    if (child == 0) {
        ::close(channel[0]);
        ::umask(0);
        std::string result = "cannot switch to the user";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0) {
            result = action();
        }
        [[maybe_unused]] const auto sent = ::write(channel[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    std::array<char, 4096> buffer{};
    for (ssize_t got; (got = ::read(channel[0], buffer.data(), buffer.size())) > 0;) {
        result.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

std::string saveAs(uid_t user, const std::string& path, const std::string& bytes) {
    return runAs(user, [&] {
        try {
            writePrivateFile(path, bytes);
        } catch (const TAppError& error) {
            return std::string(error.what());
        }
        return std::string("saved");
    });
}

// The folders of one case: "home" belongs to the saver and holds the file a link may lead to;
// "shared" is where the profile is saved.
class TScene {
public:
    explicit TScene(const TSaveCase& scene) {
        check(::chmod(base_.path().c_str(), 0755) == 0, "chmod base");
        check(::mkdir(home().c_str(), 0700) == 0 && ::chown(home().c_str(), scene.saver, scene.saver) == 0, "home");
        check(::mkdir(shared().c_str(), 0700) == 0 && ::chmod(shared().c_str(), scene.folderMode) == 0, "shared");
        base_.write("home/victim", "victim", 0640);
        check(::chown(victim().c_str(), scene.saver, scene.saver) == 0, "chown victim");

        const std::string at = profile();
        switch (scene.planted) {
            case TPlanted::nothing:
                return;
            case TPlanted::file:
            case TPlanted::fileWithSecondLink:
                base_.write("shared/p.ovpn", "planted", scene.plantedMode);
                if (scene.planted == TPlanted::fileWithSecondLink)
                    check(::link(at.c_str(), secondLink().c_str()) == 0, "link");
                break;
            case TPlanted::linkToSaversFile:
                check(::symlink(victim().c_str(), at.c_str()) == 0, "symlink");
                break;
            case TPlanted::fifo:
                check(::mkfifo(at.c_str(), scene.plantedMode) == 0, "mkfifo");
                break;
            case TPlanted::device:  // the null device, under another name
                check(::mknod(at.c_str(), S_IFCHR | scene.plantedMode, ::makedev(1, 3)) == 0, "mknod");
                break;
            case TPlanted::socket: {
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                check(at.size() < sizeof(address.sun_path), "socket path length");
                std::memcpy(address.sun_path, at.c_str(), at.size() + 1);
                const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
                check(listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0,
                      "bind");
                ::close(listener);
                break;
            }
            case TPlanted::folder:
                check(::mkdir(at.c_str(), scene.plantedMode) == 0, "mkdir");
                break;
        }
        check(::lchown(at.c_str(), scene.plantedBy, scene.plantedBy) == 0, "lchown");
    }

    std::string home() const { return base_.file("home"); }
    std::string shared() const { return base_.file("shared"); }
    std::string victim() const { return base_.file("home/victim"); }
    std::string profile() const { return base_.file("shared/p.ovpn"); }
    std::string secondLink() const { return base_.file("second"); }

private:
    TTempFolder base_{"private-file"};
};

TEST(PrivateFileWrite, SavesWhereOtherUsersReachOnlyWhatTheSaverMayAndNeverShowTheKey) {
    if (::geteuid() != 0) GTEST_SKIP() << "the saver and the planter must be two users: run as root";
    for (const TSaveCase& scene : saveCases) {
        SCOPED_TRACE(std::string(scene.behaviour));
        const TScene folders(scene);
        const std::string path = folders.profile();
        const TEntry before = entryAt(path);
        const std::set<std::string> homeBefore = namesIn(folders.home());
        const std::set<std::string> sharedBefore = namesIn(folders.shared());
        TFolderWatch watch({folders.home(), folders.shared()});

        const std::string outcome = saveAs(scene.saver, path, "key\n");

        EXPECT_EQ(watch.modeChangedBeforeContent(), std::set<std::string>{})
            << "a file got its mode before its content";
        EXPECT_EQ(namesIn(folders.home()), homeBefore) << "no temporary file stays";
        const bool linked = scene.planted == TPlanted::linkToSaversFile;
        if (!scene.refusal.empty()) {
            EXPECT_EQ(outcome, "Unable to create file \"" + path + "\": " + std::string(scene.refusal));
            const TEntry after = entryAt(path);
            EXPECT_EQ(after.info.st_ino, before.info.st_ino);
            EXPECT_EQ(after.info.st_mode, before.info.st_mode);
            EXPECT_EQ(after.info.st_uid, before.info.st_uid);
            EXPECT_EQ(after.content, before.content);
            EXPECT_EQ(TTempFolder::readFile(folders.victim()), "victim");
            EXPECT_EQ(namesIn(folders.shared()), sharedBefore);
            continue;
        }
        EXPECT_EQ(outcome, "saved");
        const std::string reached = linked ? folders.victim() : path;
        const TEntry after = entryAt(reached);
        EXPECT_EQ(after.content, "key\n");
        EXPECT_EQ(after.info.st_uid, scene.saver);
        EXPECT_EQ(after.info.st_mode & 07777, scene.savedMode);
        if (linked) {
            EXPECT_TRUE(fs::is_symlink(path)) << "the link stays";
        } else if (scene.planted != TPlanted::nothing) {
            EXPECT_EQ(after.info.st_ino == before.info.st_ino, scene.inPlace);
        }
        if (scene.planted == TPlanted::fileWithSecondLink) {
            EXPECT_EQ(TTempFolder::readFile(folders.secondLink()), "key\n") << "the hard links stay one file";
        }
        std::set<std::string> expected = sharedBefore;
        expected.insert("p.ovpn");
        EXPECT_EQ(namesIn(folders.shared()), expected) << "no temporary file stays";
    }
}

}  // namespace
