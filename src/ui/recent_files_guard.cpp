#include "ui/recent_files_guard.h"

#include <gtk/gtk.h>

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

// GtkApplication's shutdown as it would be without its last step, the forced write of the list.
void shutdownWithoutWritingList(GApplication* application) {
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    auto* plainApplication = static_cast<GApplicationClass*>(g_type_class_peek(G_TYPE_APPLICATION));
    plainApplication->shutdown(application);
}

}  // namespace

void keepShutdownFromWritingRecentList(GApplication* application) {
    // The signal's class handler is looked up in the instance's class at emission.
    G_APPLICATION_GET_CLASS(application)->shutdown = shutdownWithoutWritingList;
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
