#include "ui/error_box.h"

#include <glib.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/shown_message.h"
#include "core/translation.h"

namespace {

// A message may quote what a server sent; the box shows its start and stays on the screen.
constexpr std::size_t shownMessageBytes = 1000;
constexpr std::size_t shownMessageLines = 16;

std::string shownMessage(std::string_view message) {
    std::size_t end = std::min(message.size(), shownMessageBytes);
    std::size_t lines = 1;
    for (std::size_t at = 0; at < end; ++at) {
        if (message[at] == '\n' && ++lines > shownMessageLines) {
            end = at;
        }
    }
    return quotedText(message, end);
}

}  // namespace

std::string errorBoxText(std::string_view message) {
    return formatText(tr("{1}\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program."),
                      messageWithFullStop(shownMessage(message)));
}

std::string displayableText(std::string_view text) {
    const std::unique_ptr<gchar, decltype(&g_free)> valid{
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free};
    return valid.get();
}

std::string fileNameWithoutExtension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return std::string{name};
}

std::string applicationName() {
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return {};
    }
    return fileNameWithoutExtension(std::string_view{path.data(), static_cast<std::size_t>(length)});
}

TErrorBoxAnswer runErrorBox(Gtk::Window* parent, const std::string& caption, const std::string& text) {
    Gtk::MessageDialog box{displayableText(text), false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_NONE, true};
    if (parent != nullptr) {
        box.set_transient_for(*parent);
    }
    box.set_title(displayableText(caption));
    box.set_position(Gtk::WIN_POS_CENTER);

    // GTK 3 draws no icon in a message box by itself; the image goes left of the text, where
    // the box keeps a place for it.
    // Icon themes that keep only symbolic icons (Adwaita from version 47 on, without its legacy
    // set) have no full-colour "dialog-error"; the symbolic one stands in, and the pixel size
    // keeps either at the dialog size rather than the symbolic icon's own 16 px.
    Gtk::Image icon;
    const bool fullColour = Gtk::IconTheme::get_default()->has_icon("dialog-error");
    icon.set_from_icon_name(fullColour ? "dialog-error" : "dialog-error-symbolic", Gtk::ICON_SIZE_DIALOG);
    icon.set_pixel_size(48);
    icon.set_valign(Gtk::ALIGN_START);
    Gtk::Box* messageArea = box.get_message_area();
    if (auto* row = dynamic_cast<Gtk::Box*>(messageArea->get_parent())) {
        row->pack_start(icon, Gtk::PACK_SHRINK);
        row->reorder_child(icon, 0);
        icon.show();
    }
    // Long words break anywhere, so that no message makes the box wider than its usual width.
    for (Gtk::Widget* part : messageArea->get_children()) {
        if (auto* label = dynamic_cast<Gtk::Label*>(part)) {
            label->set_line_wrap(true);
            label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
            label->set_max_width_chars(60);
        }
    }
    constexpr int abortResponse = 1;
    box.add_button(tr("_OK"), Gtk::RESPONSE_OK);
    box.add_button(tr("Abort"), abortResponse);
    box.set_default_response(Gtk::RESPONSE_OK);
    if (Gtk::Widget* okButton = box.get_widget_for_response(Gtk::RESPONSE_OK)) {
        okButton->grab_focus();
    }
    return box.run() == abortResponse ? TErrorBoxAnswer::abort : TErrorBoxAnswer::ok;
}
