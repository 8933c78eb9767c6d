#pragma once

#include <glibmm/dispatcher.h>

#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>

#include "core/main_view.h"

// The window as an operation running on a worker thread sees it. The window itself is used on
// the GUI thread only: every call is carried out there by the main loop, in the order the
// operation made them. A call that returns nothing is queued and the operation goes on; a call
// that returns something waits for its answer, and so for every call queued before it. When a
// queued call raises an error, the calls queued after it are dropped and the error is raised
// in the operation at its next call, so the operation stops with exactly the effects made
// before the error, as if it had called the window directly.
class TGuiThreadView : public TMainView {
public:
    // Made on the GUI thread, whose main loop then carries out the calls.
    explicit TGuiThreadView(TMainView& window);
    ~TGuiThreadView() override;
    TGuiThreadView(const TGuiThreadView&) = delete;
    TGuiThreadView& operator=(const TGuiThreadView&) = delete;

    // The members of TMainView.
    VELMOR_MAIN_VIEW_OVERRIDES

    // GUI thread: carries out the calls queued so far. The main loop does this by itself; the
    // owner calls it once the operation has ended, for the calls queued last.
    void deliverQueued();
    // The error a queued call raised, if any.
    std::exception_ptr failure() const;

private:
    void post(std::function<void()> call) const;
    template <typename TAnswer>
    TAnswer ask(std::function<TAnswer()> question) const;
    void raiseFailure() const;

    TMainView& window_;
    mutable std::mutex mutex_;
    mutable std::deque<std::function<void()>> queue_;
    mutable std::exception_ptr failure_;
    mutable Glib::Dispatcher wake_;
};
