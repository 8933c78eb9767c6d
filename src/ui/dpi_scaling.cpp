/*
 * Turns the default screen's resolution into a layout factor and applies it once to a widget tree
 * built for 96 pixels per inch. screenPixelsPerInch uses the font resolution first, then the
 * physical width, and falls back to 96. layoutScale divides by 96, and scaleLayout walks the tree,
 * multiplying positive size requests and the positions of children of fixed containers.
 */
#include "ui/dpi_scaling.h"

#include <gdkmm/screen.h>
#include <gtkmm/container.h>
#include <gtkmm/fixed.h>
#include <gtkmm/notebook.h>

#include <cmath>

double layoutScale(double pixelsPerInch) { return pixelsPerInch > 0 ? pixelsPerInch / designPixelsPerInch : 1.0; }

int scaledPixels(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }

double screenPixelsPerInch() {
    const Glib::RefPtr<Gdk::Screen> screen = Gdk::Screen::get_default();
    if (!screen) {
        return designPixelsPerInch;
    }
    if (const double fontResolution = screen->get_resolution(); fontResolution > 0) {
        return std::round(fontResolution);
    }
    const int widthMillimetres = screen->get_width_mm();
    if (widthMillimetres <= 0) {
        return designPixelsPerInch;
    }
    // For example, 1920 pixels across 508 mm gives 1920 × 25.4 / 508 = 96.
    return std::round(screen->get_width() * 25.4 / widthMillimetres);
}

namespace {

void scaleWidget(Gtk::Widget& widget, double scale) {
    int width = 0;
    int height = 0;
    widget.get_size_request(width, height);
    // Requests of -1 (natural size) or 0 stay as they are, so only lengths the layout set are
    // multiplied.
    widget.set_size_request(width > 0 ? scaledPixels(width, scale) : width,
                            height > 0 ? scaledPixels(height, scale) : height);

    auto* container = dynamic_cast<Gtk::Container*>(&widget);
    if (container == nullptr) {
        return;
    }
    auto* fixed = dynamic_cast<Gtk::Fixed*>(&widget);
    // Notebook pages are children too; the tab captions are not, and keep their natural size.
    for (Gtk::Widget* child : container->get_children()) {
        if (fixed != nullptr) {
            const int x = fixed->child_property_x(*child).get_value();
            const int y = fixed->child_property_y(*child).get_value();
            // Each position is rounded from its own value, so x 10 at scale 1.25 becomes 13 (12.5
            // rounded away from zero).
            fixed->move(*child, scaledPixels(x, scale), scaledPixels(y, scale));
        }
        scaleWidget(*child, scale);
    }
}

}  // namespace

void scaleLayout(Gtk::Widget& root, double scale) {
    // Nothing marks a tree as scaled, so a second call with a factor other than 1 multiplies
    // again.
    if (scale == 1.0) {
        return;
    }
    scaleWidget(root, scale);
}
