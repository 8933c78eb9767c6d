#pragma once

#include <functional>

#include "core/main_view.h"

namespace Gtk {
class Window;
}
class TInputBlocker;

// Runs one operation that waits on the network on a worker thread, while the GUI thread keeps
// its main loop going: the window draws and answers the desktop, the pointer shows busy, and
// `blocker` keeps input away from the controls. The operation sees the window through a
// TGuiThreadView, so its effects reach `view` on the GUI thread in the order it makes them.
// Returns once the operation has ended and all its effects are made; an error it raised is
// raised again here, on the GUI thread, once input and the normal pointer are back.
void runOnWorkerThread(Gtk::Window& window, TInputBlocker& blocker, TMainView& view,
                       const std::function<void(TMainView&)>& operation);
