#pragma once

#include <gtkmm/builder.h>
#include <gtkmm/window.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.h"
#include "core/main_view.h"
#include "desktop/after_save_steps.h"
#include "provider/provider_state.h"
#include "ui/error_box.h"
#include "ui/dpi_scaling.h"
#include "ui/file_dialogs.h"
#include "ui/layout_description.h"
#include "ui/main_window_layout.h"
#include "ui/plain_message.h"
#include "ui/ui_resources.h"
#include "ui/window_style.h"

namespace Gtk {
class Entry;
class Notebook;
class TextView;
}  // namespace Gtk

class TMemoText;
class TDropDownList;
class TInputBlocker;
class TCertificateValidityLabel;
class TProfileStatusQuery;
class TSaveResultMark;
class TBackgroundDesktopSteps;

// The main window. It owns the conversion state for the life of the program, binds every
// control to the operation it runs, and shows what the operations change through TMainView.
// Every handler runs inside one guard that shows any error in the error box. The operations
// that fetch run on a worker thread while the window keeps drawing (see runOnWorkerThread).
class TfrmMain : public Gtk::Window, public TMainView {
public:
    // Builds the window from its layout description; raises TAppError when the description is
    // missing, broken, or lacks a control. TWindow is TfrmMain or a class derived from it.
    template <typename TWindow = TfrmMain>
    static std::unique_ptr<TWindow> createFrom(const Glib::RefPtr<Gtk::Builder>& layout, TProviderSettings settings) {
        requireMainWindowControls(layout);
        // The style applies before the controls are made, so that none is styled twice.
        auto style = std::make_unique<TWindowStyle>(layoutScale(screenPixelsPerInch()));
        buildLayoutObject(layout, "frmMain");
        TWindow* window = nullptr;
        layout->get_widget_derived("frmMain", window, std::move(settings));
        static_cast<TfrmMain*>(window)->style_ = std::move(style);
        return std::unique_ptr<TWindow>(window);
    }
    template <typename TWindow = TfrmMain>
    static std::unique_ptr<TWindow> create(TProviderSettings settings) {
        return createFrom<TWindow>(layoutFromResource(mainWindowLayout), std::move(settings));
    }

    TfrmMain(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& layout, TProviderSettings settings);
    ~TfrmMain() override;

    // Answer the file dialogs and the error box in place of the desktop's dialogs (for tests).
    std::function<std::optional<TFileDialogAnswer>(const TFileDialogRequest&)> fileDialogHook;
    std::function<TErrorBoxAnswer(const std::string& caption, const std::string& text)> errorBoxHook;
    // Takes the plain messages in place of the window's message (for tests).
    std::function<void(const std::string& text)> plainMessageHook;

    const TProviderState& state() const { return state_; }
    const TFileDialogMemory& dlgOpen() const { return dlgOpen_; }
    const TFileDialogMemory& dlgSave() const { return dlgSave_; }

    // A control of the layout by its name, for example "btnGenerate". The contents of the tab
    // holding it are made first when they have not been.
    template <typename TWidget>
    TWidget& control(const std::string& name) const {
        buildTabHolding(name);
        TWidget* widget = nullptr;
        layout_->get_widget(name, widget);
        if (widget == nullptr) {
            throw TAppError("The window has no control \"" + name + "\"");
        }
        return *widget;
    }

    // The members of TMainView.
    VELMOR_MAIN_VIEW_OVERRIDES

    // Brings the Renew tab to the front with the profile at `path` loaded, as Load profile
    // does, ready for Renew certificate; as the desktop asks when the notice of a failed
    // renewal is clicked. Nothing happens while another operation runs. A file that cannot be
    // read is named with the reason in a plain message.
    void openProfileForRenewal(const std::string& path);

private:
    // Makes the contents of a tab other than "About" when first shown or used, and binds them.
    void buildTab(TTab tab);
    void buildTabHolding(const std::string& name) const;
    void bindDocumentTab(TViewer viewer);
    void bindProfileTab();
    void bindRenewTab();
    void nameWidgets(const std::string& part);
    void setFocusOrder(const char* box, const char* first, const char* second);
    TMemoText& viewer(TViewer viewer);
    TMemoText& editor(TEditor editor) const;
    TDropDownList& list(TChoiceList list) const;

    void connectHandlers();
    void connectClick(const char* button, void (TfrmMain::*handler)());
    void connectLink(const char* label, std::string_view address);
    void setFocusOrder();
    void keepEnterInMemo(Gtk::TextView& memo);
    void removeWindowButtons();

    bool closeDuringFetch(GdkEventAny* event);
    void runFetching(const std::function<void(TMainView&)>& operation);
    // Runs the operation of a control unless another one is running.
    // False when it refused to start `operation`.
    bool startOperation(const std::function<void()>& operation);
    // Runs one event handler; an error it raises goes to the error box and no further.
    void runHandler(const std::function<void()>& handler);
    void showError(const std::string& message);
    void showPlainMessage(const std::string& text);
    std::optional<std::string> runFileDialog(TFileDialogKind kind, TFileDialogMemory& memory,
                                             const std::string& proposedName);
    // Refuses what would change the file at `path` while the desktop steps of its last save run.
    void refuseWhileDesktopStepsRun(const std::string& path, const char* refusal) const;
    void runDesktopSteps(TEditor editor, const std::string& path, std::function<TDesktopStepOutcome()> steps);
    void askProfileStatus(TEditor editor, const std::string& path);

    void btnGetProviderDataClick();
    void btnGetCACertDataClick();
    void btnGetCapDataClick();
    void btnGetCertDataClick();
    void btnGenerateClick();
    void btnDownloadClick();
    void cmbGatewayChange();
    void cmbPortChange();
    void cmbProtoChange();
    void cmbOSChange();
    void Image1Click();
    void btnLoadProfileClick();
    void btnRenewCertClick();
    void btnSaveProfileClick();

    Glib::RefPtr<Gtk::Builder> layout_;
    double scale_ = 1.0;
    TProviderSettings settings_;
    TProviderState state_;
    TFileDialogMemory dlgOpen_;
    TFileDialogMemory dlgSave_;
    std::unique_ptr<TWindowStyle> style_;
    std::unique_ptr<TInputBlocker> inputBlocker_;
    bool operationRunning_ = false;

    Gtk::Notebook* pageMain_ = nullptr;
    std::array<Gtk::Widget*, 7> tabs_{};  // by TTab
    std::array<bool, 7> tabBuilt_{};      // by TTab
    sigc::connection switchPage_;
    std::array<std::unique_ptr<TMemoText>, 4> viewers_;
    std::array<std::unique_ptr<TMemoText>, 2> editors_;
    std::array<std::unique_ptr<TDropDownList>, 4> lists_;
    std::array<std::unique_ptr<TCertificateValidityLabel>, 2> validityLabels_;  // by TEditor
    std::array<std::unique_ptr<TSaveResultMark>, 2> saveResultMarks_;          // by TEditor
    std::array<unsigned long, 2> saves_{};                                     // by TEditor
    // The file the last open or save dialog returned; none when it was cancelled.
    std::optional<std::string> lastFileChoice_;
    // What the last save dialog was left with, to be carried out once the profile is saved.
    TSaveChoices lastSaveChoices_;
    std::unique_ptr<TProfileStatusQuery> statusQuery_;
    // The Renew tab's profile as loaded: its certificate is one the profile has had, whose
    // desktop connections a save brings up to the new one.
    std::string renewEarlierText_;
    TPlainMessage plainMessage_;
    // Last: the steps under way end before what their answers go to.
    std::unique_ptr<TBackgroundDesktopSteps> desktopSteps_;
};
