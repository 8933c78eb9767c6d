#include "ui/background_desktop_steps.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace {

// One name for a file however it is reached: two saves through different names of one file
// are saves of the same profile.
std::string fileKey(const std::string& path) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

}  // namespace

void TBackgroundDesktopSteps::start(const std::string& profilePath, TStep step, TEnded ended) {
    // Runs that ended were kept so far: a dispatcher does not go from inside its own slot.
    runs_.remove_if([](const TRun& run) { return run.finished; });
    TRun& run = runs_.emplace_back();
    run.file = fileKey(profilePath);
    run.ended = std::move(ended);
    run.told.connect([this, &run] { finish(run); });
    run.worker = std::jthread([&run, step = std::move(step)] {
        run.outcome = step();
        run.told.emit();
    });
}

bool TBackgroundDesktopSteps::runsFor(const std::string& profilePath) const {
    const std::string file = fileKey(profilePath);
    return std::any_of(runs_.begin(), runs_.end(), [&](const TRun& run) { return !run.finished && run.file == file; });
}

bool TBackgroundDesktopSteps::busy() const {
    return std::any_of(runs_.begin(), runs_.end(), [](const TRun& run) { return !run.finished; });
}

void TBackgroundDesktopSteps::finish(TRun& run) {
    run.worker.join();
    run.finished = true;
    const TEnded ended = std::move(run.ended);
    ended(run.outcome);
}
