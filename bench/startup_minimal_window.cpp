// The yardstick for the start-up benchmark: the smallest gtkmm program that maps one empty
// window, started the same way as the program itself.
#include <gtkmm/application.h>
#include <gtkmm/window.h>

int main() {
    const auto application = Gtk::Application::create("org.velmor2ovpn.MinimalWindow", Gio::APPLICATION_NON_UNIQUE);
    Gtk::Window window;
    window.set_title("Minimal gtkmm window");
    return application->run(window);
}
