#include <gtkmm.h>

int main(int argc, char* argv[]) {
    auto app = Gtk::Application::create(argc, argv, "net.velmor.VpnToOpenVpn");
    Gtk::Window window;
    window.set_title("Velmor VPN to OpenVPN");
    window.set_default_size(694, 438);
    return app->run(window);
}
