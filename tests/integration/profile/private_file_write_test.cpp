#include "profile/private_file_write.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
    // After "Unable to create file "<path>": ", with <path> and <folder> standing for the profile's
    // path and its folder; empty when the save goes through.
    std::string_view refusal;
    mode_t savedMode = 0;
    bool inPlace = false;  // the old file's inode holds the new content
    uid_t folderOwner = root;
};

// A link is followed only where nobody but the saver or root could have made it: the link is
// theirs, and no one else may write its folder. The kernel's protected-symlinks rule would
// refuse some of these with "Permission denied"; the rows prove the program's own rule.
constexpr std::string_view linkInSharedFolder = "\"<path>\" is a link in a folder that other accounts can write";
const std::array<TSaveCase, 21> saveCases{{
    {"a link another user planted in a sticky shared folder", root, 01777, TPlanted::linkToSaversFile, otherUser, 0777,
     linkInSharedFolder},
    {"the same link when the saver is not root", saverUser, 01777, TPlanted::linkToSaversFile, otherUser, 0777,
     linkInSharedFolder},
    {"a link of the sticky folder's owner", saverUser, 01777, TPlanted::linkToSaversFile, root, 0777,
     linkInSharedFolder},
    {"a link of the saver's own in a sticky folder", saverUser, 01777, TPlanted::linkToSaversFile, saverUser, 0777,
     linkInSharedFolder},
    {"a link of the saver's own in a folder its group may write", saverUser, 0775, TPlanted::linkToSaversFile,
     saverUser, 0777, linkInSharedFolder},
    {"a link another account made in a folder nobody else may write", saverUser, 0755, TPlanted::linkToSaversFile,
     otherUser, 0777, "\"<path>\" is a link that another account made"},
    {"a link of the saver's own in root's folder that nobody else may write", saverUser, 0755,
     TPlanted::linkToSaversFile, saverUser, 0777, "", 0640},
    {"a folder of another account, even one that lets the saver in", saverUser, 0777, TPlanted::nothing, saverUser, 0,
     "the folder \"<folder>\" belongs to another account", 0, false, otherUser},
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
        check(::mkdir(shared().c_str(), 0700) == 0 && ::chmod(shared().c_str(), scene.folderMode) == 0 &&
                  ::chown(shared().c_str(), scene.folderOwner, scene.folderOwner) == 0,
              "shared");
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
            std::string refusal(scene.refusal);
            for (const auto& [mark, text] : {std::pair{"<path>", path}, std::pair{"<folder>", folders.shared()}}) {
                if (const std::size_t at = refusal.find(mark); at != std::string::npos)
                    refusal.replace(at, std::string_view(mark).size(), text);
            }
            EXPECT_EQ(outcome, "Unable to create file \"" + path + "\": " + refusal);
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

namespace {

// Another party that may write the folder of a connection's files waits for the certificate's
// temporary file, then moves the key file away and puts a link to another file of the user's
// in its place, just before the key is written.
class TLinkSwapper {
public:
    TLinkSwapper(std::string folder, std::string victim)
        : folder_(std::move(folder)), victim_(std::move(victim)), watch_(::inotify_init1(IN_CLOEXEC)) {
        check(watch_ >= 0 && ::inotify_add_watch(watch_, folder_.c_str(), IN_CREATE) >= 0, "inotify");
        thread_ = std::thread([this] { swapOnTemporaryFiles(); });
    }
    ~TLinkSwapper() {
        stop_ = true;
        thread_.join();
        ::close(watch_);
    }
    TLinkSwapper(const TLinkSwapper&) = delete;
    TLinkSwapper& operator=(const TLinkSwapper&) = delete;

    // Held while the test sets a round up or looks at its outcome: no swap falls in between.
    std::mutex& round() { return round_; }
    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }
    int swaps() const { return swaps_; }

private:
    void swapOnTemporaryFiles() {
        alignas(inotify_event) std::array<char, 4096> buffer{};
        while (!stop_) {
            pollfd ready{watch_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const ssize_t got = ::read(watch_, buffer.data(), buffer.size());
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || !std::string_view(event->name).starts_with(".cert.pem.")) continue;
                const std::lock_guard hold(round_);
                if (!armed_) continue;
                armed_ = false;
                const std::string key = folder_ + "/key.pem";
                if (::rename(key.c_str(), (folder_ + "/moved").c_str()) == 0 &&
                    ::symlink(victim_.c_str(), key.c_str()) == 0) {
                    ++swaps_;
                }
            }
        }
    }

    std::string folder_;
    std::string victim_;
    int watch_;
    std::mutex round_;
    bool armed_ = false;
    std::atomic<int> swaps_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The race a review won 257 times in 260: the folder of a connection's files may be written by
// the user's group, and the certificate and then the key are written there. However the swap
// falls, the user's other file keeps its content, and every round either wrote the key file
// itself or wrote nothing and said why.
TEST(PrivateFileWrite, ALinkSwappedInWhileTheFilesAreWrittenNeverSteersTheKey) {
    const TTempFolder base("private-race");
    const std::string team = base.file("team");
    check(::mkdir(team.c_str(), 0700) == 0 && ::chmod(team.c_str(), 0770) == 0, "team folder");
    const std::string victim = base.write("thesis.txt", "thesis\n", 0600);
    const std::string certificate = team + "/cert.pem";
    const std::string key = team + "/key.pem";
    TLinkSwapper swapper(team, victim);

    int rounds = 0;
    int wins = 0;
    std::vector<std::string> unexplained;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline && rounds < 400) {
        ++rounds;
        {
            const std::lock_guard hold(swapper.round());
            ::unlink(key.c_str());
            ::unlink((team + "/moved").c_str());
            base.write("team/key.pem", "old key\n", 0600);
            swapper.arm();
        }
        std::string refusal;
        try {
            writePrivateFile(certificate, "new certificate\n", TFileMode::ownerOnly);
            writePrivateFile(key, "new key\n", TFileMode::ownerOnly);
        } catch (const TAppError& error) {
            refusal = error.what();
        }
        const std::lock_guard hold(swapper.round());
        swapper.disarm();
        if (TTempFolder::readFile(victim) != "thesis\n") {
            ++wins;
            base.write("thesis.txt", "thesis\n", 0600);
        }
        // A swap that came after both writes moved the written key file away.
        const std::string keyFile = fs::is_symlink(key) ? team + "/moved" : key;
        const bool wroteKey = TTempFolder::readFile(keyFile) == "new key\n";
        const bool saidWhy = refusal.starts_with("Unable to create file \"" + key + "\": ");
        if (!wroteKey && !saidWhy) unexplained.push_back(refusal.empty() ? "no error, and no key written" : refusal);
    }
    EXPECT_GT(swapper.swaps(), 0) << "the race was never run";
    EXPECT_EQ(wins, 0) << "of " << rounds << " rounds, " << swapper.swaps() << " with a swap";
    EXPECT_EQ(unexplained, std::vector<std::string>{});
}

}  // namespace

namespace {

// One step of setting a scene up under a fresh folder of the user's: a folder with its mode, a
// file holding "old", or a link to `target`.
struct TSceneStep {
    enum class TKind { folder, file, link } kind;
    std::string_view name;
    std::string_view target = {};
    mode_t mode = 0700;
};

struct TLinkRuleCase {
    std::string_view behaviour;
    std::vector<TSceneStep> steps;
    std::string_view save;     // where the profile is saved, under the scene's folder
    std::string_view refusal;  // after "Unable to create file "<path>": ", <base> for the scene's folder
    std::string_view written;  // the file that gets the content; empty for a refusal
};

using TKind = TSceneStep::TKind;

// The rule needs no second account: a folder's mode says whether someone else may write it.
const std::vector<TLinkRuleCase> linkRuleCases{
    {"a link of the user's in the user's own folder",
     {{TKind::folder, "own"}, {TKind::file, "own/real"}, {TKind::link, "own/p.ovpn", "real"}},
     "own/p.ovpn",
     "",
     "own/real"},
    {"a relative link that climbs out of its folder",
     {{TKind::folder, "own"},
      {TKind::folder, "data"},
      {TKind::file, "data/real"},
      {TKind::link, "own/p.ovpn", "../data/real"}},
     "own/p.ovpn",
     "",
     "data/real"},
    {"a link on the way, in the user's own folder",
     {{TKind::folder, "data"}, {TKind::link, "docs", "data"}},
     "docs/p.ovpn",
     "",
     "data/p.ovpn"},
    {"a link of the user's that leads nowhere yet",
     {{TKind::folder, "own"}, {TKind::link, "own/p.ovpn", "new"}},
     "own/p.ovpn",
     "",
     "own/new"},
    {"a file in a folder that others may write",
     {{TKind::folder, "team", "", 0777}, {TKind::file, "team/p.ovpn"}},
     "team/p.ovpn",
     "",
     "team/p.ovpn"},
    {"a folder of the user's in a folder that others may write",
     {{TKind::folder, "team", "", 0777}, {TKind::folder, "team/mine"}},
     "team/mine/p.ovpn",
     "",
     "team/mine/p.ovpn"},
    {"a link in a folder that its group may write",
     {{TKind::folder, "team", "", 0770}, {TKind::file, "real"}, {TKind::link, "team/p.ovpn", "../real"}},
     "team/p.ovpn",
     "\"<base>/team/p.ovpn\" is a link in a folder that other accounts can write",
     ""},
    {"a link in a sticky folder that everyone may write",
     {{TKind::folder, "tmp", "", 01777}, {TKind::file, "real"}, {TKind::link, "tmp/p.ovpn", "../real"}},
     "tmp/p.ovpn",
     "\"<base>/tmp/p.ovpn\" is a link in a folder that other accounts can write",
     ""},
    {"a link on the way, in a folder that others may write",
     {{TKind::folder, "team", "", 0777}, {TKind::folder, "data"}, {TKind::link, "team/docs", "../data"}},
     "team/docs/p.ovpn",
     "\"<base>/team/docs\" is a link in a folder that other accounts can write",
     ""},
    {"a link that leads to itself",
     {{TKind::folder, "own"}, {TKind::link, "own/p.ovpn", "p.ovpn"}},
     "own/p.ovpn",
     "Too many levels of symbolic links",
     ""},
};

std::string withBase(std::string_view text, const std::string& base) {
    std::string result(text);
    if (const std::size_t at = result.find("<base>"); at != std::string::npos) result.replace(at, 6, base);
    return result;
}

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const TAppError& error) {
        return error.what();
    }
    return "";
}

TEST(PrivateFileWrite, FollowsOnlyLinksThatNobodyButTheUserCouldHaveMade) {
    for (const TLinkRuleCase& scene : linkRuleCases) {
        SCOPED_TRACE(std::string(scene.behaviour));
        const TTempFolder base("private-link");
        for (const TSceneStep& step : scene.steps) {
            const std::string at = base.file(std::string(step.name));
            switch (step.kind) {
                case TKind::folder:
                    check(::mkdir(at.c_str(), 0700) == 0 && ::chmod(at.c_str(), step.mode) == 0, at);
                    break;
                case TKind::file:
                    base.write(std::string(step.name), "old", 0600);
                    break;
                case TKind::link:
                    check(::symlink(std::string(step.target).c_str(), at.c_str()) == 0, at);
                    break;
            }
        }
        const std::string path = base.file(std::string(scene.save));
        const std::string expected =
            scene.refusal.empty() ? ""
                                  : "Unable to create file \"" + path + "\": " + withBase(scene.refusal, base.path());

        EXPECT_EQ(errorOf([&] { checkPrivateFileTarget(path); }), expected) << "the check says what the save says";
        EXPECT_EQ(errorOf([&] { writePrivateFile(path, "key\n"); }), expected);

        for (const TSceneStep& step : scene.steps) {
            const std::string at = base.file(std::string(step.name));
            if (step.kind == TKind::link) {
                EXPECT_TRUE(fs::is_symlink(at)) << at << ": the link stays";
            }
            if (step.kind == TKind::file && step.name != scene.written) {
                EXPECT_EQ(TTempFolder::readFile(at), "old") << at;
            }
        }
        if (!scene.written.empty()) {
            const std::string written = base.file(std::string(scene.written));
            EXPECT_FALSE(fs::is_symlink(written));
            EXPECT_EQ(TTempFolder::readFile(written), "key\n");
        }
    }
}

// A caller that read a file before (a desktop connection's key) has it replaced only while the
// name still holds that very file.
TEST(PrivateFileWrite, ReplacesAFileCheckedBeforeOnlyWhileItIsStillThatFile) {
    const TTempFolder base("private-checked");
    const std::string path = base.write("key.pem", "old key\n", 0600);
    struct stat found {};
    check(::stat(path.c_str(), &found) == 0, "stat");
    const TFileIdentity checked{found.st_dev, found.st_ino};

    base.write("other", "swapped in\n", 0600);
    check(::rename(base.file("other").c_str(), path.c_str()) == 0, "rename");
    EXPECT_EQ(errorOf([&] { writePrivateFile(path, "new key\n", TFileMode::ownerOnly, checked); }),
              "Unable to create file \"" + path + "\": it is no longer the file that was checked");
    EXPECT_EQ(TTempFolder::readFile(path), "swapped in\n");
    check(::unlink(path.c_str()) == 0, "unlink");
    EXPECT_EQ(errorOf([&] { writePrivateFile(path, "new key\n", TFileMode::ownerOnly, checked); }),
              "Unable to create file \"" + path + "\": it is no longer the file that was checked");
    EXPECT_FALSE(fs::exists(path)) << "nothing is made in place of a file that went";

    const std::string kept = base.write("kept.pem", "old key\n", 0644);
    check(::stat(kept.c_str(), &found) == 0, "stat");
    EXPECT_EQ(errorOf([&] {
                  writePrivateFile(kept, "new key\n", TFileMode::ownerOnly, TFileIdentity{found.st_dev, found.st_ino});
              }),
              "");
    EXPECT_EQ(TTempFolder::readFile(kept), "new key\n");
    EXPECT_EQ(namesIn(base.path()), (std::set<std::string>{"kept.pem"})) << "no temporary file stays";
}

}  // namespace
