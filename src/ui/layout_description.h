#pragma once

#include <glibmm/refptr.h>

#include <optional>
#include <string>

#include <glib-object.h>

namespace Gtk {
class Builder;
}

// A window layout description kept with the builder that makes its objects. Only the objects
// asked for are made; the rest of the description waits, so a window can make the parts its
// first frame does not show when they are first needed.

// What the description declares under a name, made or not.
struct TDeclaredObject {
    GType type = G_TYPE_INVALID;
    std::string topLevel;  // the name of the outermost object holding it (itself, when outermost)
};

// A builder that keeps `text` and has made nothing yet. Raises TAppError ("The window layout
// is broken: ...") when the text is not well-formed or names a kind of object that does not exist.
Glib::RefPtr<Gtk::Builder> layoutDescription(const std::string& text);

// What the layout's description declares under `name`; nothing when it has no such object.
std::optional<TDeclaredObject> declaredObject(const Glib::RefPtr<Gtk::Builder>& layout, const std::string& name);

// Makes the outermost object `name` with everything inside it, unless it has been made.
// Raises TAppError when the description cannot make it.
void buildLayoutObject(const Glib::RefPtr<Gtk::Builder>& layout, const std::string& name);
