/*
 * Runs the program as a GApplication service in which activation and both actions go through one
 * lambda that makes the main window on first use and presents it on every call. The window lives
 * in a local pointer that the lambdas capture by reference, so it lasts until run returns. A
 * failure while making it shows in an error box without a parent and leaves the pointer empty, so
 * the next request tries again.
 */
#include "ui/activated_window.h"

#include <exception>
#include <memory>

#include "provider/fetch/resolver.h"
#include "ui/Unit1.h"
#include "ui/error_box.h"
#include "ui/program_application.h"
#include "ui/ui_resources.h"

int runActivatedWindow(const char* applicationId) {
    const auto application = TProgramApplication::create(applicationId, Gio::APPLICATION_IS_SERVICE);
    std::unique_ptr<TfrmMain> frmMain;
    const auto open = [&] {
        try {
            if (!frmMain) {
                // The program's resolver and the default icon are set up only together with the
                // first window.
                TResolver::programResolver();
                Gtk::Window::set_default_icon(keyIcon());
                frmMain = TfrmMain::create(TProviderSettings{});
                application->add_window(*frmMain);
            }
            frmMain->present();
        } catch (const std::exception& error) {
            runErrorBox(nullptr, applicationName(), errorBoxText(error.what()));
        }
    };
    application->signal_activate().connect(open);
    application->add_action("open-window", open);
    // The notice of a failed renewal names its profile: the window opens with it on the Renew tab.
    application->add_action_with_parameter("open-profile", Glib::VARIANT_TYPE_STRING,
                                           [&](const Glib::VariantBase& parameter) {
                                               open();
                                               // When open failed, it left no window and has
                                               // already shown the error, so the profile is not
                                               // loaded.
                                               if (frmMain) {
                                                   frmMain->openProfileForRenewal(
                                                       Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(
                                                           parameter)
                                                           .get()
                                                           .raw());
                                               }
                                           });
    return application->run();
}
