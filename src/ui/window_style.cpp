/*
 * Installs two CSS providers on the default screen for as long as a TWindowStyle lives: the style
 * sheet compiled into the program, and a one-rule provider that sizes the bold About labels for
 * the display scale. Each provider is parsed, then added at application priority. The destructor
 * removes both, so styles never outlast the object.
 */
#include "ui/window_style.h"

#include <gdkmm/screen.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <string>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "ui/dpi_scaling.h"
#include "ui/ui_resources.h"

namespace {

// The bold About labels are 13 pixels high at 96 pixels per inch.
constexpr int strongTextPixels = 13;

// A parse error becomes a TAppError that carries GLib's message, and it is raised before the
// provider is added to the screen.
Glib::RefPtr<Gtk::CssProvider> loadedProvider(const std::string& css) {
    auto provider = Gtk::CssProvider::create();
    try {
        provider->load_from_data(css);
    } catch (const Glib::Error& error) {
        throw TAppError(formatText(tr("The window style is broken: {1}"), std::string{error.what()}));
    }
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return provider;
}

}  // namespace

// The second rule reads ".strong-text { font-size: Npx; }", with N taken from scaledPixels of the
// 13-pixel height at `scale`.
TWindowStyle::TWindowStyle(double scale)
    : sheet_(loadedProvider(resourceBytes("main_window.css"))),
      fontHeights_(loadedProvider(".strong-text { font-size: " + std::to_string(scaledPixels(strongTextPixels, scale)) +
                                  "px; }")) {}

TWindowStyle::~TWindowStyle() {
    const auto screen = Gdk::Screen::get_default();
    // Removes the providers in the reverse of the order they were added.
    Gtk::StyleContext::remove_provider_for_screen(screen, fontHeights_);
    Gtk::StyleContext::remove_provider_for_screen(screen, sheet_);
}
