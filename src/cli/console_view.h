#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/main_view.h"

// The window as the command line plays it: lists, selections and editors are kept so the
// operations read back what they wrote; documents, addresses, enabling and tabs have nowhere to
// be shown and are dropped. The file dialogs answer with the paths the command line was given.
class TConsoleView : public TMainView {
public:
    // What the save and open dialogs answer; nothing is a cancel.
    std::optional<std::string> saveFile;
    std::optional<std::string> openFile;

    const std::vector<std::string>& listEntries(TChoiceList list) const;
    // -1 when nothing is selected.
    int selectedIndex(TChoiceList list) const;

    // The members of TMainView.
    VELMOR_MAIN_VIEW_OVERRIDES

private:
    struct TList {
        std::vector<std::string> entries;
        int selected = -1;
    };
    struct TEditorState {
        std::string text;
        TFileForm form;
    };
    std::array<TList, 4> lists_;           // by TChoiceList
    std::array<TEditorState, 2> editors_;  // by TEditor
};
