// The built program itself, started without a display: help, version, usage errors and show.
// (Commands that fetch run in-process against the fake provider in command_line_test.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "support/fake_provider.h"
#include "support/temp_folder.h"

extern char** environ;

namespace {

const std::string program = VELMOR_BINARY_DIR "/src/ui/velmor-vpn-to-openvpn";

struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with `arguments` and no DISPLAY or WAYLAND_DISPLAY in its environment.
TRun runProgram(const TTempFolder& folder, const std::vector<std::string>& arguments) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (!variable.starts_with("DISPLAY=") && !variable.starts_with("WAYLAND_DISPLAY=")) {
            environment.push_back(variable);
        }
    }
    std::vector<std::string> argumentTexts{program};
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
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    TRun result;
    if (spawned != 0) {
        result.err = "posix_spawn failed: " + std::to_string(spawned);
        return result;
    }
    int wait = 0;
    ::waitpid(child, &wait, 0);
    result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
    result.out = TTempFolder::readFile(outPath);
    result.err = TTempFolder::readFile(errPath);
    return result;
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
    EXPECT_TRUE(shown.out.ends_with(" UTC\nDays left: 365\n")) << shown.out;
    EXPECT_EQ(shown.err, "");
}

}  // namespace
