#include "ui/recent_files_guard.h"

#include <gtk/gtk.h>

namespace {

using TListWriter = void (*)(GtkRecentManager*);

// GTK's handler of the manager's "changed" signal: it writes the list to disk after a change.
// Set once, when the wrapper is installed.
TListWriter gtkListWriter = nullptr;

void writeListWithoutOwnEntries(GtkRecentManager* manager) {
    if (const gchar* self = g_get_application_name()) {
        GList* items = gtk_recent_manager_get_items(manager);
        for (GList* item = items; item != nullptr; item = item->next) {
            auto* info = static_cast<GtkRecentInfo*>(item->data);
            if (gtk_recent_info_has_application(info, self)) {
                gtk_recent_manager_remove_item(manager, gtk_recent_info_get_uri(info), nullptr);
            }
            gtk_recent_info_unref(info);
        }
        g_list_free(items);
    }
    gtkListWriter(manager);
}

}  // namespace

void keepOwnFilesOutOfRecentList() {
    // The signal's default handler is looked up in the class structure at every emission, so
    // replacing it there reaches the manager the file chooser uses.
    static const bool installed = [] {
        auto* managerClass = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
        gtkListWriter = managerClass->changed;
        managerClass->changed = writeListWithoutOwnEntries;
        return true;
    }();
    static_cast<void>(installed);
}
