#pragma once

// What the window tests share: GTK started once per test program, the main loop run until
// something happened, real pointer and key events sent to a widget, and pictures of a window.

#include <gtkmm.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace gui {

// GTK and gtkmm, started once for the test program (as the program does, without options).
inline void startGtk() {
    // Events sent through the display arrive as core events, which GTK reads only in this mode.
    setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    // The file chooser stores its own view settings; a test keeps them in memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    static const Glib::RefPtr<Gtk::Application> application =
        Gtk::Application::create("org.velmor2ovpn.VelmorVpnToOpenVpn.Tests", Gio::APPLICATION_NON_UNIQUE);
}

// Handles every event that is waiting.
inline void drainEvents() {
    while (Gtk::Main::events_pending()) {
        Gtk::Main::iteration(false);
    }
}

// Runs the main loop until `done` holds or `limit` has passed; whether `done` held.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds{5000}) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        if (Gtk::Main::events_pending()) {
            Gtk::Main::iteration(false);
        } else {
            g_usleep(2000);
        }
    }
    return true;
}

// Shows the window and waits until it is on the screen with its layout done.
inline bool showAndWait(Gtk::Window& window) {
    window.show();
    const bool mapped = runUntil([&] { return window.get_mapped(); });
    drainEvents();
    return mapped;
}

// Where `widget` lies inside `ancestor`: left, top, width, height.
struct TBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const TBox&) const = default;
};

inline TBox boxIn(Gtk::Widget& widget, Gtk::Widget& ancestor) {
    TBox box;
    widget.translate_coordinates(ancestor, 0, 0, box.x, box.y);
    box.width = widget.get_allocated_width();
    box.height = widget.get_allocated_height();
    return box;
}

// A click of the first mouse button in the middle of `widget`, sent through the display as
// a real pointer would.
inline void clickWidget(Gtk::Widget& widget) {
    Gtk::Widget& top = *widget.get_toplevel();
    int x = 0;
    int y = 0;
    widget.translate_coordinates(top, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
    GdkWindow* surface = top.get_window()->gobj();
    gdk_test_simulate_button(surface, x, y, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
    gdk_test_simulate_button(surface, x, y, 1, GdkModifierType(0), GDK_BUTTON_RELEASE);
    gdk_display_sync(gdk_window_get_display(surface));
    drainEvents();
}

// A key pressed and released with the keyboard focus where the window has it; returns once
// the window has handled the release.
inline bool pressKey(Gtk::Window& window, guint key) {
    bool released = false;
    sigc::connection watch = window.signal_key_release_event().connect(
        [&](GdkEventKey* event) {
            released = released || event->keyval == key;
            return false;
        },
        false);
    GdkWindow* surface = window.get_window()->gobj();
    gdk_test_simulate_key(surface, -1, -1, key, GdkModifierType(0), GDK_KEY_PRESS);
    gdk_test_simulate_key(surface, -1, -1, key, GdkModifierType(0), GDK_KEY_RELEASE);
    const bool handled = runUntil([&] { return released; });
    watch.disconnect();
    drainEvents();
    return handled;
}

// Draws the window as it is now into a PNG file.
inline void savePicture(Gtk::Window& window, const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    window.check_resize();  // a tab just brought to the front may not be laid out yet
    const auto picture =
        Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(), window.get_allocated_height());
    const auto painter = Cairo::Context::create(picture);
    gtk_widget_draw(GTK_WIDGET(window.gobj()), painter->cobj());
    picture->write_to_png(file.string());
}

// The accessible name that assistive technology reads for `widget`.
inline std::string accessibleName(Gtk::Widget& widget) {
    const gchar* name = atk_object_get_name(gtk_widget_get_accessible(widget.gobj()));
    return name != nullptr ? name : "";
}

inline std::string accessibleDescription(Gtk::Widget& widget) {
    const gchar* description = atk_object_get_description(gtk_widget_get_accessible(widget.gobj()));
    return description != nullptr ? description : "";
}

}  // namespace gui
