#pragma once

#include <glibmm/dispatcher.h>

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "desktop/after_save_steps.h"

// Runs the desktop steps after saves on threads of their own, so that the window stays usable
// while NetworkManager or the user's service manager take their time, and hands each outcome to
// its `ended` on the GUI thread. A step sees only what it was given, never the window. The
// object's end waits for the steps under way, which their deadline bounds.
class TBackgroundDesktopSteps {
public:
    using TStep = std::function<TDesktopStepOutcome()>;
    using TEnded = std::function<void(const TDesktopStepOutcome&)>;

    TBackgroundDesktopSteps() = default;
    TBackgroundDesktopSteps(const TBackgroundDesktopSteps&) = delete;
    TBackgroundDesktopSteps& operator=(const TBackgroundDesktopSteps&) = delete;

    void start(const std::string& profilePath, TStep step, TEnded ended);

    // Whether a step for the file at `profilePath` (under any of its names) is under way: what
    // would change that file waits for it.
    bool runsFor(const std::string& profilePath) const;
    bool busy() const;

private:
    struct TRun {
        std::string file;
        TEnded ended;
        TDesktopStepOutcome outcome;  // written by the worker before it tells
        bool finished = false;
        Glib::Dispatcher told;
        std::jthread worker;  // last: it ends before what it uses goes
    };

    void finish(TRun& run);

    std::list<TRun> runs_;
};
