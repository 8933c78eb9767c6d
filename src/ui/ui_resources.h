#pragma once

#include <glibmm/refptr.h>

#include <string>

namespace Gtk {
class Builder;
}
namespace Gdk {
class Pixbuf;
}

// The layout, style and pictures compiled into the program.

inline constexpr const char* resourcePrefix = "/org/velmor2ovpn/VelmorVpnToOpenVpn/";
inline constexpr const char* mainWindowLayout = "/org/velmor2ovpn/VelmorVpnToOpenVpn/main_window.ui";

// The bytes of a resource under `resourcePrefix`; raises TAppError when there is none.
std::string resourceBytes(const std::string& name);

// A layout description from the resources, or from text, kept with a builder that has made
// none of its objects yet (see layout_description.h). A missing or broken description raises
// TAppError: a window is never built without one.
Glib::RefPtr<Gtk::Builder> layoutFromResource(const std::string& path);
Glib::RefPtr<Gtk::Builder> layoutFromText(const std::string& text);

// The key (256 x 256), the program's window and application icon.
Glib::RefPtr<Gdk::Pixbuf> keyIcon();

// The About emblem at `size` x `size` pixels.
Glib::RefPtr<Gdk::Pixbuf> aboutEmblem(int size);
