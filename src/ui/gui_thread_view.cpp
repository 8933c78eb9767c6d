/*
 * Carries a worker thread's calls to the window over to the GUI thread. post appends a call to a
 * queue guarded by a mutex, and wakes the main loop through a Glib::Dispatcher only when the queue
 * was empty. deliverQueued, run on each wake-up, empties the queue batch by batch. ask posts a
 * call that fulfils a promise and then blocks on its future. The first error a call raises is kept
 * in failure_, empties the queue, and is raised again in the worker at its next post or ask.
 */
#include "ui/gui_thread_view.h"

#include <memory>
#include <utility>

TGuiThreadView::TGuiThreadView(TMainView& window) : window_(window) {
    // The handler runs in the main loop, so every queued call is carried out on the GUI thread,
    // whichever thread emits.
    wake_.connect([this] { deliverQueued(); });
}

TGuiThreadView::~TGuiThreadView() = default;

void TGuiThreadView::post(std::function<void()> call) const {
    bool wasEmpty = false;
    {
        const std::lock_guard lock{mutex_};
        // After a failure nothing more is queued: the caller gets the stored error at this call
        // instead.
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        // A queue that already had calls has a wake-up pending, or a delivery under way that loops
        // back to it.
        wasEmpty = queue_.empty();
        queue_.push_back(std::move(call));
    }
    // One wake-up per batch: the main loop takes everything queued when it gets to it.
    if (wasEmpty) {
        wake_.emit();
    }
}

template <typename TAnswer>
TAnswer TGuiThreadView::ask(std::function<TAnswer()> question) const {
    // The promise is shared because the queued lambda may outlive this frame, or may be dropped
    // without ever running.
    auto answer = std::make_shared<std::promise<TAnswer>>();
    std::future<TAnswer> future = answer->get_future();
    post([answer, question = std::move(question)] {
        try {
            answer->set_value(question());
        } catch (...) {
            answer->set_exception(std::current_exception());
            throw;
        }
    });
    try {
        // A call dropped unrun destroys its promise unfulfilled, so get throws future_error.
        return future.get();
    } catch (const std::future_error&) {
        // Dropped after an earlier call failed: that error is the one to raise.
        raiseFailure();
        // Reached only when no failure is stored, so the future_error itself goes on.
        throw;
    }
}

void TGuiThreadView::raiseFailure() const {
    const std::lock_guard lock{mutex_};
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

// Repeats until the queue is empty, so calls posted while a batch runs are carried out in the same
// pass.
void TGuiThreadView::deliverQueued() {
    for (;;) {
        std::deque<std::function<void()>> calls;
        {
            const std::lock_guard lock{mutex_};
            if (queue_.empty() || failure_) {
                queue_.clear();
                return;
            }
            // The batch runs without the mutex held, so workers can go on posting, and a call that
            // posts does not deadlock.
            calls.swap(queue_);
        }
        for (std::function<void()>& call : calls) {
            try {
                call();
            } catch (...) {
                const std::lock_guard lock{mutex_};
                // The calls left in this batch are dropped along with `calls` on return.
                failure_ = std::current_exception();
                queue_.clear();
                return;
            }
        }
    }
}

std::exception_ptr TGuiThreadView::failure() const {
    const std::lock_guard lock{mutex_};
    return failure_;
}

void TGuiThreadView::showDocument(TViewer viewer, const std::string& text) {
    // The text is captured by value, since the caller's string may be gone when the GUI thread
    // runs the call.
    post([this, viewer, text] { window_.showDocument(viewer, text); });
}

void TGuiThreadView::setAddress(TAddressLine line, const std::string& text) {
    post([this, line, text] { window_.setAddress(line, text); });
}

void TGuiThreadView::clearList(TChoiceList list) {
    post([this, list] { window_.clearList(list); });
}

void TGuiThreadView::appendListItem(TChoiceList list, const std::string& item) {
    post([this, list, item] { window_.appendListItem(list, item); });
}

void TGuiThreadView::selectListItem(TChoiceList list, int index) {
    post([this, list, index] { window_.selectListItem(list, index); });
}

std::string TGuiThreadView::listText(TChoiceList list) const {
    // Returns only once every earlier call has run, so the text includes their effects.
    return ask<std::string>([this, list] { return window_.listText(list); });
}

void TGuiThreadView::setEnabled(TControl control, bool enabled) {
    post([this, control, enabled] { window_.setEnabled(control, enabled); });
}

void TGuiThreadView::bringToFront(TTab tab) {
    post([this, tab] { window_.bringToFront(tab); });
}

std::string TGuiThreadView::editorText(TEditor editor) const {
    return ask<std::string>([this, editor] { return window_.editorText(editor); });
}

void TGuiThreadView::setEditorText(TEditor editor, const std::string& text) {
    post([this, editor, text] { window_.setEditorText(editor, text); });
}

TFileForm TGuiThreadView::editorFileForm(TEditor editor) const {
    return ask<TFileForm>([this, editor] { return window_.editorFileForm(editor); });
}

void TGuiThreadView::setEditorFileForm(TEditor editor, TFileForm form) {
    post([this, editor, form] { window_.setEditorFileForm(editor, form); });
}

// The dialog runs modally on the GUI thread while the worker waits in ask until it closes.
std::optional<std::string> TGuiThreadView::chooseSaveFile(const std::string& proposedName) {
    return ask<std::optional<std::string>>([this, proposedName] { return window_.chooseSaveFile(proposedName); });
}

std::optional<std::string> TGuiThreadView::chooseOpenFile() {
    return ask<std::optional<std::string>>([this] { return window_.chooseOpenFile(); });
}
