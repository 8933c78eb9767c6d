// Starting the user's web browser: the search over the browser names and the PATH folders,
// and the process started with the address as its only argument.

#include "ui/web_browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed with everything in it.
class BrowserStart : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("velmor-browser-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path folder(const std::string& name) {
        fs::create_directories(root / name);
        return root / name;
    }

    static void writeProgram(const fs::path& path, const std::string& text, fs::perms mode) {
        std::ofstream{path} << text;
        fs::permissions(path, mode);
    }

    fs::path root;
};

constexpr auto executable = fs::perms::owner_all;
constexpr auto readable = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(BrowserStart, FirstBrowserNameFoundWinsOverFolderOrder) {
    const fs::path first = folder("first");
    const fs::path second = folder("second");
    writeProgram(first / "firefox", "", executable);
    writeProgram(second / "xdg-open", "", executable);
    const std::string searchPath = first.string() + ":" + second.string();
    EXPECT_EQ(findBrowserProgram(searchPath), (second / "xdg-open").string());
}

TEST_F(BrowserStart, SearchSkipsEmptyAndRelativeFoldersAndFolderNamesLikeBrowsers) {
    const fs::path tools = folder("tools");
    fs::create_directories(tools / "xdg-open");  // a folder, not a program
    writeProgram(tools / "opera", "", executable);
    fs::current_path(folder("here"));
    writeProgram(root / "here" / "xdg-open", "", executable);

    struct TCase {
        std::string searchPath;
        std::optional<std::string> found;
    };
    const TCase cases[] = {
        {"", std::nullopt},
        {":.:here", std::nullopt},
        {tools.string(), (tools / "opera").string()},
        {"::" + tools.string() + "/", (tools / "opera").string()},
    };
    for (const auto& [searchPath, found] : cases) {
        EXPECT_EQ(findBrowserProgram(searchPath), found) << searchPath;
    }
    fs::current_path(fs::temp_directory_path());
}

TEST_F(BrowserStart, BrowserFoundButNotExecutableEndsTheSearchWithNothingStarted) {
    const fs::path first = folder("first");
    const fs::path second = folder("second");
    writeProgram(first / "xdg-open", "#!/bin/sh\ntouch " + (root / "ran").string() + "\n", readable);
    writeProgram(second / "firefox", "#!/bin/sh\ntouch " + (root / "ran").string() + "\n", executable);
    EXPECT_FALSE(openWebAddress("https://velmor.net/vpn", first.string() + ":" + second.string()));
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
    EXPECT_FALSE(fs::exists(root / "ran"));
}

TEST_F(BrowserStart, NoCandidateOnThePathStartsNothing) {
    EXPECT_FALSE(openWebAddress("https://velmor.net/vpn", folder("empty").string()));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The fake browser writes what it received: the argument count, each argument on a line,
// where its standard input comes from, and whether a descriptor the program left open
// without close-on-exec reached it.
TEST_F(BrowserStart, BrowserGetsTheAddressAsItsOnlyArgumentAndNothingElseOfTheProgram) {
    // Deliberately without close-on-exec, and above the few descriptors the start itself uses.
    const int opened = open("/dev/null", O_RDONLY);
    const int leaked = fcntl(opened, F_DUPFD, 20);
    close(opened);
    ASSERT_GE(leaked, 20);
    const fs::path tools = folder("tools");
    const fs::path report = root / "report";
    writeProgram(tools / "xdg-open",
                 "#!/bin/sh\n"
                 "if [ -e /proc/$$/fd/" +
                     std::to_string(leaked) +
                     " ]; then open=leaked; else open=closed; fi\n"
                     "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; readlink /proc/$$/fd/0; echo $open; }"
                     " > " +
                     report.string() +
                     ".part\n"
                     "mv " +
                     report.string() + ".part " + report.string() + "\n",
                 executable);

    const std::string address = "https://velmor.net/vpn?a=1&b=\"two words\"";
    EXPECT_TRUE(openWebAddress(address, tools.string()));
    close(leaked);

    // Not waited for: the browser runs on its own, and no child of this program is left over.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!fs::exists(report) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    std::ifstream input{report};
    std::stringstream received;
    received << input.rdbuf();
    EXPECT_EQ(received.str(), "1\n" + address + "\n/dev/null\nclosed\n");
}

}  // namespace
