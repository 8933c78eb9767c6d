/*
 * Starts a program, openvpn unless another is given, as a child process placed in chosen network
 * and mount namespaces, then watches it through its log file and stops it through its pid. The
 * constructor gathers everything the child needs into a TChildPlan and opens its descriptors
 * before fork, so the child runs only system calls: parent-death signal, standard streams,
 * namespaces, bind mounts, working directory, then execv. running() reaps with WNOHANG and latches
 * reaped_, and both waitForLog and stop() depend on that. openVpnUnavailableReason() checks the
 * same needs up front.
 */
#include "support/openvpn_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/loopback_socket.h"

namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::optional<std::string> findOpenVpnProgram() {
    // The fixed system folders are searched before the PATH entries, so /usr/sbin/openvpn wins
    // when it exists. Example: PATH "/bin::/usr/bin" adds "/bin", "" and "/usr/bin", and the empty
    // entry is skipped below rather than tried as "/openvpn".
    std::vector<std::string> folders{"/usr/sbin", "/sbin"};
    if (const char* path = std::getenv("PATH")) {
        std::istringstream entries(path);
        for (std::string folder; std::getline(entries, folder, ':');) folders.push_back(folder);
    }
    for (const auto& folder : folders) {
        const std::string candidate = folder + "/openvpn";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Between fork and exec only async-signal-safe calls are allowed, so a failing step reports
// itself with write() and a hand-made number.
[[noreturn]] void failInChild(const char* step) {
    char number[16];
    int length = 0;
    // Digits come out lowest first and are written back to front below. Example: errno 13 fills
    // number with "31" and sets length to 2. The length == 0 test makes errno 0 still give the
    // single digit "0".
    for (int value = errno; length == 0 || value > 0; value /= 10) number[length++] = char('0' + value % 10);
    const char prefix[] = "test launcher: ";
    // Write errors are ignored because there is nowhere left to report them, and the child ends
    // with 127 either way.
    [[maybe_unused]] ssize_t ignored = ::write(2, prefix, sizeof prefix - 1);
    ignored = ::write(2, step, std::strlen(step));
    // 15 is the length of " failed, errno " without its terminating zero.
    ignored = ::write(2, " failed, errno ", 15);
    while (length > 0) ignored = ::write(2, &number[--length], 1);
    ignored = ::write(2, "\n", 1);
    ::_exit(127);
}

void bringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) failInChild("socket for lo");
    ifreq request{};
    // Copies three bytes, the terminating zero included, into the zero-initialised ifr_name.
    std::memcpy(request.ifr_name, "lo", 3);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) failInChild("reading the flags of lo");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) failInChild("bringing lo up");
    ::close(fd);
}

// Everything the child needs, made before fork so the child allocates nothing.
struct TChildPlan {
    std::string program;
    std::vector<std::string> argumentTexts;
    // Points into the buffers of argumentTexts and ends with nullptr for execv. argumentTexts must
    // not change after argv is filled, or these pointers dangle.
    std::vector<char*> argv;
    std::string workingDirectory;
    bool ownNetwork = false;
    // -1 means the child stays in the parent's network namespace. Otherwise this is an open
    // /proc/<pid>/ns/net for the child to join.
    int networkFd = -1;
    std::vector<std::pair<std::string, std::string>> bindMounts;
    // These numbers are borrowed from TOwnedFd objects in the constructor, and the plan does not
    // close them.
    int logFd = -1;
    int nullFd = -1;
    // The test program's pid. The child compares it with getppid() to catch a parent that died
    // before PR_SET_PDEATHSIG took effect.
    pid_t parent = 0;
};

// Runs only in the forked child and never returns. Each step either succeeds or ends the child
// with exit status 127, and the last step replaces the child with the program.
[[noreturn]] void runChild(const TChildPlan& plan) {
    // The process must not outlive a test program that dies on a signal or an abort.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent) ::_exit(127);
    // Standard input reads /dev/null, and both output streams go to the log. dup2 clears
    // close-on-exec on the copies, so these three survive execv while the O_CLOEXEC originals are
    // closed.
    if (::dup2(plan.nullFd, 0) < 0 || ::dup2(plan.logFd, 1) < 0 || ::dup2(plan.logFd, 2) < 0) ::_exit(127);
    // exec keeps the signal mask, so the mask is emptied here. Otherwise signals blocked in the
    // test program, such as the SIGTERM from stop(), would stay blocked in the program.
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    // The new namespace is made before any setns, so when both ownNetwork and networkFd are set,
    // the joined namespace is the one that remains.
    if (plan.ownNetwork) {
        if (::unshare(CLONE_NEWNET) != 0) failInChild("unshare(CLONE_NEWNET)");
        bringLoopbackUp();
    }
    if (plan.networkFd >= 0 && ::setns(plan.networkFd, CLONE_NEWNET) != 0) failInChild("setns(CLONE_NEWNET)");
    if (!plan.bindMounts.empty()) {
        // The mount namespace is unshared only when there are binds, so a child without binds sees
        // the machine's mounts.
        if (::unshare(CLONE_NEWNS) != 0) failInChild("unshare(CLONE_NEWNS)");
        // Recursively making every mount under / private keeps the bind mounts below from
        // propagating into the machine's namespace through shared mounts.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) failInChild("making / private");
        for (const auto& [source, target] : plan.bindMounts) {
            if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                // The target path serves as the step name, so the log shows which bind failed.
                failInChild(target.c_str());
            }
        }
    }
    // chdir comes after the mounts, so a working directory under a bind target resolves to the
    // bound content.
    if (::chdir(plan.workingDirectory.c_str()) != 0) failInChild("chdir");
    // Descriptors of the test program (its servers' sockets) stay out of openvpn.
    ::syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    ::execv(plan.program.c_str(), plan.argv.data());
    // Reached only when execv fails, for example because the program path does not exist.
    failInChild("execv");
}

}  // namespace

// Runs its checks in order: effective root, opening /dev/net/tun, finding the program, then a
// forked child that tries to unshare. The first check that fails gives the reason.
std::optional<std::string> openVpnUnavailableReason() {
    if (::geteuid() != 0) return "it needs root for tun devices and namespaces";
    TOwnedFd tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (tun.get() < 0) return systemError("/dev/net/tun cannot be opened");
    if (!findOpenVpnProgram()) return "the openvpn program is not installed";
    const pid_t probe = ::fork();
    // The unshare runs in a throwaway child so the test program's own namespaces stay unchanged.
    // Its exit status, 0 or 1, carries the result.
    if (probe == 0) ::_exit(::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    // A failed fork, a failed wait, a death by signal and a nonzero exit all count as namespaces
    // not being available.
    if (probe < 0 || ::waitpid(probe, &status, 0) != probe || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "network and mount namespaces cannot be made here";
    }
    return std::nullopt;
}

TOpenVpnProcess::TOpenVpnProcess(const TOpenVpnLaunch& launch) : logPath_(launch.logPath) {
    TChildPlan plan;
    // When no program is given and the search finds nothing, /usr/sbin/openvpn is used anyway.
    // execv then fails in the child, and the reason goes to the log.
    plan.program = launch.program ? *launch.program : findOpenVpnProgram().value_or("/usr/sbin/openvpn");
    plan.argumentTexts.push_back(plan.program);
    plan.argumentTexts.insert(plan.argumentTexts.end(), launch.arguments.begin(), launch.arguments.end());
    // argv is filled only after argumentTexts is complete, so no later push_back can move the
    // strings it points into.
    for (auto& text : plan.argumentTexts) plan.argv.push_back(text.data());
    plan.argv.push_back(nullptr);
    plan.workingDirectory = launch.workingDirectory;
    plan.ownNetwork = launch.ownNetwork;
    plan.bindMounts = launch.bindMounts;
    // Taken before fork, so the child can compare getppid() with this pid.
    plan.parent = ::getpid();

    // O_TRUNC empties a log left from an earlier run at the same path. O_APPEND makes the writes
    // to stdout and stderr, which share this one open file, go to the end instead of overwriting
    // each other.
    TOwnedFd log(::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
    if (log.get() < 0) throw std::runtime_error(systemError("open " + logPath_));
    TOwnedFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    TOwnedFd network;
    if (launch.networkOf) {
        // Example: networkOf 4321 opens /proc/4321/ns/net, and the child passes that descriptor to
        // setns.
        const std::string path = "/proc/" + std::to_string(*launch.networkOf) + "/ns/net";
        network = TOwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (network.get() < 0) throw std::runtime_error(systemError("open " + path));
    }
    // The TOwnedFd objects keep these descriptors open until the constructor returns, which is
    // after fork, so the child's copies are valid.
    plan.logFd = log.get();
    plan.nullFd = devNull.get();
    plan.networkFd = network.get();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(systemError("fork"));
    // The parent returns with pid_ set, and the child never comes back from runChild.
    if (pid_ == 0) runChild(plan);
}

// Stopping in the destructor means every TOpenVpnProcess ends with its process stopped and reaped.
TOpenVpnProcess::~TOpenVpnProcess() { stop(); }

std::string TOpenVpnProcess::log() const {
    // Rereads the whole file on each call, and a file that cannot be opened reads as an empty
    // string.
    std::ifstream file(logPath_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// waitpid with WNOHANG returns 0 while the child runs. Once it returns pid_, reaped_ stays true,
// so later calls never wait on a pid the system may have given to another process.
bool TOpenVpnProcess::running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

bool TOpenVpnProcess::waitForLog(std::string_view text, std::chrono::milliseconds limit) {
    // Polls every 50 ms and rereads the whole log on each pass. Example: with a 20 s limit, a
    // process that exits after 3 s without the text gives false after about 3 s.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Read the log after checking the process, so lines written just before it ended count.
        const bool alive = running();
        if (log().find(text) != std::string::npos) return true;
        if (!alive || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void TOpenVpnProcess::stop() {
    // A pid of 0 or -1 would make kill signal a process group or every process, so an unstarted
    // object returns here.
    if (pid_ <= 0 || !running()) return;
    ::kill(pid_, SIGTERM);
    // After SIGTERM, polls every 20 ms for up to 5 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // running() already reaped the process during the grace period.
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // A blocking wait after SIGKILL, repeated only when a signal interrupts it. Setting reaped_
    // afterwards makes later calls return at once.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}
