/*
 * Builds the assistive-technology side of a drop-down list: a list object under the box's
 * accessible object, one entry object per row of the box's model, and the selection methods that
 * the list and the box share. Objects link upward only by weak references (entry to list, list to
 * the box's accessible object). Each query walks up to the GtkComboBox and asks it for the model,
 * the row count, the active row and whether the list is open. Only the entry objects are kept.
 * refEntry makes entries when they are asked for and stores them by index, and forgetEntries makes
 * them defunct and empties the store.
 */
#include "ui/drop_down_entries.h"

#include <gtk/gtk.h>

// The accessible objects are GObject classes written the GLib way; only this file knows them.

namespace {

// Null for a null object or one no longer bound to a widget; the queries below then report
// nothing, or defunct.
GtkComboBox* comboOf(AtkObject* comboAccessible) {
    GtkWidget* widget =
        comboAccessible != nullptr ? gtk_accessible_get_widget(GTK_ACCESSIBLE(comboAccessible)) : nullptr;
    return widget != nullptr ? GTK_COMBO_BOX(widget) : nullptr;
}

// Counts the top-level rows; without a box or a model the count is 0.
int entryCount(GtkComboBox* combo) {
    GtkTreeModel* model = combo != nullptr ? gtk_combo_box_get_model(combo) : nullptr;
    return model != nullptr ? gtk_tree_model_iter_n_children(model, nullptr) : 0;
}

bool popupShown(GtkComboBox* combo) {
    gboolean shown = FALSE;
    // popup-shown is the GtkComboBox property that says whether the list is open.
    g_object_get(combo, "popup-shown", &shown, nullptr);
    return shown != FALSE;
}

// ---------------------------------------------------------------------------------------------
// One entry of the list.

struct VelmorDropDownEntry {
    AtkObject parent;
    GWeakRef list;  // the list it belongs to
    int index;      // -1 once the list holds other entries
    // The name last handed out, kept so the returned string outlives the call; it is freed on the
    // next call and in finalize.
    gchar* name;
};
struct VelmorDropDownEntryClass {
    AtkObjectClass parentClass;
};

G_DEFINE_TYPE(VelmorDropDownEntry, velmor_drop_down_entry, ATK_TYPE_OBJECT)

GtkComboBox* entryCombo(VelmorDropDownEntry* entry);

void velmor_drop_down_entry_init(VelmorDropDownEntry* entry) {
    // Index -1 until refEntry places the entry, so an unplaced entry reports defunct and has no
    // name.
    g_weak_ref_init(&entry->list, nullptr);
    entry->index = -1;
    entry->name = nullptr;
}

void entryFinalize(GObject* object) {
    auto* entry = reinterpret_cast<VelmorDropDownEntry*>(object);
    g_weak_ref_clear(&entry->list);
    g_free(entry->name);
    G_OBJECT_CLASS(velmor_drop_down_entry_parent_class)->finalize(object);
}

const gchar* entryName(AtkObject* object) {
    auto* entry = reinterpret_cast<VelmorDropDownEntry*>(object);
    GtkComboBox* combo = entryCombo(entry);
    GtkTreeModel* model = combo != nullptr ? gtk_combo_box_get_model(combo) : nullptr;
    GtkTreeIter iter;
    // A forgotten entry (-1), a row past the end of the model, or an unbound box gives no name.
    if (model == nullptr || entry->index < 0 || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, entry->index)) {
        return nullptr;
    }
    // The previous name is freed only here, once a new one is about to replace it.
    g_free(entry->name);
    entry->name = nullptr;
    // The text column of the combo box; a negative value, meaning none is set, reads column 0.
    const int column = GTK_IS_COMBO_BOX(combo) ? gtk_combo_box_get_entry_text_column(combo) : 0;
    gtk_tree_model_get(model, &iter, column < 0 ? 0 : column, &entry->name, -1);
    return entry->name;
}

AtkObject* entryParent(AtkObject* object) {
    auto* entry = reinterpret_cast<VelmorDropDownEntry*>(object);
    // g_weak_ref_get returns a strong reference or null. It is dropped at once and the pointer is
    // returned borrowed, because get_parent does not hand over a reference.
    GObject* list = static_cast<GObject*>(g_weak_ref_get(&entry->list));
    if (list == nullptr) {
        return nullptr;
    }
    g_object_unref(list);  // the box's accessible object keeps the list
    return ATK_OBJECT(list);
}

gint entryIndexInParent(AtkObject* object) { return reinterpret_cast<VelmorDropDownEntry*>(object)->index; }

AtkStateSet* entryStates(AtkObject* object) {
    auto* entry = reinterpret_cast<VelmorDropDownEntry*>(object);
    AtkStateSet* states = ATK_OBJECT_CLASS(velmor_drop_down_entry_parent_class)->ref_state_set(object);
    GtkComboBox* combo = entryCombo(entry);
    // An entry whose row is gone, such as index 5 after the model shrank to 3 rows, reports
    // defunct and nothing else.
    if (combo == nullptr || entry->index < 0 || entry->index >= entryCount(combo)) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    if (gtk_widget_is_sensitive(GTK_WIDGET(combo))) {
        atk_state_set_add_state(states, ATK_STATE_ENABLED);
        atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    }
    // Entries count as showing only while the list is open.
    if (popupShown(combo)) {
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
    if (gtk_combo_box_get_active(combo) == entry->index) {
        atk_state_set_add_state(states, ATK_STATE_SELECTED);
    }
    return states;
}

void velmor_drop_down_entry_class_init(VelmorDropDownEntryClass* entryClass) {
    G_OBJECT_CLASS(entryClass)->finalize = entryFinalize;
    AtkObjectClass* atkClass = ATK_OBJECT_CLASS(entryClass);
    atkClass->get_name = entryName;
    atkClass->get_parent = entryParent;
    atkClass->get_index_in_parent = entryIndexInParent;
    atkClass->ref_state_set = entryStates;
}
// ---------------------------------------------------------------------------------------------
// The list of entries, the box's one child.

struct VelmorDropDownEntries {
    AtkObject parent;
    GWeakRef combo;      // the box's accessible object
    GPtrArray* entries;  // made when first asked for, by index; null where not yet
};
struct VelmorDropDownEntriesClass {
    AtkObjectClass parentClass;
};

void entriesSelectionInterface(AtkSelectionIface* iface);

G_DEFINE_TYPE_WITH_CODE(VelmorDropDownEntries, velmor_drop_down_entries, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, entriesSelectionInterface))

AtkObject* entriesOwner(VelmorDropDownEntries* entries) {
    // Dropped at once, as in entryParent: the object is returned borrowed.
    GObject* owner = static_cast<GObject*>(g_weak_ref_get(&entries->combo));
    if (owner == nullptr) {
        return nullptr;
    }
    g_object_unref(owner);  // the widget keeps its accessible object
    return ATK_OBJECT(owner);
}

GtkComboBox* entriesCombo(VelmorDropDownEntries* entries) { return comboOf(entriesOwner(entries)); }

GtkComboBox* entryCombo(VelmorDropDownEntry* entry) {
    // The list is held strongly only while the walk up reaches the widget, then let go.
    auto* list = static_cast<VelmorDropDownEntries*>(g_weak_ref_get(&entry->list));
    if (list == nullptr) {
        return nullptr;
    }
    GtkComboBox* combo = entriesCombo(list);
    g_object_unref(list);
    return combo;
}

void velmor_drop_down_entries_init(VelmorDropDownEntries* entries) {
    g_weak_ref_init(&entries->combo, nullptr);
    // The array owns one reference per made entry; null slots are rows not asked for yet.
    entries->entries = g_ptr_array_new_with_free_func(g_object_unref);
}

// The entries made so far belong to a list that is no longer shown.
void forgetEntries(VelmorDropDownEntries* entries) {
    for (guint index = 0; index < entries->entries->len; ++index) {
        if (auto* entry = static_cast<VelmorDropDownEntry*>(g_ptr_array_index(entries->entries, index))) {
            entry->index = -1;
            // The index is reset first, so the entry's own queries already say defunct when
            // clients react to the notification.
            atk_object_notify_state_change(ATK_OBJECT(entry), ATK_STATE_DEFUNCT, TRUE);
        }
    }
    // Shrinking the array unrefs each made entry through the free function; a client still holding
    // one keeps a defunct object.
    g_ptr_array_set_size(entries->entries, 0);
}

void entriesFinalize(GObject* object) {
    auto* entries = reinterpret_cast<VelmorDropDownEntries*>(object);
    // Entries that clients still hold become defunct before the array goes.
    forgetEntries(entries);
    g_ptr_array_unref(entries->entries);
    g_weak_ref_clear(&entries->combo);
    G_OBJECT_CLASS(velmor_drop_down_entries_parent_class)->finalize(object);
}

gint entriesCount(AtkObject* object) {
    return entryCount(entriesCombo(reinterpret_cast<VelmorDropDownEntries*>(object)));
}

AtkObject* refEntry(AtkObject* object, gint index) {
    auto* entries = reinterpret_cast<VelmorDropDownEntries*>(object);
    // Bounds come from the live model, not from the array, which may be shorter than the model.
    if (index < 0 || index >= entryCount(entriesCombo(entries))) {
        return nullptr;
    }
    if (static_cast<guint>(index) >= entries->entries->len) {
        // Grows with null slots: asking first for row 40 gives 41 slots, with only slot 40 filled.
        g_ptr_array_set_size(entries->entries, index + 1);
    }
    auto* entry = static_cast<VelmorDropDownEntry*>(g_ptr_array_index(entries->entries, index));
    if (entry == nullptr) {
        entry = static_cast<VelmorDropDownEntry*>(g_object_new(velmor_drop_down_entry_get_type(), nullptr));
        g_weak_ref_set(&entry->list, entries);
        entry->index = index;
        atk_object_set_role(ATK_OBJECT(entry), ATK_ROLE_LIST_ITEM);
        g_ptr_array_index(entries->entries, index) = entry;
    }
    // The array keeps its own reference; the caller gets a new one, as ref_child requires.
    return ATK_OBJECT(g_object_ref(entry));
}

AtkObject* entriesParent(AtkObject* object) { return entriesOwner(reinterpret_cast<VelmorDropDownEntries*>(object)); }

// The list is the box's one child.
gint entriesIndexInParent(AtkObject* /*object*/) { return 0; }

AtkStateSet* entriesStates(AtkObject* object) {
    AtkStateSet* states = ATK_OBJECT_CLASS(velmor_drop_down_entries_parent_class)->ref_state_set(object);
    GtkComboBox* combo = entriesCombo(reinterpret_cast<VelmorDropDownEntries*>(object));
    if (combo == nullptr) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    // A client asks for entries as it needs them; thousands are never walked at once.
    atk_state_set_add_state(states, ATK_STATE_MANAGES_DESCENDANTS);
    if (gtk_widget_is_sensitive(GTK_WIDGET(combo))) {
        atk_state_set_add_state(states, ATK_STATE_ENABLED);
        atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    }
    // The list is visible and showing only while it is open.
    if (popupShown(combo)) {
        atk_state_set_add_state(states, ATK_STATE_VISIBLE);
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
    return states;
}

void velmor_drop_down_entries_class_init(VelmorDropDownEntriesClass* entriesClass) {
    G_OBJECT_CLASS(entriesClass)->finalize = entriesFinalize;
    AtkObjectClass* atkClass = ATK_OBJECT_CLASS(entriesClass);
    atkClass->get_n_children = entriesCount;
    atkClass->ref_child = refEntry;
    atkClass->get_parent = entriesParent;
    atkClass->get_index_in_parent = entriesIndexInParent;
    atkClass->ref_state_set = entriesStates;
}
// ---------------------------------------------------------------------------------------------
// The selection, the same on the box and on its list: the entry the box shows.

struct TSelectionTarget {
    GtkComboBox* combo = nullptr;
    AtkObject* entries = nullptr;
};

// The selection is asked of the list or of the box, whose one child the list is.
TSelectionTarget selectionTarget(AtkSelection* selection) {
    AtkObject* object = ATK_OBJECT(selection);
    if (G_TYPE_CHECK_INSTANCE_TYPE(object, velmor_drop_down_entries_get_type())) {
        auto* entries = reinterpret_cast<VelmorDropDownEntries*>(object);
        return {entriesCombo(entries), object};
    }
    // On the box, child 0 should be the list; the type check leaves entries null for any other
    // child, so that only the calls needing the box work.
    AtkObject* child = atk_object_ref_accessible_child(object, 0);
    if (child == nullptr) {
        return {comboOf(object), nullptr};
    }
    g_object_unref(child);  // the box keeps its list
    return {comboOf(object), G_TYPE_CHECK_INSTANCE_TYPE(child, velmor_drop_down_entries_get_type()) ? child : nullptr};
}

gboolean selectEntry(AtkSelection* selection, gint index) {
    const TSelectionTarget target = selectionTarget(selection);
    // Adding a selection replaces it, because the box shows one entry, and indexes outside the
    // model are refused.
    if (target.combo == nullptr || index < 0 || index >= entryCount(target.combo)) {
        return FALSE;
    }
    gtk_combo_box_set_active(target.combo, index);
    return TRUE;
}

gboolean clearSelection(AtkSelection* selection) {
    const TSelectionTarget target = selectionTarget(selection);
    if (target.combo == nullptr) {
        return FALSE;
    }
    // -1 leaves the box showing no entry.
    gtk_combo_box_set_active(target.combo, -1);
    return TRUE;
}

AtkObject* refSelection(AtkSelection* selection, gint which) {
    const TSelectionTarget target = selectionTarget(selection);
    // There is at most one selection, number 0.
    if (target.combo == nullptr || target.entries == nullptr || which != 0) {
        return nullptr;
    }
    const int active = gtk_combo_box_get_active(target.combo);
    // refEntry makes the entry if needed, so the selected entry can be reached even if no client
    // asked for it before.
    return active >= 0 ? refEntry(target.entries, active) : nullptr;
}

gint selectionCount(AtkSelection* selection) {
    const TSelectionTarget target = selectionTarget(selection);
    // The count is always 0 or 1.
    return target.combo != nullptr && gtk_combo_box_get_active(target.combo) >= 0 ? 1 : 0;
}

gboolean isEntrySelected(AtkSelection* selection, gint index) {
    const TSelectionTarget target = selectionTarget(selection);
    // An index past the end never equals the active row, so it needs no separate check.
    return target.combo != nullptr && index >= 0 && gtk_combo_box_get_active(target.combo) == index;
}

// Removing selection 0 clears it; no other selection exists.
gboolean removeSelection(AtkSelection* selection, gint which) { return which == 0 ? clearSelection(selection) : FALSE; }

}  // namespace

void fillDropDownSelection(AtkSelectionIface* iface) {
    iface->add_selection = selectEntry;
    iface->clear_selection = clearSelection;
    iface->ref_selection = refSelection;
    iface->get_selection_count = selectionCount;
    iface->is_child_selected = isEntrySelected;
    iface->remove_selection = removeSelection;
}

namespace {

void entriesSelectionInterface(AtkSelectionIface* iface) { fillDropDownSelection(iface); }

}  // namespace

// The weak link back avoids a cycle with the box's accessible object, which holds the list
// strongly.
AtkObject* newDropDownEntries(AtkObject* comboAccessible) {
    auto* entries = static_cast<VelmorDropDownEntries*>(g_object_new(velmor_drop_down_entries_get_type(), nullptr));
    g_weak_ref_set(&entries->combo, comboAccessible);
    atk_object_set_role(ATK_OBJECT(entries), ATK_ROLE_LIST);
    return ATK_OBJECT(entries);
}

void forgetDropDownEntries(AtkObject* entries) { forgetEntries(reinterpret_cast<VelmorDropDownEntries*>(entries)); }

void reportDropDownEntrySelected(AtkObject* list, int index, bool selected) {
    auto* entries = reinterpret_cast<VelmorDropDownEntries*>(list);
    // Entries not yet made have no clients to tell, so nothing is sent for them or for index -1.
    if (index >= 0 && static_cast<guint>(index) < entries->entries->len) {
        if (gpointer entry = g_ptr_array_index(entries->entries, index)) {
            atk_object_notify_state_change(ATK_OBJECT(entry), ATK_STATE_SELECTED, selected);
        }
    }
}
