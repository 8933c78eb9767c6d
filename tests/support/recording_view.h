#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/main_view.h"

// A window for tests: it holds the state a real window would show and records every
// effect in order, so a test can check both the end state and the order of effects.
class TRecordingView : public TMainView {
public:
    std::map<TViewer, std::string> documents;
    std::map<TAddressLine, std::string> addresses;
    std::map<TChoiceList, std::vector<std::string>> lists;
    std::map<TChoiceList, int> selected;  // -1 or missing: nothing selected
    std::map<TControl, bool> enabled;     // missing: the start state the caller set up
    std::optional<TTab> frontTab;
    std::map<TEditor, std::string> editors;
    std::map<TEditor, TFileForm> fileForms;
    std::vector<std::string> effects;  // one readable line per effect, in order

    // Answers for the file dialogs, taken front first; an empty optional is a cancel.
    std::deque<std::optional<std::string>> saveAnswers;
    std::deque<std::optional<std::string>> openAnswers;
    std::vector<std::string> proposedSaveNames;

    // The window's start state: only "Get provider data" and "Load profile" enabled.
    TRecordingView();

    bool isEnabled(TControl control) const;

    // The members of TMainView.
    VELMOR_MAIN_VIEW_OVERRIDES
};

std::string controlName(TControl control);
std::string tabName(TTab tab);
