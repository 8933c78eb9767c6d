#include "ui/window_program.h"

#include <gtk/gtk.h>

#include <exception>
#include <memory>

#include "provider/fetch/resolver.h"
#include "ui/Unit1.h"
#include "ui/error_box.h"
#include "ui/program_application.h"
#include "ui/ui_resources.h"

void takeToolkitOptions(int& argc, char**& argv) {
    gtk_parse_args(&argc, &argv);
    // A GTK built for debugging takes its debug options above. Others, as Debian's, do not know
    // them and leave them for the program, which takes them here and lets them go: there are no
    // debug flags to set.
    gchar* debugFlags[4] = {};
    const GOptionEntry debugOptions[] = {
        {"gtk-debug", 0, 0, G_OPTION_ARG_STRING, &debugFlags[0], nullptr, nullptr},
        {"gtk-no-debug", 0, 0, G_OPTION_ARG_STRING, &debugFlags[1], nullptr, nullptr},
        {"gdk-debug", 0, 0, G_OPTION_ARG_STRING, &debugFlags[2], nullptr, nullptr},
        {"gdk-no-debug", 0, 0, G_OPTION_ARG_STRING, &debugFlags[3], nullptr, nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    const std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(g_option_context_new(nullptr),
                                                                                    &g_option_context_free);
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_set_ignore_unknown_options(context.get(), TRUE);
    g_option_context_add_main_entries(context.get(), debugOptions, nullptr);
    // A debug option without its value stays, and the command line then names it.
    g_option_context_parse(context.get(), &argc, &argv, nullptr);
    for (gchar* flags : debugFlags) {
        g_free(flags);
    }
}

int runWindowProgram(int& argc, char**& argv) {
    // Several copies may run side by side. GTK reads its options here as in every GTK program
    // (again: a second reading keeps what the first one found).
    const auto application = TProgramApplication::create(argc, argv, applicationId, Gio::APPLICATION_NON_UNIQUE);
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
