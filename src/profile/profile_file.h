#pragma once

#include <string>

#include "core/main_view.h"
#include "profile/profile_encoding.h"

// Writes the editor text to `path` line by line, each line followed by LF, in the
// encoding and with the byte-order mark of `form`, as a private file (see writePrivateFile).
void writeProfileFile(const std::string& path, const std::string& editorText, TFileForm form);

// Reads a profile file, detecting its byte-order mark and encoding. Anything but a regular
// file, and a file larger than 16 MiB, is refused with a message that names it.
TLoadedProfile readProfileFile(const std::string& path);

// The save dialog from the proposed name, then the write. Cancel writes nothing.
void saveEditorToFile(TMainView& view, TEditor editor, const std::string& proposedName);

// Replaces the editor's text and file form with the file's.
void loadFileIntoEditor(TMainView& view, TEditor editor, const std::string& path);
