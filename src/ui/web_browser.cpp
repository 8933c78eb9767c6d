#include "ui/web_browser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Runs in the forked child, where only async-signal-safe calls are allowed: everything it
// needs was prepared before the fork.
[[noreturn]] void execBrowser(const char* program, char* const argv[], int reportFd) {
    const int nullInput = open("/dev/null", O_RDONLY);
    if (nullInput < 0 || dup2(nullInput, STDIN_FILENO) < 0) {
        _exit(127);
    }
    // The report pipe moves to descriptor 3 and closes itself at exec; everything above goes now.
    if (reportFd != 3 && dup2(reportFd, 3) < 0) {
        _exit(127);
    }
    fcntl(3, F_SETFD, FD_CLOEXEC);
    syscall(SYS_close_range, 4U, ~0U, 0U);
    execv(program, argv);
    const int failure = errno;
    [[maybe_unused]] const ssize_t written = write(3, &failure, sizeof failure);
    _exit(127);
}

}  // namespace

std::optional<std::string> findBrowserProgram(std::string_view searchPath) {
    for (const std::string_view candidate : browserCandidates) {
        std::size_t start = 0;
        while (start <= searchPath.size()) {
            std::size_t end = searchPath.find(':', start);
            if (end == std::string_view::npos) {
                end = searchPath.size();
            }
            const std::string_view folder = searchPath.substr(start, end - start);
            start = end + 1;
            if (folder.empty() || folder.front() != '/') {
                continue;
            }
            std::string path{folder};
            if (path.back() != '/') {
                path += '/';
            }
            path += candidate;
            struct stat info {};
            if (stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
                return path;
            }
        }
    }
    return std::nullopt;
}

bool openWebAddress(const std::string& address, std::string_view searchPath) {
    const std::optional<std::string> program = findBrowserProgram(searchPath);
    if (!program || access(program->c_str(), X_OK) != 0) {
        return false;
    }
    std::string programArgument = *program;
    std::string addressArgument = address;
    std::vector<char*> argv{programArgument.data(), addressArgument.data(), nullptr};

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    // Fork twice: the middle process ends at once and is reaped here, so the browser becomes
    // a child of the system's reaper and never waits as a zombie of this program.
    const pid_t middle = fork();
    if (middle == 0) {
        close(report[0]);
        const pid_t browser = fork();
        if (browser == 0) {
            execBrowser(argv[0], argv.data(), report[1]);
        }
        _exit(browser < 0 ? 1 : 0);
    }
    close(report[1]);
    bool started = false;
    if (middle > 0) {
        int status = 0;
        while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
        // The pipe closes without a word when exec succeeded; otherwise it carries errno.
        int failure = 0;
        ssize_t got = 0;
        do {
            got = read(report[0], &failure, sizeof failure);
        } while (got < 0 && errno == EINTR);
        started = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
    }
    close(report[0]);
    return started;
}

bool openWebAddress(const std::string& address) {
    const char* searchPath = std::getenv("PATH");
    return openWebAddress(address, searchPath != nullptr ? searchPath : "");
}
