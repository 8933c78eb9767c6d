// The built program itself, started without a display: help, version, usage errors and show.
// (Commands that fetch run in-process against the fake provider in command_line_test.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_commands.h"
#include "support/fake_provider.h"
#include "support/temp_folder.h"

extern char** environ;

namespace {

const std::string program = VELMOR_BINARY_DIR "/src/app/velmor-vpn-to-openvpn";

struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts `file` with `arguments` (after its own name) and `environment`, its output going to
// files in `folder`; the child's process id, or -1 with the reason in `failure`.
pid_t startProgram(const TTempFolder& folder, const std::string& file, const std::vector<std::string>& arguments,
                   std::vector<std::string> environment, std::string& failure) {
    std::vector<std::string> argumentTexts{file};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (std::string& text : texts) list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environment);

    const std::string outPath = folder.file("stdout");
    const std::string errPath = folder.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, file.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        failure = "posix_spawn failed: " + std::to_string(spawned);
        return -1;
    }
    return child;
}

TRun waitForProgram(const TTempFolder& folder, pid_t child) {
    int wait = 0;
    ::waitpid(child, &wait, 0);
    TRun result;
    result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
    result.out = TTempFolder::readFile(folder.file("stdout"));
    result.err = TTempFolder::readFile(folder.file("stderr"));
    return result;
}

// The test's environment without DISPLAY and WAYLAND_DISPLAY, so that only an option can name
// a display.
std::vector<std::string> environmentWithoutDisplay() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (!variable.starts_with("DISPLAY=") && !variable.starts_with("WAYLAND_DISPLAY=")) {
            environment.push_back(variable);
        }
    }
    return environment;
}

// Runs the program with `arguments` and no display in its environment.
TRun runProgram(const TTempFolder& folder, const std::vector<std::string>& arguments) {
    TRun result;
    const pid_t child = startProgram(folder, program, arguments, environmentWithoutDisplay(), result.err);
    return child < 0 ? result : waitForProgram(folder, child);
}

TEST(CommandLineProgram, AnswersWithoutADisplay) {
    const TTempFolder folder;
    struct TCase {
        std::vector<std::string> arguments;
        int status;
        const char* outStart;
        const char* err;
    };
    const std::array cases{
        TCase{{"--help"}, 0, "Usage:\n  velmor-vpn-to-openvpn [COMMAND [OPTION...]]\n", ""},
        TCase{{"renew", "--help"},
              0,
              "Usage:\n  velmor-vpn-to-openvpn renew FILE [--if-expiring-within DAYS] [--notify-on-failure]\n",
              ""},
        TCase{{"--version"}, 0, "velmor-vpn-to-openvpn 1.0\n", ""},
        TCase{{"frobnicate"},
              2,
              "",
              "velmor-vpn-to-openvpn: Unknown command \"frobnicate\"\nTry \"velmor-vpn-to-openvpn --help\".\n"},
        // What GTK takes out is no command: the rest is judged by the command line.
        TCase{{"--class=Velmor", "frobnicate"},
              2,
              "",
              "velmor-vpn-to-openvpn: Unknown command \"frobnicate\"\nTry \"velmor-vpn-to-openvpn --help\".\n"},
        TCase{{"--frobnicate"},
              2,
              "",
              "velmor-vpn-to-openvpn: Unknown option --frobnicate\nTry \"velmor-vpn-to-openvpn --help\".\n"},
        TCase{{"generate", "--port", "53"},
              2,
              "",
              "velmor-vpn-to-openvpn: generate needs --output FILE\n"
              "Try \"velmor-vpn-to-openvpn generate --help\".\n"},
    };
    for (const auto& [arguments, status, outStart, err] : cases) {
        const TRun result = runProgram(folder, arguments);
        EXPECT_EQ(result.status, status) << arguments.front() << "\n" << result.err;
        EXPECT_TRUE(result.out.starts_with(outStart)) << arguments.front() << "\n" << result.out;
        EXPECT_EQ(result.err, err) << arguments.front();
    }

    const TRun missing = runProgram(folder, {"show", folder.file("missing.ovpn")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Unable to open file \"" + folder.file("missing.ovpn") + "\": No such file or directory.\n");
}

TEST(CommandLineProgram, ShowsTheCertificateOfAGeneratedProfile) {
    const TTempFolder folder;
    const TFakeProvider provider;
    const std::string profile = folder.file("gw1.ovpn");
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(runCommandLine({"velmor-vpn-to-openvpn", "generate", "-o", profile},
                             TConsoleContext{provider.settings(), out, err}),
              0)
        << err.str();

    const TRun shown = runProgram(folder, {"show", profile});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(shown.out.starts_with("Subject: CN=velmor-client-1\nIssuer: CN=Velmor Fake Provider CA\nValid from: "))
        << shown.out;
    // Then the desktop connections made from it, or why they cannot be known on this machine.
    EXPECT_NE(shown.out.find(" UTC\nDays left: 365\nDesktop connections: "), std::string::npos) << shown.out;
    EXPECT_EQ(shown.err, "");
}

// A window started with GTK's own options: --display names the X server (the environment names
// none), --class and --name give the window its class, and --gtk-debug is taken (GTK built
// without debugging has no flags to set), as in every GTK program.
TEST(CommandLineProgram, StartsTheWindowWithTheOptionsOfEveryGtkProgram) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        GTEST_SKIP() << "no X server (run the tests under xvfb-run)";
    }
    const TTempFolder folder;
    const TTempFolder probeFolder;
    const std::string windowClass = "VelmorOptionProbe" + std::to_string(::getpid());
    std::string failure;
    const pid_t window = startProgram(
        folder, program,
        {"--display=" + std::string(display), "--gtk-debug=misc", "--class=" + windowClass, "--name", "velmor-probe"},
        environmentWithoutDisplay(), failure);
    ASSERT_GT(window, 0) << failure;

    // xdotool finds the window by its class on that display.
    std::vector<std::string> probeEnvironment = environmentWithoutDisplay();
    probeEnvironment.push_back("DISPLAY=" + std::string(display));
    bool found = false;
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (!found && !ended && std::chrono::steady_clock::now() < end) {
        const pid_t probe = startProgram(probeFolder, "xdotool", {"search", "--onlyvisible", "--class", windowClass},
                                         probeEnvironment, failure);
        ASSERT_GT(probe, 0) << failure;
        const TRun searched = waitForProgram(probeFolder, probe);
        found = searched.status == 0 && !searched.out.empty();
        ended = ::waitpid(window, nullptr, WNOHANG) == window;
        if (!found) {
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
        }
    }
    if (!ended) {
        ::kill(window, SIGTERM);
    }
    const TRun closed = ended ? TRun{} : waitForProgram(folder, window);
    EXPECT_TRUE(found) << "no window of class " << windowClass << " on " << display << "\n" << closed.err;
    EXPECT_FALSE(ended) << "the program ended before its window showed";
}

// Option values are text in the user's locale and are named when they are not; file names are
// bytes. A value outside a fixed list is a command-line error found before any fetch, so it
// reads the same with no network at all.
// Runs the program with `arguments`, no display and `locale` as LC_ALL; with `offline`, in a
// network namespace of its own, where not even loopback is up.
TRun runProgramIn(const TTempFolder& folder, const std::vector<std::string>& arguments, const std::string& locale,
                  bool offline = false) {
    std::vector<std::string> environment;
    for (const std::string& variable : environmentWithoutDisplay()) {
        if (!variable.starts_with("LC_ALL=")) environment.push_back(variable);
    }
    environment.push_back("LC_ALL=" + locale);
    std::vector<std::string> launched = arguments;
    std::string file = program;
    if (offline) {
        launched.insert(launched.begin(), {"--net", "--", program});
        file = "/usr/bin/unshare";
    }
    TRun result;
    const pid_t child = startProgram(folder, file, launched, environment, result.err);
    return child < 0 ? result : waitForProgram(folder, child);
}

TEST(CommandLineProgram, ReadsOptionsInTheUsersLocaleAndChecksFixedChoicesWithoutTheNetwork) {
    const TTempFolder folder;
    const std::string output = folder.file("never.ovpn");
    const std::string tryGenerate = "Try \"velmor-vpn-to-openvpn generate --help\".\n";
    struct TCase {
        std::vector<std::string> arguments;
        const char* locale;
        std::string err;
    };
    const std::array cases{
        TCase{{"generate", "-o", output, "--gateway=vpn-z\xC3\xBCrich.velmor.net", "--os", "bsd"},
              "C.UTF-8",
              "velmor-vpn-to-openvpn: --os takes windows, linux or macos, not \"bsd\"\n" + tryGenerate},
        TCase{{"generate", "-o", output, "--gateway=vpn-z\xC3\xBCrich.velmor.net"},
              "C",
              "velmor-vpn-to-openvpn: --gateway \"vpn-z\xC3\xBCrich.velmor.net\" is not text in the locale's "
              "character set (ANSI_X3.4-1968)\n" +
                  tryGenerate},
        TCase{{"generate", "-o", output, "--proto", "z\xFF"},
              "C.UTF-8",
              "velmor-vpn-to-openvpn: --proto \"z\\xFF\" is not text in the locale's character set (UTF-8)\n" +
                  tryGenerate},
        TCase{{"generate", "-o", output, "--port", "\xD9\xA5\xD9\xA3"},
              "C.UTF-8",
              "velmor-vpn-to-openvpn: --port takes 53, 80 or 1194, not \"\xD9\xA5\xD9\xA3\"\n" + tryGenerate},
    };
    for (const auto& [arguments, locale, err] : cases) {
        const TRun result = runProgramIn(folder, arguments, locale);
        EXPECT_EQ(result.status, 2) << arguments.back() << "\n" << result.err;
        EXPECT_EQ(result.err, err) << arguments.back();
    }

    // With no network at all: a network namespace of its own, where not even loopback is up.
    const TRun offline = runProgramIn(folder, {"generate", "-o", output, "--os", "bsd"}, "C.UTF-8", true);
    if (offline.status == 2 || offline.err.find("unshare") == std::string::npos) {
        EXPECT_EQ(offline.status, 2) << offline.err;
        EXPECT_EQ(offline.err, cases[0].err);
    } else {
        std::cout << "[  SKIPPED ] the run without a network: no network namespace here (" << offline.err << ")\n";
    }
    EXPECT_EQ(TTempFolder::readFile(folder.file("stdout")), "");
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
