/*
 * Turns a proposed file name into the folder and name a file chooser starts at, and runs the GTK
 * file chooser for opening or saving profiles. fileDialogStart trims the name, resolves a relative
 * one first against the remembered folder and then against the working directory, and splits the
 * result with folderPart. runFileChooser shows that request in a modal dialog. A save request that
 * carries choices also gets the check boxes of TChoiceBoxes, whose states are read after the
 * dialog closes and return with the chosen path.
 */
#include "ui/file_dialogs.h"

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/filechooserdialog.h>
#include <unistd.h>

#include <memory>

#include "core/translation.h"
#include "ui/recent_files_guard.h"

namespace {

// Every byte up to and including the space counts as blank, so tabs, newlines and other control
// characters are cut too. The cast stops bytes above 127, which belong to UTF-8 sequences, from
// reading as negative and being cut.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// An empty folder gives the bare name, and a folder that ends in a slash gets no second one: with
// "a.ovpn", the folder "/" gives "/a.ovpn" and "/tmp" gives "/tmp/a.ovpn".
std::string joinPath(const std::string& folder, std::string_view name) {
    if (folder.empty() || folder.back() == '/') {
        return folder + std::string{name};
    }
    return folder + "/" + std::string{name};
}

// The chooser moves the focus to its location line (Ctrl+L, or "/", "." or "~" typed in its list)
// at the moment it starts to reveal that line, which is realized only with the next frame. GTK
// hands no key to a focus that is not realized: keys typed before that frame were lost, each with
// a critical warning. Realizing the focus ahead of every key lets them reach the line.
void realizeFocusBeforeKeys(Gtk::Window& window) {
    // Returns false, so each key goes on to the chooser's own handlers once the focus is realized.
    const auto realizeFocus = [&window](GdkEventKey*) {
        if (Gtk::Widget* focus = window.get_focus(); focus != nullptr && !focus->get_realized()) {
            gtk_widget_realize(focus->gobj());
        }
        return false;
    };
    // The false argument connects the handler ahead of the window's default handler, which is the
    // one that hands the key to the focus.
    window.signal_key_press_event().connect(realizeFocus, false);
    window.signal_key_release_event().connect(realizeFocus, false);
}

// The choices of a save dialog, in its extra area: the chooser keeps them below the file list,
// where they stay in the tab order and reach assistive tools with the rest of the dialog.
class TChoiceBoxes {
public:
    // The boxes start as the preset says. area_ stays in use by the dialog until the dialog is
    // gone, which holds because runFileChooser keeps this object until after run returns.
    TChoiceBoxes(Gtk::FileChooserDialog& dialog, const TSaveChoices& preset) {
        area_.set_spacing(4);
        addToDesktop_.set_tooltip_text(
            tr("Makes the saved profile a VPN connection of the desktop's network settings, private to you; "
               "a connection made from it before is updated instead."));
        renewAutomatically_.set_tooltip_text(
            tr("Renews the certificate in the saved profile once a day when it ends within 14 days "
               "(your systemd user timer velmor-vpn-renew@)."));
        addToDesktop_.set_active(preset.addToDesktop);
        renewAutomatically_.set_active(preset.renewAutomatically);
        area_.pack_start(addToDesktop_, Gtk::PACK_SHRINK);
        area_.pack_start(renewAutomatically_, Gtk::PACK_SHRINK);
        area_.show_all();
        dialog.set_extra_widget(area_);
    }

    TSaveChoices chosen() const {
        return TSaveChoices{.addToDesktop = addToDesktop_.get_active(),
                            .renewAutomatically = renewAutomatically_.get_active()};
    }

private:
    Gtk::Box area_{Gtk::ORIENTATION_VERTICAL};
    // The true argument makes the underscore a mnemonic, so Alt+A and Alt+U toggle the boxes.
    Gtk::CheckButton addToDesktop_{tr("_Add to the desktop's VPN connections"), true};
    Gtk::CheckButton renewAutomatically_{tr("Renew a_utomatically"), true};
};

}  // namespace

// Only the two ends are cut and inner spaces stay: "  a b.ovpn\n" gives "a b.ovpn". An all-blank
// name gives "".
std::string trimmedFileName(std::string_view name) {
    std::size_t first = 0;
    std::size_t last = name.size();
    while (first < last && isBlank(name[first])) {
        ++first;
    }
    while (last > first && isBlank(name[last - 1])) {
        --last;
    }
    return std::string{name.substr(first, last - first)};
}

std::optional<std::string> folderPart(std::string_view fileName) {
    const std::size_t slash = fileName.rfind('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    // A slash at index 0 keeps the root. "dir/a.ovpn" gives "dir", and "/tmp/" gives "/tmp".
    return std::string{fileName.substr(0, slash == 0 ? 1 : slash)};
}

TFileDialogRequest fileDialogStart(TFileDialogKind kind, std::string_view proposedName,
                                   const std::optional<std::string>& rememberedFolder,
                                   const std::string& workingDirectory) {
    TFileDialogRequest request;
    request.kind = kind;
    request.title = kind == TFileDialogKind::open ? tr("Open existing file") : tr("Save file as");
    std::string path = trimmedFileName(proposedName);
    // With no name, the dialog starts in the remembered folder, or in the chooser's default folder
    // when there is none.
    if (path.empty()) {
        request.folder = rememberedFolder.value_or("");
        return request;
    }
    // "a.ovpn" with the remembered folder "/home/u/vpn" becomes "/home/u/vpn/a.ovpn". A remembered
    // folder that is itself relative leaves the path relative for the next step.
    if (path.front() != '/' && rememberedFolder) {
        path = joinPath(*rememberedFolder, path);
    }
    // When workingDirectory is empty, the path stays relative; a bare "a.ovpn" then ends with
    // folder "" and name "a.ovpn".
    if (path.front() != '/') {
        path = joinPath(workingDirectory, path);
    }
    request.folder = folderPart(path).value_or("");
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the name.
    request.name = path.substr(path.rfind('/') + 1);
    return request;
}

std::string currentWorkingDirectory() {
    // getcwd with a null buffer and size 0 allocates a buffer of the needed size, which free
    // releases. A failure gives "".
    const std::unique_ptr<char, decltype(&free)> folder{getcwd(nullptr, 0), &free};
    return folder ? std::string{folder.get()} : std::string{};
}

std::optional<TFileDialogAnswer> runFileChooser(Gtk::Window& parent, const TFileDialogRequest& request) {
    keepOwnFilesOutOfRecentList();
    const bool saving = request.kind == TFileDialogKind::save;
    Gtk::FileChooserDialog dialog{parent, request.title,
                                  saving ? Gtk::FILE_CHOOSER_ACTION_SAVE : Gtk::FILE_CHOOSER_ACTION_OPEN};
    dialog.set_position(Gtk::WIN_POS_CENTER);
    dialog.set_modal(true);
    dialog.add_button(tr("_Cancel"), Gtk::RESPONSE_CANCEL);
    dialog.add_button(saving ? tr("_Save") : tr("_Open"), Gtk::RESPONSE_ACCEPT);
    dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
    // An existing file chosen in the save dialog is returned at once, with no question asked.
    dialog.set_do_overwrite_confirmation(false);
    dialog.set_local_only(true);
    realizeFocusBeforeKeys(dialog);

    auto profiles = Gtk::FileFilter::create();
    profiles->set_name(tr("OpenVPN profiles"));
    profiles->add_pattern("*.ovpn");
    dialog.add_filter(profiles);
    dialog.set_filter(profiles);

    // The boxes are made only for a save request that has choices, and they go with the dialog
    // when the function returns.
    std::optional<TChoiceBoxes> choices;
    if (saving && request.choices) {
        choices.emplace(dialog, *request.choices);
    }

    if (!request.folder.empty()) {
        dialog.set_current_folder(request.folder);
    }
    if (!request.name.empty()) {
        if (saving) {
            dialog.set_current_name(request.name);
        } else {
            // The open dialog selects the file through its full path in the list.
            dialog.select_filename(joinPath(request.folder, request.name));
        }
    }
    // Cancel, Escape and closing the window all give a response other than accept, and so none.
    if (dialog.run() != Gtk::RESPONSE_ACCEPT) {
        return std::nullopt;
    }
    const std::string chosen = dialog.get_filename();
    // An accepted dialog with no file name is treated as cancelled.
    if (chosen.empty()) {
        return std::nullopt;
    }
    // The boxes are read after run has returned, while the dialog still exists.
    return TFileDialogAnswer{chosen, choices ? std::optional<TSaveChoices>(choices->chosen()) : std::nullopt};
}
