// A second yardstick for the start-up benchmark: the minimal gtkmm window with one line of
// text, which pays for the font set-up that an empty window skips.
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

int main() {
    const auto application = Gtk::Application::create("org.velmor2ovpn.MinimalTextWindow", Gio::APPLICATION_NON_UNIQUE);
    Gtk::Window window;
    window.set_title("Minimal gtkmm window with text");
    Gtk::Label text{"One line of text"};
    window.add(text);
    text.show();
    return application->run(window);
}
