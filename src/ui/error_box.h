#pragma once

#include <string>
#include <string_view>

namespace Gtk {
class Window;
}

// The global error box: every error an operation raises ends here.

enum class TErrorBoxAnswer { ok, abort };

// The message as the box shows it: a full stop added when the message does not end with
// one, then an empty line and the two instructions.
std::string errorBoxText(std::string_view message);

// Text as a GTK widget can show it: bytes that are not valid UTF-8 become U+FFFD.
std::string displayableText(std::string_view text);

// The file name of a path without its folder and without its last extension.
std::string fileNameWithoutExtension(std::string_view path);

// The running executable's file name without folder and extension: the error box's caption.
std::string applicationName();

// Shows the modal box with the error icon, `text` and the buttons "OK" (the default) and
// "Abort", and returns the answer. Escape and closing the box answer OK.
TErrorBoxAnswer runErrorBox(Gtk::Window* parent, const std::string& caption, const std::string& text);
