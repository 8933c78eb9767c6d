// Time from starting a program to its main window being mapped on the X display, for this
// program and, side by side in the same run, for a minimal gtkmm program that maps one empty
// window (and one that shows a line of text). All are watched from outside the same way: this process listens on the
// root window for the map of a window with the expected title. Run under an X server (xvfb-run).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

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

struct TContender {
    const char* program;
    const char* title;
    const char* counter;
    double total = 0;
};

// All programs start in turn in every iteration, so a slow moment of the machine hits each.
// The empty window is the yardstick the goal is set against; the window with one line of text
// shows how much of the difference is the font set-up every window with text pays.
void StartToMappedWindow(benchmark::State& state) {
    std::array<TContender, 3> contenders{{
        {VELMOR_MINIMAL_WINDOW, "Minimal gtkmm window", "minimal_ms"},
        {VELMOR_MINIMAL_TEXT_WINDOW, "Minimal gtkmm window with text", "minimal_text_ms"},
        {VELMOR_PROGRAM, "Velmor VPN to OpenVPN", "program_ms"},
    }};
    try {
        // The first start of each fills the system's caches (fonts, libraries).
        for (const TContender& contender : contenders) {
            timeToMappedWindow(contender.program, contender.title);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    for (auto _ : state) {
        try {
            for (TContender& contender : contenders) {
                const double seconds = timeToMappedWindow(contender.program, contender.title).count();
                contender.total += seconds;
                if (&contender == &contenders.back()) {
                    state.SetIterationTime(seconds);
                }
            }
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    if (contenders.front().total > 0) {
        const double runs = static_cast<double>(state.iterations());
        for (const TContender& contender : contenders) {
            state.counters[contender.counter] = 1000 * contender.total / runs;
        }
        state.counters["ratio"] = contenders.back().total / contenders.front().total;
        state.counters["ratio_to_text"] = contenders.back().total / contenders[1].total;
    }
}
BENCHMARK(StartToMappedWindow)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
