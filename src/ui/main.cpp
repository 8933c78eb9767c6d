#include <gtkmm/application.h>

#include <exception>

#include "provider/fetch/resolver.h"
#include "ui/Unit1.h"
#include "ui/error_box.h"
#include "ui/ui_resources.h"

namespace {

// The desktop file and the window's application id name the program alike.
constexpr const char* applicationId = "org.velmor2ovpn.VelmorVpnToOpenVpn";

}  // namespace

int main() {
    // The program takes no options of its own; several copies may run side by side.
    const auto application = Gtk::Application::create(applicationId, Gio::APPLICATION_NON_UNIQUE);
    try {
        TResolver::programResolver();
        Gtk::Window::set_default_icon(keyIcon());
        const std::unique_ptr<TfrmMain> frmMain = TfrmMain::create(TProviderSettings{});
        return application->run(*frmMain);
    } catch (const std::exception& error) {
        runErrorBox(nullptr, applicationName(), errorBoxText(error.what()));
        return 1;
    }
}
