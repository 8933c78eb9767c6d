// Time from starting a program to its main window being mapped on the X display, for this
// program and, side by side in the same run, for a minimal gtkmm program that maps one empty
// window. Both are watched from outside the same way: this process listens on the root window
// for the map of a window with the expected title. Run under an X server (xvfb-run).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

constexpr const char* minimalTitle = "Minimal gtkmm window";
constexpr const char* programTitle = "Velmor VPN to OpenVPN";

struct TDisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using TDisplay = std::unique_ptr<Display, TDisplayCloser>;

std::string windowTitle(Display* display, Window window) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) {
        return {};
    }
    std::string title{name};
    XFree(name);
    return title;
}

// A started program, ended and reaped when the object goes.
class TChild {
public:
    explicit TChild(const char* program) {
        char* argv[] = {const_cast<char*>(program), nullptr};
        if (posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0) {
            throw std::runtime_error(std::string{"cannot start "} + program);
        }
    }
    ~TChild() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

private:
    pid_t pid_ = -1;
};

// The watcher's connection, open for the whole run: an X server without "-noreset" resets when
// its last client leaves, and refuses connections for that moment.
Display* watcherDisplay() {
    static const TDisplay display = [] {
        TDisplay opened{XOpenDisplay(nullptr)};
        if (opened) {
            XSelectInput(opened.get(), DefaultRootWindow(opened.get()), SubstructureNotifyMask);
        }
        return opened;
    }();
    if (!display) {
        throw std::runtime_error("no X display: run under xvfb-run");
    }
    return display.get();
}

// Starts `program` and returns the time until a window titled `title` is mapped.
std::chrono::duration<double> timeToMappedWindow(const char* program, const std::string& title) {
    Display* display = watcherDisplay();
    // Forget the maps of earlier runs.
    XSync(display, True);

    const TClock::time_point start = TClock::now();
    const TChild child{program};
    const TClock::time_point limit = start + std::chrono::seconds{30};
    while (TClock::now() < limit) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && windowTitle(display, event.xmap.window) == title) {
                return TClock::now() - start;
            }
        }
        pollfd wait{ConnectionNumber(display), POLLIN, 0};
        poll(&wait, 1, 50);
    }
    throw std::runtime_error(std::string{program} + " mapped no window titled \"" + title + "\"");
}

// Both programs start in turn in every iteration, so a slow moment of the machine hits both.
void StartToMappedWindow(benchmark::State& state) {
    double minimalTotal = 0;
    double programTotal = 0;
    try {
        // The first start of each fills the system's caches (fonts, libraries).
        timeToMappedWindow(VELMOR_MINIMAL_WINDOW, minimalTitle);
        timeToMappedWindow(VELMOR_PROGRAM, programTitle);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    for (auto _ : state) {
        try {
            const double minimal = timeToMappedWindow(VELMOR_MINIMAL_WINDOW, minimalTitle).count();
            const double program = timeToMappedWindow(VELMOR_PROGRAM, programTitle).count();
            minimalTotal += minimal;
            programTotal += program;
            state.SetIterationTime(program);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    if (minimalTotal > 0) {
        const double runs = static_cast<double>(state.iterations());
        state.counters["minimal_ms"] = 1000 * minimalTotal / runs;
        state.counters["program_ms"] = 1000 * programTotal / runs;
        state.counters["ratio"] = programTotal / minimalTotal;
    }
}
BENCHMARK(StartToMappedWindow)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
