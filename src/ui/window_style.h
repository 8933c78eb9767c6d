#pragma once

#include <glibmm/refptr.h>

namespace Gtk {
class CssProvider;
}

// The window's style sheet (compiled into the program) and its scaled font heights, applied
// to the screen for the life of the object.
class TWindowStyle {
public:
    explicit TWindowStyle(double scale);
    ~TWindowStyle();
    TWindowStyle(const TWindowStyle&) = delete;
    TWindowStyle& operator=(const TWindowStyle&) = delete;

private:
    Glib::RefPtr<Gtk::CssProvider> sheet_;
    Glib::RefPtr<Gtk::CssProvider> fontHeights_;
};
