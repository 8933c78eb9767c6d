#include "ui/recent_files_guard.h"

#include <gtk/gtk.h>

#include <initializer_list>

namespace {

using TListHandler = void (*)(GtkRecentManager*);

// GTK's handler of the manager's "changed" signal: after a change of its own copy it writes the
// copy to disk, and after another program wrote the file it reads the file again. Set once,
// when the wrapper is installed.
TListHandler gtkListHandler = nullptr;

bool holdsOwnEntry(GtkRecentManager* manager) {
    const gchar* self = g_get_application_name();
    if (self == nullptr) {
        return true;  // nothing tells the entries apart: never write
    }
    bool own = false;
    GList* items = gtk_recent_manager_get_items(manager);
    for (GList* item = items; item != nullptr; item = item->next) {
        auto* info = static_cast<GtkRecentInfo*>(item->data);
        own = own || gtk_recent_info_has_application(info, self);
        gtk_recent_info_unref(info);
    }
    g_list_free(items);
    return own;
}

// The file chooser's additions are this program's only changes of the copy: as long as it holds
// none, the copy is the file as last read and GTK's handler only reads the file again.
void handleListChange(GtkRecentManager* manager) {
    if (!holdsOwnEntry(manager)) {
        gtkListHandler(manager);
    }
}

}  // namespace

void shutDownKeepingRecentList(GApplication* application, void (*gtkShutdown)(GApplication*)) {
    if (gtkListHandler == nullptr) {
        gtkShutdown(application);
        return;
    }
    GSList* displays = gdk_display_manager_list_displays(gdk_display_manager_get());
    for (GSList* item = displays; item != nullptr; item = item->next) {
        auto* display = static_cast<GdkDisplay*>(item->data);
        for (const GdkAtom selection : {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY}) {
            gtk_clipboard_store(gtk_clipboard_get_for_display(display, selection));
        }
    }
    g_slist_free(displays);
    auto* plainApplication = static_cast<GApplicationClass*>(g_type_class_peek(G_TYPE_APPLICATION));
    plainApplication->shutdown(application);
}

void keepOwnFilesOutOfRecentList() {
    // The signal's default handler is looked up in the class structure at every emission, so
    // replacing it there reaches the manager the file chooser uses.
    static const bool installed = [] {
        auto* managerClass = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
        gtkListHandler = managerClass->changed;
        managerClass->changed = handleListChange;
        return true;
    }();
    static_cast<void>(installed);
}
