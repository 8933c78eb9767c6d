#include <gtkmm/application.h>

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console_commands.h"
#include "provider/fetch/resolver.h"
#include "ui/Unit1.h"
#include "ui/activated_window.h"
#include "ui/error_box.h"
#include "ui/ui_resources.h"

namespace {

// The desktop file and the window's application id name the program alike.
constexpr const char* applicationId = "org.velmor2ovpn.VelmorVpnToOpenVpn";

}  // namespace

int main(int argc, char** argv) {
    // D-Bus activation, as a click on the program's notification asks for it.
    if (argc == 2 && std::string_view(argv[1]) == "--gapplication-service") {
        return runActivatedWindow(applicationId);
    }
    // Any other argument selects the command line, which needs no display.
    if (argc > 1) {
        return runCommandLine(std::vector<std::string>(argv, argv + argc), {TProviderSettings{}, std::cout, std::cerr});
    }
    // Without arguments the window starts; several copies may run side by side.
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
