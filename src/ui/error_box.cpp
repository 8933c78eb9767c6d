#include "ui/error_box.h"

#include <glib.h>
#include <gtkmm/messagedialog.h>
#include <unistd.h>

#include <array>
#include <memory>

std::string errorBoxText(std::string_view message) {
    std::string text{message};
    if (!text.empty() && text.back() != '.') {
        text += '.';
    }
    return text + "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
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
    constexpr int abortResponse = 1;
    box.add_button("_OK", Gtk::RESPONSE_OK);
    box.add_button("Abort", abortResponse);
    box.set_default_response(Gtk::RESPONSE_OK);
    if (Gtk::Widget* okButton = box.get_widget_for_response(Gtk::RESPONSE_OK)) {
        okButton->grab_focus();
    }
    return box.run() == abortResponse ? TErrorBoxAnswer::abort : TErrorBoxAnswer::ok;
}
