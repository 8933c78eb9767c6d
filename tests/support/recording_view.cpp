#include "support/recording_view.h"

#include <array>
#include <stdexcept>

namespace {

// Looks up the name by the enum's numeric value. at() throws std::out_of_range for a value past
// the table instead of reading outside it.
template <typename Enum, std::size_t N>
std::string nameOf(Enum value, const std::array<const char*, N>& names) {
    return names.at(static_cast<std::size_t>(value));
}

// Entry i is the name of the TControl whose value is i.
const std::array<const char*, 13> controlNames{
    "btnGetProviderData", "btnGetCACertData", "btnGetCapData", "btnGetCertData", "btnGenerate",
    "btnDownload",        "cmbGateway",       "cmbPort",       "cmbProto",       "cmbOS",
    "btnLoadProfile",     "btnRenewCert",     "btnSaveProfile"};
const std::array<const char*, 7> tabNames{"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4",
                                          "TabSheet5", "TabSheet6", "TabSheet7"};
const std::array<const char*, 4> viewerNames{"pdMemo", "caMemo", "capMemo", "certMemo"};
const std::array<const char*, 4> addressNames{"pdURL", "caURL", "capURL", "certURL"};
// Repeats the list names from controlNames, but is indexed by TChoiceList.
const std::array<const char*, 4> listNames{"cmbGateway", "cmbPort", "cmbProto", "cmbOS"};
const std::array<const char*, 2> editorNames{"profileMemo", "renewMemo"};

}  // namespace

std::string controlName(TControl control) { return nameOf(control, controlNames); }
std::string tabName(TTab tab) { return nameOf(tab, tabNames); }

TRecordingView::TRecordingView() {
    // All 13 controls get an explicit false, so enabled has every key from the start.
    for (std::size_t i = 0; i < controlNames.size(); ++i) {
        enabled[static_cast<TControl>(i)] = false;
    }
    // Direct writes instead of setEnabled, so setting up the start state adds nothing to effects.
    enabled[TControl::btnGetProviderData] = true;
    enabled[TControl::btnLoadProfile] = true;
    frontTab = TTab::TabSheet6;
}

bool TRecordingView::isEnabled(TControl control) const {
    const auto found = enabled.find(control);
    // A control missing from the map counts as disabled.
    return found != enabled.end() && found->second;
}

void TRecordingView::showDocument(TViewer viewer, const std::string& text) {
    documents[viewer] = text;
    effects.push_back("show " + nameOf(viewer, viewerNames));
}

void TRecordingView::setAddress(TAddressLine line, const std::string& text) {
    addresses[line] = text;
    effects.push_back("address " + nameOf(line, addressNames) + " " + text);
}

void TRecordingView::clearList(TChoiceList list) {
    lists[list].clear();
    // Clearing a list also drops its selection.
    selected[list] = -1;
    effects.push_back("clear " + nameOf(list, listNames));
}

void TRecordingView::appendListItem(TChoiceList list, const std::string& item) {
    lists[list].push_back(item);
    effects.push_back("append " + nameOf(list, listNames) + " " + item);
}

void TRecordingView::selectListItem(TChoiceList list, int index) {
    const auto& items = lists[list];
    // An index outside the list stores -1, but the effect records the index as asked. Example:
    // selecting 5 in a three-item cmbPort list stores -1 and logs "select cmbPort 5".
    selected[list] = index >= 0 && static_cast<std::size_t>(index) < items.size() ? index : -1;
    effects.push_back("select " + nameOf(list, listNames) + " " + std::to_string(index));
}

std::string TRecordingView::listText(TChoiceList list) const {
    const auto items = lists.find(list);
    const auto index = selected.find(list);
    // Empty when the list was never filled, nothing was selected, or the selection is -1.
    if (items == lists.end() || index == selected.end() || index->second < 0) {
        return {};
    }
    return items->second.at(static_cast<std::size_t>(index->second));
}

void TRecordingView::setEnabled(TControl control, bool on) {
    enabled[control] = on;
    effects.push_back((on ? "enable " : "disable ") + controlName(control));
}

void TRecordingView::bringToFront(TTab tab) {
    frontTab = tab;
    effects.push_back("front " + tabName(tab));
}

std::string TRecordingView::editorText(TEditor editor) const {
    const auto found = editors.find(editor);
    return found == editors.end() ? std::string{} : found->second;
}

void TRecordingView::setEditorText(TEditor editor, const std::string& text) {
    // Setting the same text again records no effect. An editor that was never set reads as empty,
    // so giving it empty text logs nothing.
    if (editorText(editor) == text) {
        return;
    }
    editors[editor] = text;
    // The effect names the editor but not the text, which a test reads from editors.
    effects.push_back("editor " + nameOf(editor, editorNames));
}

TFileForm TRecordingView::editorFileForm(TEditor editor) const {
    const auto found = fileForms.find(editor);
    // An editor that was never given a form gets a default TFileForm.
    return found == fileForms.end() ? TFileForm{} : found->second;
}

// Setting a file form records no effect.
void TRecordingView::setEditorFileForm(TEditor editor, TFileForm form) { fileForms[editor] = form; }

std::optional<std::string> TRecordingView::chooseSaveFile(const std::string& proposedName) {
    // The proposed name is kept before the empty check, so it stays recorded even when the call
    // throws.
    proposedSaveNames.push_back(proposedName);
    if (saveAnswers.empty()) {
        // Running out of answers means the test setup is incomplete, which is different from a
        // cancel. A cancel is an empty optional placed in the queue.
        throw std::logic_error("the test gave no answer for the save dialog");
    }
    auto answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
}

std::optional<std::string> TRecordingView::chooseOpenFile() {
    if (openAnswers.empty()) {
        throw std::logic_error("the test gave no answer for the open dialog");
    }
    auto answer = openAnswers.front();
    openAnswers.pop_front();
    return answer;
}
