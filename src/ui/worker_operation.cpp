/*
 * Runs a blocking operation on a std::jthread while a nested main loop keeps the GUI thread
 * serving events. The worker's last act is to emit a Dispatcher, which quits that loop. The busy
 * pointer and the input block stay up until the queued view effects are delivered. A failure is
 * raised again only after both guards are gone.
 */
#include "ui/worker_operation.h"

#include <glibmm/dispatcher.h>
#include <glibmm/main.h>

#include <exception>
#include <thread>

#include "ui/busy_pointer.h"
#include "ui/gui_thread_view.h"
#include "ui/input_blocker.h"

void runOnWorkerThread(Gtk::Window& window, TInputBlocker& blocker, TMainView& view,
                       const std::function<void(TMainView&)>& operation) {
    std::exception_ptr failure;
    {
        const TBusyPointer busy{window};
        const TInputBlocker::TBlock block{blocker};
        TGuiThreadView guiThreadView{view};
        const Glib::RefPtr<Glib::MainLoop> loop = Glib::MainLoop::create();
        Glib::Dispatcher ended;
        ended.connect([&loop] { loop->quit(); });
        {
            // The jthread joins at the end of this block, so the worker has fully ended before
            // deliverQueued runs.
            const std::jthread worker{[&] {
                try {
                    operation(guiThreadView);
                } catch (...) {
                    failure = std::current_exception();
                }
                ended.emit();
            }};
            loop->run();
        }
        guiThreadView.deliverQueued();
        // An exception from the operation itself takes precedence over any failure that the view
        // recorded.
        if (!failure) {
            failure = guiThreadView.failure();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
