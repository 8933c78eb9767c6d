#pragma once

#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "desktop/save_choices.h"

namespace Gtk {
class Window;
}

// The two file dialogs of the window: dlgOpen and dlgSave.

enum class TFileDialogKind { open, save };

// What a dialog is asked to show: its title and where it starts.
struct TFileDialogRequest {
    TFileDialogKind kind = TFileDialogKind::open;
    std::string title;
    std::string folder;  // empty: the file chooser's default folder
    std::string name;    // the proposed file's name inside `folder`; may be empty
    // The save dialog offers what to do with the saved profile, preset so; none when opening.
    std::optional<TSaveChoices> choices;
};

// What a confirmed dialog returns. A path alone leaves the offered choices as they were.
struct TFileDialogAnswer {
    TFileDialogAnswer(std::string chosenPath, std::optional<TSaveChoices> chosen = std::nullopt)
        : path(std::move(chosenPath)), choices(chosen) {}

    std::string path;
    std::optional<TSaveChoices> choices;
};

// What a dialog keeps from one use to the next for the whole run.
struct TFileDialogMemory {
    std::string fileName;                         // last proposed to it or chosen in it
    std::optional<std::string> rememberedFolder;  // none until a file name with a folder part
};

// The name without leading and trailing blanks (spaces and control characters).
std::string trimmedFileName(std::string_view name);

// The folder part of a file name ("/tmp" of "/tmp/a.ovpn", "/" of "/a.ovpn"); none when it has none.
std::optional<std::string> folderPart(std::string_view fileName);

// Where a dialog opens for a proposed name: the trimmed name, taken inside the remembered
// folder when it is relative, and then relative to the working directory.
TFileDialogRequest fileDialogStart(TFileDialogKind kind, std::string_view proposedName,
                                   const std::optional<std::string>& rememberedFolder,
                                   const std::string& workingDirectory);

// The program's current working directory.
std::string currentWorkingDirectory();

// The desktop's file chooser, modal over `parent`, with the one filter "OpenVPN profiles"
// ("*.ovpn"), and no question before an existing file is replaced; the chosen file stays out of
// the desktop's recent-files list. A save dialog offering choices shows them as check boxes below
// the file list. The chosen path with the choices as left, or none on cancel.
std::optional<TFileDialogAnswer> runFileChooser(Gtk::Window& parent, const TFileDialogRequest& request);
