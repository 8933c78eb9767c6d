#pragma once

#include <atk/atk.h>

// The entries of a drop-down list as assistive technology sees them: a list object (role
// list) whose children are the entries of the box's model in order (role list item, named by
// their text, selected while the box shows them), made when first asked for. Its selection, and
// the box's, is the entry the box shows; choosing one through it is the user's choice.

// A new list for the box's accessible object `comboAccessible`, which keeps the reference.
AtkObject* newDropDownEntries(AtkObject* comboAccessible);

// The entries made so far belong to a model that is no longer shown: they become defunct.
void forgetDropDownEntries(AtkObject* entries);

// Tells clients that the entry at `index` (if one was made) became or stopped being selected.
void reportDropDownEntrySelected(AtkObject* entries, int index, bool selected);

// The selection methods, for the list and for the box whose one child it is.
void fillDropDownSelection(AtkSelectionIface* iface);
