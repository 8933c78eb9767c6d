#include "ui/accessible_clicks.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

namespace {

gboolean clickButton(gpointer data) {
    auto* button = static_cast<GtkWidget*>(data);
    if (gtk_widget_is_sensitive(button) && gtk_widget_get_visible(button)) {
        gtk_button_clicked(GTK_BUTTON(button));
    }
    return G_SOURCE_REMOVE;
}

gboolean clickLater(AtkAction* action, gint index) {
    GtkWidget* button = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    if (button == nullptr || index != 0 || !gtk_widget_is_sensitive(button) || !gtk_widget_get_visible(button)) {
        return FALSE;
    }
    // The button is held until the click: the window may go meanwhile.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, clickButton, g_object_ref(button), g_object_unref);
    return TRUE;
}

}  // namespace

void takeAccessibleClicksFromTheMainLoop() {
    // The button's accessible class is made once and kept for the program's life.
    gpointer buttonClass = g_type_class_ref(GTK_TYPE_BUTTON_ACCESSIBLE);
    auto* action = static_cast<AtkActionIface*>(g_type_interface_peek(buttonClass, ATK_TYPE_ACTION));
    if (action != nullptr) {
        action->do_action = clickLater;
    }
}
