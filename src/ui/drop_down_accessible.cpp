/*
 * Defines a text combo box type whose accessible object offers, in place of GTK's children, one
 * list object made by newDropDownEntries, and whose selection methods come from
 * fillDropDownSelection. The list is made in the instance init. initialize connects to the
 * widget's changed and model notifications, and widget_unset disconnects them. A move of the
 * active entry is sent as state changes of the entries already made, plus selection-changed on the
 * list. A new model makes the made entries defunct. finalize drops the list, which holds this
 * object only weakly.
 */
#include "ui/drop_down_accessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include "ui/drop_down_entries.h"

// The accessible object and the widget are GObject classes written the GLib way; only this
// file knows them.

namespace {

GtkComboBox* comboOf(AtkObject* comboAccessible) {
    GtkWidget* widget =
        comboAccessible != nullptr ? gtk_accessible_get_widget(GTK_ACCESSIBLE(comboAccessible)) : nullptr;
    return widget != nullptr ? GTK_COMBO_BOX(widget) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The box's accessible object: GTK's, with the list of its entries as its one child and its
// selection.

struct VelmorDropDownAccessible {
    GtkComboBoxAccessible parent;
    AtkObject* entries;
    // Starts at -1 and is set from the box in initialize, so the first change is compared with the
    // box's real state.
    int shownActive;  // the entry last reported selected
    // Handler ids on the widget, 0 while not connected; g_clear_signal_handler resets them to 0.
    gulong changed;
    gulong modelChanged;
};
struct VelmorDropDownAccessibleClass {
    GtkComboBoxAccessibleClass parentClass;
};

void comboSelectionInterface(AtkSelectionIface* iface) { fillDropDownSelection(iface); }

G_DEFINE_TYPE_WITH_CODE(VelmorDropDownAccessible, velmor_drop_down_accessible, GTK_TYPE_COMBO_BOX_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, comboSelectionInterface))

void velmor_drop_down_accessible_init(VelmorDropDownAccessible* accessible) {
    // The list points back through a weak reference only, so this strong reference, dropped in
    // finalize, forms no cycle.
    accessible->entries = newDropDownEntries(ATK_OBJECT(accessible));
    accessible->shownActive = -1;
    accessible->changed = 0;
    accessible->modelChanged = 0;
}

// Tells clients which entry stopped and which started being the selected one.
void reportActiveEntry(GtkComboBox* combo, gpointer data) {
    auto* accessible = static_cast<VelmorDropDownAccessible*>(data);
    const int active = gtk_combo_box_get_active(combo);
    // reportDropDownEntrySelected ignores -1 and entries not yet made, so going from nothing to
    // entry 2 sends only the selected state of entry 2, and only if a client has asked for it.
    if (active != accessible->shownActive) {
        reportDropDownEntrySelected(accessible->entries, accessible->shownActive, false);
        reportDropDownEntrySelected(accessible->entries, active, true);
        accessible->shownActive = active;
        g_signal_emit_by_name(accessible->entries, "selection-changed");
    }
}

void reportNewModel(GObject* /*combo*/, GParamSpec* /*property*/, gpointer data) {
    auto* accessible = static_cast<VelmorDropDownAccessible*>(data);
    // The made entries point into the old model by row index, so they become defunct and the list
    // starts empty; clients then ask for its children again.
    forgetDropDownEntries(accessible->entries);
    g_signal_emit_by_name(accessible->entries, "visible-data-changed");
}

void comboInitialize(AtkObject* object, gpointer widget) {
    // Chains up before reading the widget's state and connecting to it.
    ATK_OBJECT_CLASS(velmor_drop_down_accessible_parent_class)->initialize(object, widget);
    auto* accessible = reinterpret_cast<VelmorDropDownAccessible*>(object);
    accessible->shownActive = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
    accessible->changed = g_signal_connect(widget, "changed", G_CALLBACK(reportActiveEntry), accessible);
    accessible->modelChanged = g_signal_connect(widget, "notify::model", G_CALLBACK(reportNewModel), accessible);
}

void comboWidgetUnset(GtkAccessible* object) {
    auto* accessible = reinterpret_cast<VelmorDropDownAccessible*>(object);
    // With no widget left there is nothing to disconnect from, and the ids stay as they are.
    if (GtkWidget* widget = gtk_accessible_get_widget(object)) {
        g_clear_signal_handler(&accessible->changed, widget);
        g_clear_signal_handler(&accessible->modelChanged, widget);
    }
    forgetDropDownEntries(accessible->entries);
    // The parent unbinds the widget after this object has let go of it.
    GTK_ACCESSIBLE_CLASS(velmor_drop_down_accessible_parent_class)->widget_unset(object);
}

void comboFinalize(GObject* object) {
    auto* accessible = reinterpret_cast<VelmorDropDownAccessible*>(object);
    g_clear_object(&accessible->entries);
    G_OBJECT_CLASS(velmor_drop_down_accessible_parent_class)->finalize(object);
}

// The list is offered only while the object is bound to a widget; after widget_unset the box has
// no children.
gint comboChildCount(AtkObject* object) { return comboOf(object) != nullptr ? 1 : 0; }

AtkObject* refComboChild(AtkObject* object, gint index) {
    if (index != 0 || comboOf(object) == nullptr) {
        return nullptr;
    }
    // ATK's ref_child hands over a new reference, hence g_object_ref on the list this object
    // keeps.
    return ATK_OBJECT(g_object_ref(reinterpret_cast<VelmorDropDownAccessible*>(object)->entries));
}

void velmor_drop_down_accessible_class_init(VelmorDropDownAccessibleClass* accessibleClass) {
    G_OBJECT_CLASS(accessibleClass)->finalize = comboFinalize;
    GTK_ACCESSIBLE_CLASS(accessibleClass)->widget_unset = comboWidgetUnset;
    AtkObjectClass* atkClass = ATK_OBJECT_CLASS(accessibleClass);
    atkClass->initialize = comboInitialize;
    atkClass->get_n_children = comboChildCount;
    atkClass->ref_child = refComboChild;
}

// ---------------------------------------------------------------------------------------------
// The combo box itself: GTK's text combo box with the accessible object above.

struct VelmorDropDownComboBox {
    GtkComboBoxText parent;
};
struct VelmorDropDownComboBoxClass {
    GtkComboBoxTextClass parentClass;
};

G_DEFINE_TYPE(VelmorDropDownComboBox, velmor_drop_down_combo_box, GTK_TYPE_COMBO_BOX_TEXT)

void velmor_drop_down_combo_box_init(VelmorDropDownComboBox* /*combo*/) {}

void velmor_drop_down_combo_box_class_init(VelmorDropDownComboBoxClass* comboClass) {
    // Widgets of this type get the accessible type above, which is registered by this call if it
    // is not yet registered.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(comboClass), velmor_drop_down_accessible_get_type());
}

}  // namespace

GType dropDownComboBoxType() { return velmor_drop_down_combo_box_get_type(); }
