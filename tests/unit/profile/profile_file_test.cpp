#include "profile/profile_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "core/app_error.h"
#include "support/recording_view.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override { previousMask_ = ::umask(022); }
    void TearDown() override { ::umask(previousMask_); }

    std::string path(const std::string& name) const { return folder_.file(name); }
    std::string write(const std::string& name, const std::string& bytes) const { return folder_.write(name, bytes); }
    static std::string read(const std::string& file) { return TTempFolder::readFile(file); }

    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path())) names.insert(entry.path().filename().string());
        return names;
    }

    static std::string errorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const TAppError& error) {
            return error.what();
        }
        return "no error";
    }

    TTempFolder folder_{"profile-file"};
    mode_t previousMask_ = 0;
};

struct TRoundTrip {
    std::string_view behaviour;
    std::string_view fileBytes;
    std::string_view editorText;
    TFileForm form;
    std::string_view savedBytes;
};

constexpr TFileForm utf8{};
constexpr TFileForm utf8Mark{TTextEncoding::utf8, true};
constexpr TFileForm utf16Le{TTextEncoding::utf16LittleEndian, true};
constexpr TFileForm utf16Be{TTextEncoding::utf16BigEndian, true};

TEST_F(ProfileFile, LoadsVerbatimAndSavesWithLfInTheSameEncoding) {
    using sv = std::string_view;
    const std::array<TRoundTrip, 12> cases{{
        {"CR LF", "A\r\nB\r\n", "A\r\nB\r\n", utf8, "A\nB\n"},
        {"LF only, no final LF", "A\nB", "A\nB", utf8, "A\nB\n"},
        {"LF only kept byte for byte", "A\n\nB\n", "A\n\nB\n", utf8, "A\n\nB\n"},
        {"mixed",
         "A\r\nB\nC\rD\xE2\x80\xA9"
         "E",
         "A\r\nB\nC\rD\xE2\x80\xA9"
         "E",
         utf8, "A\nB\nC\nD\nE\n"},
        {"only line ends", "\n\n", "\n\n", utf8, "\n\n"},
        {"empty", "", "", utf8, ""},
        {"invalid UTF-8 kept", "\xFF\xC3(\n", "\xFF\xC3(\n", utf8, "\xFF\xC3(\n"},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "A\r\nB",
         "A\r\nB", utf8Mark,
         "\xEF\xBB\xBF"
         "A\nB\n"},
        {"UTF-8 mark only", "\xEF\xBB\xBF", "", utf8Mark, "\xEF\xBB\xBF"},
        {"UTF-16 LE",
         sv("\xFF\xFE"
            "A\0\r\0\n\0\xE9\0=\xD8\x00\xDE",
            14),
         "A\r\n\xC3\xA9\xF0\x9F\x98\x80", utf16Le,
         sv("\xFF\xFE"
            "A\0\n\0\xE9\0=\xD8\x00\xDE\n\0",
            14)},
        {"UTF-16 BE", sv("\xFE\xFF\0A\0\r\0\n\0\xE9", 10), "A\r\n\xC3\xA9", utf16Be,
         sv("\xFE\xFF\0A\0\n\0\xE9\0\n", 10)},
        {"UTF-16 LE broken",
         sv("\xFF\xFE\x00\xDC"
            "A\0B",
            7),
         "\xEF\xBF\xBD"
         "A\xEF\xBF\xBD",
         utf16Le,
         sv("\xFF\xFE\xFD\xFF"
            "A\0\xFD\xFF\n\0",
            10)},
    }};
    for (const auto& [behaviour, fileBytes, editorText, form, savedBytes] : cases) {
        const std::string file = write("round.ovpn", std::string(fileBytes));
        const TLoadedProfile loaded = readProfileFile(file);
        EXPECT_EQ(loaded.text, editorText) << behaviour;
        EXPECT_EQ(loaded.form, form) << behaviour;
        writeProfileFile(file, loaded.text, loaded.form);
        EXPECT_EQ(read(file), savedBytes) << behaviour;
    }
}

TEST_F(ProfileFile, WritesInvalidUtf8AsReplacementCharactersInUtf16) {
    const std::string file = path("out.ovpn");
    writeProfileFile(file,
                     "A\xFF"
                     "B",
                     TFileForm{TTextEncoding::utf16BigEndian, false});
    EXPECT_EQ(read(file), std::string_view("\0A\xFF\xFD\0B\0\n", 8));
}

TEST_F(ProfileFile, NewFileIsPrivateAndExistingFileKeepsItsMode) {
    const std::string fresh = path("fresh.ovpn");
    writeProfileFile(fresh, "key", {});
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    const std::string shared = write("shared.ovpn", "old");
    ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
    writeProfileFile(shared, "new", {});
    EXPECT_EQ(read(shared), "new\n");
    struct stat info {};
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), (std::set<std::string>{"fresh.ovpn", "shared.ovpn"})) << "no temporary file left";
}

TEST_F(ProfileFile, FollowsASymbolicLinkAndReplacesItsTarget) {
    ASSERT_EQ(::mkdir(path("real").c_str(), 0700), 0);
    const std::string target = write("real/target.ovpn", "old");
    fs::create_symlink("real/target.ovpn", path("link.ovpn"));
    fs::create_symlink("link.ovpn", path("link2.ovpn"));
    fs::create_symlink("real/new.ovpn", path("dangling.ovpn"));

    writeProfileFile(path("link2.ovpn"), "new", {});
    EXPECT_TRUE(fs::is_symlink(path("link.ovpn")));
    EXPECT_TRUE(fs::is_symlink(path("link2.ovpn")));
    EXPECT_EQ(read(target), "new\n");

    writeProfileFile(path("dangling.ovpn"), "made", {});
    EXPECT_TRUE(fs::is_symlink(path("dangling.ovpn")));
    EXPECT_EQ(read(path("real/new.ovpn")), "made\n");
}

TEST_F(ProfileFile, ReportsAFolderThatCannotTakeTheFile) {
    write("plain", "x");
    const std::array<std::pair<std::string, std::string_view>, 3> cases{{
        {path("missing/p.ovpn"), "No such file or directory"},
        {path("plain/p.ovpn"), "Not a directory"},
        {folder_.path(), "Is a directory"},
    }};
    for (const auto& [file, reason] : cases) {
        EXPECT_EQ(errorOf([&] { writeProfileFile(file, "x", {}); }),
                  "Unable to create file \"" + file + "\": " + std::string(reason));
    }
    fs::create_symlink("loop.ovpn", path("loop.ovpn"));
    EXPECT_EQ(errorOf([&] { writeProfileFile(path("loop.ovpn"), "x", {}); }),
              "Unable to create file \"" + path("loop.ovpn") + "\": Too many levels of symbolic links");
    EXPECT_EQ(entries(), (std::set<std::string>{"plain", "loop.ovpn"}));
}

TEST_F(ProfileFile, ReportsAFileThatCannotBeOpened) {
    ASSERT_EQ(::mkdir(path("folder.ovpn").c_str(), 0700), 0);
    const std::array<std::pair<std::string, std::string_view>, 2> cases{{
        {path("gone.ovpn"), "No such file or directory"},
        {path("folder.ovpn"), "Is a directory"},
    }};
    for (const auto& [file, reason] : cases) {
        EXPECT_EQ(errorOf([&] { readProfileFile(file); }),
                  "Unable to open file \"" + file + "\": " + std::string(reason));
    }
}

// The error of loading `file`, from a child process whose address space may grow by no more
// than 512 MiB beyond what it has: a load without a bound ends there instead of taking the machine.
std::string loadErrorWithinMemoryBound(const std::string& file) {
    std::array<int, 2> channel{};
    if (::pipe(channel.data()) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t bound = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512u << 20);
        const rlimit limit{bound, bound};
        ::setrlimit(RLIMIT_AS, &limit);
        std::string message;
        try {
            readProfileFile(file);
            message = "no error";
        } catch (const std::exception& error) {
            message = error.what();
        }
        [[maybe_unused]] const auto sent = ::write(channel[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string message;
    std::array<char, 4096> buffer{};
    for (ssize_t got; (got = ::read(channel[0], buffer.data(), buffer.size())) > 0;) {
        message.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return message;
}

TEST_F(ProfileFile, LoadsOnlyRegularFilesOfAtMost16MiB) {
    constexpr off_t bound = 16 * 1024 * 1024;
    const std::string largest = write("largest.ovpn", "");
    fs::resize_file(largest, bound);  // sparse: no disk space taken
    const std::string tooLarge = write("too-large.ovpn", "");
    fs::resize_file(tooLarge, bound + 1);
    ASSERT_EQ(::mkfifo(path("fifo.ovpn").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", path("zero.ovpn"));

    const std::array<std::pair<std::string, std::string>, 4> cases{{
        {largest, "no error"},
        {tooLarge, "File is larger than 16 MiB"},
        {path("fifo.ovpn"), "Not a regular file"},
        {path("zero.ovpn"), "Not a regular file"},
    }};
    for (const auto& [file, reason] : cases) {
        const std::string expected = reason == "no error" ? reason : "Unable to open file \"" + file + "\": " + reason;
        EXPECT_EQ(loadErrorWithinMemoryBound(file), expected);
    }
}

// Holds an exclusive lock on `file` in a child process until the returned pipe end closes.
class TLockHolder {
public:
    explicit TLockHolder(const std::string& file) {
        std::array<int, 2> ready{};
        std::array<int, 2> release{};
        if (::pipe(ready.data()) != 0 || ::pipe(release.data()) != 0) throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(file.c_str(), O_RDONLY);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            [[maybe_unused]] const auto sent = ::write(ready[1], &ok, 1);
            char ignored;
            [[maybe_unused]] const auto got = ::read(release[0], &ignored, 1);  // returns when the parent closes
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = 'n';
        [[maybe_unused]] const auto got = ::read(ready[0], &ok, 1);
        ::close(ready[0]);
        locked_ = ok == 'y';
    }
    ~TLockHolder() {
        ::close(release_);
        ::waitpid(child_, nullptr, 0);
    }
    bool locked() const { return locked_; }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

TEST_F(ProfileFile, ALockHeldByAnotherProgramStopsWriteAndRead) {
    const std::string file = write("locked.ovpn", "old\r\n");
    {
        const TLockHolder holder(file);
        ASSERT_TRUE(holder.locked());
        EXPECT_EQ(errorOf([&] { writeProfileFile(file, "new", {}); }),
                  "Unable to create file \"" + file + "\": Resource temporarily unavailable");
        EXPECT_EQ(errorOf([&] { readProfileFile(file); }),
                  "Unable to open file \"" + file + "\": Resource temporarily unavailable");
        EXPECT_EQ(read(file), "old\r\n");
        EXPECT_EQ(entries(), (std::set<std::string>{"locked.ovpn"}));
    }
    writeProfileFile(file, "new", {});
    EXPECT_EQ(read(file), "new\n");
}

TEST_F(ProfileFile, AWriteThatFailsPartWayLeavesTheOldFile) {
    const std::string old = "old profile\r\n" + std::string(100, 'o');
    const std::string file = write("full.ovpn", old);
    // A link to a file not there yet: the save makes that file, and takes it away again.
    fs::create_symlink("made.ovpn", path("dangling.ovpn"));
    const std::string big(64 * 1024, 'n');
    // A child with a small file size limit: the write stops with EFBIG part-way.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool stopped = errorOf([&] { writeProfileFile(file, big, {}); }) == "Stream write error" &&
                             errorOf([&] { writeProfileFile(path("dangling.ovpn"), big, {}); }) == "Stream write error";
        ::_exit(stopped ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child saw another message than \"Stream write error\"";
    EXPECT_EQ(read(file), old);
    EXPECT_EQ(entries(), (std::set<std::string>{"full.ovpn", "dangling.ovpn"})) << "no temporary file left";
}

TEST_F(ProfileFile, SaveAsksForThePathAndWritesTheEditorInItsForm) {
    TRecordingView view;
    view.editors[TEditor::renewMemo] = "A\r\nB";
    view.fileForms[TEditor::renewMemo] = utf8Mark;
    view.saveAnswers = {std::nullopt, path("chosen")};

    saveEditorToFile(view, TEditor::renewMemo, "gw1.velmor.net.ovpn");
    EXPECT_TRUE(entries().empty()) << "a cancelled dialog writes nothing";
    saveEditorToFile(view, TEditor::renewMemo, "gw1.velmor.net.ovpn");
    EXPECT_EQ(read(path("chosen")),
              "\xEF\xBB\xBF"
              "A\nB\n");
    EXPECT_EQ(view.proposedSaveNames, (std::vector<std::string>{"gw1.velmor.net.ovpn", "gw1.velmor.net.ovpn"}));
}

TEST_F(ProfileFile, LoadReplacesTheEditorTextAndForm) {
    const std::string file = write("in.ovpn", std::string("\xFF\xFE"
                                                          "A\0\r\0\n\0",
                                                          8));
    TRecordingView view;
    view.editors[TEditor::renewMemo] = "old";
    loadFileIntoEditor(view, TEditor::renewMemo, file);
    EXPECT_EQ(view.editors[TEditor::renewMemo], "A\r\n");
    EXPECT_EQ(view.editorFileForm(TEditor::renewMemo), utf16Le);

    EXPECT_NE(errorOf([&] { loadFileIntoEditor(view, TEditor::renewMemo, path("gone")); }), "no error");
    EXPECT_EQ(view.editors[TEditor::renewMemo], "A\r\n") << "a failed read leaves the editor";
}

}  // namespace
