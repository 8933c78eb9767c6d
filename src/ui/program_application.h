#pragma once

#include <glibmm/extraclassinit.h>
#include <gtkmm/application.h>

// The program's application: GTK's own, of a type of the program's own, so that what the program
// changes in how an application shuts down stays with its own applications and never reaches
// another Gtk::Application in the process. Its shutdown keeps the desktop's recent-files list as
// it found it (see recent_files_guard.h).
class TProgramApplication : public Glib::ExtraClassInit, public Gtk::Application {
public:
    // Reads GTK's options from `argc`/`argv` as Gtk::Application::create does.
    static Glib::RefPtr<TProgramApplication> create(int& argc, char**& argv, const Glib::ustring& id,
                                                    Gio::ApplicationFlags flags);
    static Glib::RefPtr<TProgramApplication> create(const Glib::ustring& id, Gio::ApplicationFlags flags);

protected:
    TProgramApplication(int& argc, char**& argv, const Glib::ustring& id, Gio::ApplicationFlags flags);
    TProgramApplication(const Glib::ustring& id, Gio::ApplicationFlags flags);
};
