/*
 * Checks, before any main window is built, that the layout's description declares every control
 * the window uses, under the expected name and as that control's kind or a kind derived from it.
 * Only the declarations are read, through declaredObject, so controls whose objects are not made
 * yet still pass. The table is walked in order, and the first entry that is missing or of another
 * kind raises TAppError naming it.
 */
#include "ui/main_window_layout.h"

#include <gtk/gtk.h>
#include <gtkmm/builder.h>

#include <optional>
#include <string>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/translation.h"
#include "ui/layout_description.h"

namespace {

// One control the window needs: its name in the description and the function that returns the
// GType it must be or derive from. A GType is known only at run time, so the constant table holds
// the getter and not the type.
struct TRequiredControl {
    const char* name;
    GType (*type)();
};

// Kinds are matched with g_type_is_a, so a broad entry such as gtk_widget_get_type or
// gtk_container_get_type accepts any widget or container subclass the layout chooses, for example
// a scrolled window for pdMemoScroller.
constexpr TRequiredControl requiredControls[] = {
    {"frmMain", gtk_window_get_type},
    {"frmMainClient", gtk_fixed_get_type},
    {"btnGetProviderData", gtk_button_get_type},
    {"btnGetCACertData", gtk_button_get_type},
    {"btnGetCapData", gtk_button_get_type},
    {"btnGetCertData", gtk_button_get_type},
    {"btnGenerate", gtk_button_get_type},
    {"btnDownload", gtk_button_get_type},
    {"pageMain", gtk_notebook_get_type},
    {"TabSheet1", gtk_container_get_type},
    {"TabSheet2", gtk_container_get_type},
    {"TabSheet3", gtk_container_get_type},
    {"TabSheet4", gtk_container_get_type},
    {"TabSheet5", gtk_container_get_type},
    {"TabSheet6", gtk_container_get_type},
    {"TabSheet7", gtk_container_get_type},
    {"pdURL", gtk_entry_get_type},
    {"caURL", gtk_entry_get_type},
    {"capURL", gtk_entry_get_type},
    {"certURL", gtk_entry_get_type},
    {"pdMemo", gtk_text_view_get_type},
    {"caMemo", gtk_text_view_get_type},
    {"capMemo", gtk_text_view_get_type},
    {"certMemo", gtk_text_view_get_type},
    {"pdMemoScroller", gtk_widget_get_type},
    {"caMemoScroller", gtk_widget_get_type},
    {"capMemoScroller", gtk_widget_get_type},
    {"certMemoScroller", gtk_widget_get_type},
    {"pnlProfile", gtk_widget_get_type},
    {"cmbGateway", gtk_combo_box_text_get_type},
    {"cmbPort", gtk_combo_box_text_get_type},
    {"cmbProto", gtk_combo_box_text_get_type},
    {"cmbOS", gtk_combo_box_text_get_type},
    {"profileMemo", gtk_text_view_get_type},
    {"profileMemoScroller", gtk_widget_get_type},
    {"Panel1", gtk_widget_get_type},
    {"btnLoadProfile", gtk_button_get_type},
    {"btnRenewCert", gtk_button_get_type},
    {"btnSaveProfile", gtk_button_get_type},
    {"renewMemo", gtk_text_view_get_type},
    {"renewMemoScroller", gtk_widget_get_type},
    {"Memo1", gtk_text_view_get_type},
    {"Label6", gtk_label_get_type},
    {"Label10", gtk_label_get_type},
    {"Label11", gtk_label_get_type},
    {"Label12", gtk_label_get_type},
    {"Label13", gtk_label_get_type},
    {"Label14", gtk_label_get_type},
    {"Image1Box", gtk_event_box_get_type},
    {"Image1", gtk_image_get_type},
    {"TabSheet1Content", gtk_container_get_type},
    {"TabSheet2Content", gtk_container_get_type},
    {"TabSheet3Content", gtk_container_get_type},
    {"TabSheet4Content", gtk_container_get_type},
    {"TabSheet5Content", gtk_container_get_type},
    {"TabSheet7Content", gtk_container_get_type},
};

}  // namespace

void requireMainWindowControls(const Glib::RefPtr<Gtk::Builder>& layout) {
    // The description is checked, not the objects: the contents of most tabs are made later.
    for (const auto& [name, type] : requiredControls) {
        // declaredObject raises TAppError itself when the builder carries no description, that is,
        // when the builder was not made by layoutDescription.
        const std::optional<TDeclaredObject> declared = declaredObject(layout, name);
        // Calling type() here registers the GTK type if it is not registered yet. A GtkButton
        // declared as btnGenerate passes; a GtkLabel declared under that name fails just as a
        // missing name does.
        if (!declared || !g_type_is_a(declared->type, type())) {
            throw TAppError(formatText(tr("The window layout lacks the control \"{1}\""), name));
        }
    }
}
