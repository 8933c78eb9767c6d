#include "ui/program_application.h"

#include "ui/recent_files_guard.h"

namespace {

// GTK's shutdown, as the program's type inherits it.
void (*gtkShutdown)(GApplication*) = nullptr;

void programShutdown(GApplication* application) { shutDownKeepingRecentList(application, gtkShutdown); }

// Runs once, for the program's own type only: GTK's class and every other type derived from it
// keep their handler.
void initProgramClass(void* typeClass, void*) {
    auto* applicationClass = static_cast<GApplicationClass*>(typeClass);
    gtkShutdown = applicationClass->shutdown;
    applicationClass->shutdown = programShutdown;
}

// gtkmm registers the type under this name, derived from its own application type.
constexpr const char* typeName = "VelmorProgramApplication";

}  // namespace

TProgramApplication::TProgramApplication(int& argc, char**& argv, const Glib::ustring& id,
                                         Gio::ApplicationFlags flags)
    : Glib::ObjectBase(typeName), Glib::ExtraClassInit(initProgramClass), Gtk::Application(argc, argv, id, flags) {}

TProgramApplication::TProgramApplication(const Glib::ustring& id, Gio::ApplicationFlags flags)
    : Glib::ObjectBase(typeName), Glib::ExtraClassInit(initProgramClass), Gtk::Application(id, flags) {}

// gtkmm objects belong to their reference count from the start, which the RefPtr takes over.
Glib::RefPtr<TProgramApplication> TProgramApplication::create(int& argc, char**& argv, const Glib::ustring& id,
                                                              Gio::ApplicationFlags flags) {
    return Glib::RefPtr<TProgramApplication>(new TProgramApplication(argc, argv, id, flags));
}

Glib::RefPtr<TProgramApplication> TProgramApplication::create(const Glib::ustring& id, Gio::ApplicationFlags flags) {
    return Glib::RefPtr<TProgramApplication>(new TProgramApplication(id, flags));
}
