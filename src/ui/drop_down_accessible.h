#pragma once

#include <glib-object.h>

// The kind of combo box the four lists of the profile tab are: a text combo box whose
// accessible object tells assistive technology the truth whether the list is open or not.
//
// GTK's own accessible object of a combo box that drops down as a scrolled list hands out the
// list's table, whose first child is a column header, so its selection is one entry off and its
// entries sit among table cells. Here the box has one child, a list whose children are the
// entries in order, each named by its text; the selection is the entry the box shows.
//
// The layout names the kind "VelmorDropDownComboBox"; it is registered on the first call.
GType dropDownComboBoxType();
