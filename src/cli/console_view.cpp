/*
 * Keeps the lists and editors that the provider steps fill, with no window: each list and editor
 * sits in an array slot picked by its enumerator, calls that only change what a window shows do
 * nothing, and the file choosers return the preset openFile and saveFile.
 */
#include "cli/console_view.h"

namespace {

// The enumerator's underlying value is the slot in lists_ or editors_.
template <typename Enum>
std::size_t indexOf(Enum value) {
    return static_cast<std::size_t>(value);
}

}  // namespace

const std::vector<std::string>& TConsoleView::listEntries(TChoiceList list) const {
    return lists_[indexOf(list)].entries;
}

int TConsoleView::selectedIndex(TChoiceList list) const { return lists_[indexOf(list)].selected; }

void TConsoleView::showDocument(TViewer, const std::string&) {}

void TConsoleView::setAddress(TAddressLine, const std::string&) {}

void TConsoleView::clearList(TChoiceList list) { lists_[indexOf(list)] = TList{}; }

void TConsoleView::appendListItem(TChoiceList list, const std::string& item) {
    lists_[indexOf(list)].entries.push_back(item);
}

void TConsoleView::selectListItem(TChoiceList list, int index) {
    TList& shown = lists_[indexOf(list)];
    // An index outside the entries clears the selection: with 3 entries, index 3 gives -1.
    shown.selected = index >= 0 && static_cast<std::size_t>(index) < shown.entries.size() ? index : -1;
}

std::string TConsoleView::listText(TChoiceList list) const {
    const TList& shown = lists_[indexOf(list)];
    // No selection reads as an empty string.
    return shown.selected < 0 ? std::string{} : shown.entries[static_cast<std::size_t>(shown.selected)];
}

void TConsoleView::setEnabled(TControl, bool) {}

void TConsoleView::bringToFront(TTab) {}

std::string TConsoleView::editorText(TEditor editor) const { return editors_[indexOf(editor)].text; }

void TConsoleView::setEditorText(TEditor editor, const std::string& text) { editors_[indexOf(editor)].text = text; }

TFileForm TConsoleView::editorFileForm(TEditor editor) const { return editors_[indexOf(editor)].form; }

void TConsoleView::setEditorFileForm(TEditor editor, TFileForm form) { editors_[indexOf(editor)].form = form; }

// The suggested name is ignored, so generate's "<gateway>.ovpn" never replaces request.output.
std::optional<std::string> TConsoleView::chooseSaveFile(const std::string&) { return saveFile; }

std::optional<std::string> TConsoleView::chooseOpenFile() { return openFile; }
