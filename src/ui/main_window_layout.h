#pragma once

#include <glibmm/refptr.h>

namespace Gtk {
class Builder;
}

// Raises TAppError naming the first control of the main window that the layout description
// lacks, or holds as another kind of control, so that no window is built from a description
// cut short or out of date.
void requireMainWindowControls(const Glib::RefPtr<Gtk::Builder>& layout);
