#include "ui/Unit1.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/markup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/fixed.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>
#include <gtkmm/textview.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "core/translation.h"
#include "core/formatted_text.h"
#include "profile/profile_builder.h"
#include "profile/profile_file.h"
#include "profile/profile_file_name.h"
#include "provider/fixed_addresses.h"
#include "provider/provider_steps.h"
#include "renew/renewal.h"
#include "ui/about_text.h"
#include "ui/accessible_clicks.h"
#include "ui/background_desktop_steps.h"
#include "ui/certificate_validity_label.h"
#include "ui/dpi_scaling.h"
#include "ui/drop_down_list.h"
#include "ui/input_blocker.h"
#include "ui/memo_text.h"
#include "ui/profile_status_query.h"
#include "ui/save_result_mark.h"
#include "ui/web_browser.h"
#include "ui/window_style.h"
#include "ui/worker_operation.h"

namespace {

// Indexed by the enumerations of main_view.h.
constexpr const char* controlNames[] = {
    "btnGetProviderData", "btnGetCACertData", "btnGetCapData", "btnGetCertData", "btnGenerate",
    "btnDownload",        "cmbGateway",       "cmbPort",       "cmbProto",       "cmbOS",
    "btnLoadProfile",     "btnRenewCert",     "btnSaveProfile"};
constexpr const char* tabNames[] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4",
                                    "TabSheet5", "TabSheet6", "TabSheet7"};
constexpr const char* viewerNames[] = {"pdMemo", "caMemo", "capMemo", "certMemo"};
constexpr const char* addressNames[] = {"pdURL", "caURL", "capURL", "certURL"};
constexpr const char* listNames[] = {"cmbGateway", "cmbPort", "cmbProto", "cmbOS"};
constexpr const char* editorNames[] = {"profileMemo", "renewMemo"};
// The document tabs, by TViewer.
constexpr TTab tabOfViewer[] = {TTab::TabSheet2, TTab::TabSheet1, TTab::TabSheet3, TTab::TabSheet4};
constexpr const char* tabContentNames[] = {"TabSheet2Content", "TabSheet1Content", "TabSheet3Content",
                                           "TabSheet4Content"};
constexpr const char* memoScrollerNames[] = {"pdMemoScroller", "caMemoScroller", "capMemoScroller",
                                             "certMemoScroller"};

constexpr int windowLeft = 231;
constexpr int windowTop = 105;
constexpr int emblemSize = 130;

template <typename Enum>
std::size_t indexOf(Enum value) {
    return static_cast<std::size_t>(value);
}

bool isEnterKey(guint key) { return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter; }

}  // namespace

TfrmMain::TfrmMain(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& layout, TProviderSettings settings)
    : Gtk::Window(object), layout_(layout), settings_(std::move(settings)) {
    takeAccessibleClicksFromTheMainLoop();
    nameWidgets("frmMain");
    scale_ = layoutScale(screenPixelsPerInch());
    scaleLayout(control<Gtk::Widget>("frmMainClient"), scale_);
    control<Gtk::Image>("Image1").set(aboutEmblem(scaledPixels(emblemSize, scale_)));
    move(scaledPixels(windowLeft, scale_), scaledPixels(windowTop, scale_));
    // The application icon, when the program has set it, is the key already.
    if (const std::vector<Glib::RefPtr<Gdk::Pixbuf>> icons = get_default_icon_list(); !icons.empty()) {
        set_icon_list(icons);
    } else {
        set_icon(keyIcon());
    }

    pageMain_ = &control<Gtk::Notebook>("pageMain");
    inputBlocker_ = std::make_unique<TInputBlocker>(control<Gtk::Fixed>("frmMainClient"));
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        tabs_[i] = &control<Gtk::Widget>(tabNames[i]);
    }
    tabBuilt_[indexOf(TTab::TabSheet6)] = true;
    statusQuery_ = std::make_unique<TProfileStatusQuery>();
    desktopSteps_ = std::make_unique<TBackgroundDesktopSteps>();
    control<Gtk::TextView>("Memo1").get_buffer()->set_text(aboutText());

    connectHandlers();
    setFocusOrder();
    keepEnterInMemo(control<Gtk::TextView>("Memo1"));
    auto& defaultButton = control<Gtk::Widget>("btnGetProviderData");
    set_default(defaultButton);
    defaultButton.grab_focus();
    pageMain_->set_current_page(pageMain_->page_num(*tabs_[indexOf(TTab::TabSheet6)]));
    // A tab's contents are made before the tab comes to the front.
    switchPage_ = pageMain_->signal_switch_page().connect(
        [this](Gtk::Widget* page, guint) {
            for (std::size_t i = 0; i < tabs_.size(); ++i) {
                if (tabs_[i] == page) {
                    runHandler([this, i] { buildTab(static_cast<TTab>(i)); });
                }
            }
        },
        false);
    signal_realize().connect(sigc::mem_fun(*this, &TfrmMain::removeWindowButtons), true);
    signal_delete_event().connect(sigc::mem_fun(*this, &TfrmMain::closeDuringFetch), false);
}

// The pages go with the window after the members: switching pages then makes nothing.
TfrmMain::~TfrmMain() { switchPage_.disconnect(); }

// Builder ids become widget names, so the style sheet and assistive tools see the control names.
void TfrmMain::nameWidgets(const std::string& part) {
    GSList* parts = gtk_builder_get_objects(layout_->gobj());
    for (GSList* item = parts; item != nullptr; item = item->next) {
        if (GTK_IS_WIDGET(item->data)) {
            const gchar* name = gtk_buildable_get_name(GTK_BUILDABLE(item->data));
            const std::optional<TDeclaredObject> declared = declaredObject(layout_, name);
            if (declared && declared->topLevel == part) {
                gtk_widget_set_name(GTK_WIDGET(item->data), name);
            }
        }
    }
    g_slist_free(parts);
}

void TfrmMain::buildTab(TTab tab) {
    const std::size_t index = indexOf(tab);
    if (tabBuilt_[index]) {
        return;
    }
    const std::string contentName = std::string{tabNames[index]} + "Content";
    buildLayoutObject(layout_, contentName);
    tabBuilt_[index] = true;
    nameWidgets(contentName);
    auto& content = control<Gtk::Widget>(contentName);
    scaleLayout(content, scale_);
    // The contents fill the tab.
    if (auto* box = dynamic_cast<Gtk::Box*>(tabs_[index])) {
        box->pack_start(content, true, true);
    } else {
        dynamic_cast<Gtk::Container&>(*tabs_[index]).add(content);
    }
    switch (tab) {
    case TTab::TabSheet2: bindDocumentTab(TViewer::pdMemo); break;
    case TTab::TabSheet1: bindDocumentTab(TViewer::caMemo); break;
    case TTab::TabSheet3: bindDocumentTab(TViewer::capMemo); break;
    case TTab::TabSheet4: bindDocumentTab(TViewer::certMemo); break;
    case TTab::TabSheet5: bindProfileTab(); break;
    case TTab::TabSheet7: bindRenewTab(); break;
    case TTab::TabSheet6: break;
    }
    // A shown window lays the new contents out at once, as it did everything else at start.
    if (get_realized()) {
        check_resize();
    }
}

// Making a tab's contents changes nothing a caller can see through the window, so the controls
// can be asked for through a const window.
void TfrmMain::buildTabHolding(const std::string& name) const {
    if (gtk_builder_get_object(layout_->gobj(), name.c_str()) != nullptr) {
        return;
    }
    const std::optional<TDeclaredObject> declared = declaredObject(layout_, name);
    if (!declared) {
        return;
    }
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (declared->topLevel == std::string{tabNames[i]} + "Content") {
            const_cast<TfrmMain*>(this)->buildTab(static_cast<TTab>(i));
        }
    }
}

// An address line and a document viewer; on the tab the viewer comes before the address line.
void TfrmMain::bindDocumentTab(TViewer viewer) {
    const std::size_t index = indexOf(viewer);
    auto& memo = control<Gtk::TextView>(viewerNames[index]);
    viewers_[index] = std::make_unique<TMemoText>(memo);
    keepEnterInMemo(memo);
    setFocusOrder(tabContentNames[index], memoScrollerNames[index], addressNames[index]);
    if (viewer == TViewer::pdMemo) {
        control<Gtk::Entry>("pdURL").set_text(displayableText(settings_.providerDocUrl));
    }
}

void TfrmMain::bindProfileTab() {
    auto& memo = control<Gtk::TextView>("profileMemo");
    editors_[indexOf(TEditor::profileMemo)] = std::make_unique<TMemoText>(memo);
    validityLabels_[indexOf(TEditor::profileMemo)] =
        std::make_unique<TCertificateValidityLabel>(memo, control<Gtk::Label>("lblProfileValidity"));
    saveResultMarks_[indexOf(TEditor::profileMemo)] =
        std::make_unique<TSaveResultMark>(control<Gtk::Fixed>("pnlProfile"), control<Gtk::Label>("lblProfileValidity"), scale_);
    keepEnterInMemo(memo);
    setFocusOrder("TabSheet5Content", "profileMemoScroller", "pnlProfile");

    using THandler = void (TfrmMain::*)();
    constexpr THandler listHandlers[] = {&TfrmMain::cmbGatewayChange, &TfrmMain::cmbPortChange,
                                         &TfrmMain::cmbProtoChange, &TfrmMain::cmbOSChange};
    for (std::size_t i = 0; i < lists_.size(); ++i) {
        const THandler handler = listHandlers[i];
        lists_[i] = std::make_unique<TDropDownList>(control<Gtk::ComboBoxText>(listNames[i]), [this, handler] {
            return startOperation([this, handler] { (this->*handler)(); });
        });
    }
    inputBlocker_->keepUnchangedWhileBlocked(memo);
}

void TfrmMain::bindRenewTab() {
    auto& memo = control<Gtk::TextView>("renewMemo");
    editors_[indexOf(TEditor::renewMemo)] = std::make_unique<TMemoText>(memo);
    validityLabels_[indexOf(TEditor::renewMemo)] =
        std::make_unique<TCertificateValidityLabel>(memo, control<Gtk::Label>("lblRenewValidity"));
    saveResultMarks_[indexOf(TEditor::renewMemo)] =
        std::make_unique<TSaveResultMark>(control<Gtk::Fixed>("Panel1"), control<Gtk::Label>("lblRenewValidity"), scale_);
    keepEnterInMemo(memo);
    setFocusOrder("TabSheet7Content", "renewMemoScroller", "Panel1");
    inputBlocker_->keepUnchangedWhileBlocked(memo);
    connectClick("btnLoadProfile", &TfrmMain::btnLoadProfileClick);
    connectClick("btnRenewCert", &TfrmMain::btnRenewCertClick);
    connectClick("btnSaveProfile", &TfrmMain::btnSaveProfileClick);
}

TMemoText& TfrmMain::viewer(TViewer viewer) {
    buildTab(tabOfViewer[indexOf(viewer)]);
    return *viewers_[indexOf(viewer)];
}

TMemoText& TfrmMain::editor(TEditor editor) const {
    buildTabHolding(editorNames[indexOf(editor)]);
    return *editors_[indexOf(editor)];
}

TDropDownList& TfrmMain::list(TChoiceList list) const {
    buildTabHolding(listNames[indexOf(list)]);
    return *lists_[indexOf(list)];
}

void TfrmMain::connectHandlers() {
    connectClick("btnGetProviderData", &TfrmMain::btnGetProviderDataClick);
    connectClick("btnGetCACertData", &TfrmMain::btnGetCACertDataClick);
    connectClick("btnGetCapData", &TfrmMain::btnGetCapDataClick);
    connectClick("btnGetCertData", &TfrmMain::btnGetCertDataClick);
    connectClick("btnGenerate", &TfrmMain::btnGenerateClick);
    connectClick("btnDownload", &TfrmMain::btnDownloadClick);

    // A click is a press and release of the first button on the picture.
    control<Gtk::EventBox>("Image1Box").signal_button_release_event().connect([this](GdkEventButton* event) {
        if (event->button == 1) {
            startOperation([this] { Image1Click(); });
        }
        return true;
    });

    connectLink("Label11", providerWebPageUrl);
    connectLink("Label12", projectPageUrl);
    connectLink("Label13", openVpnWindowsClientUrl);
    connectLink("Label14", openVpnMacClientUrl);
}

void TfrmMain::connectClick(const char* button, void (TfrmMain::*handler)()) {
    control<Gtk::Button>(button).signal_clicked().connect(
        [this, handler] { startOperation([this, handler] { (this->*handler)(); }); });
}

// The label becomes a link to its address (blue, underlined, a pointing hand over it); its
// activation opens the address in the user's browser.
void TfrmMain::connectLink(const char* labelName, std::string_view address) {
    auto& label = control<Gtk::Label>(labelName);
    const std::string target{address};
    label.set_markup("<a href=\"" + Glib::Markup::escape_text(target) + "\">" +
                     Glib::Markup::escape_text(label.get_text()) + "</a>");
    label.signal_activate_link().connect(
        [this, target](const Glib::ustring&) {
            startOperation([target] { openWebAddress(target); });
            return true;
        },
        false);
}

void TfrmMain::setFocusOrder() {
    std::vector<Gtk::Widget*> windowOrder;
    for (const char* name : {"btnGetProviderData", "btnGetCACertData", "btnGetCapData", "btnGetCertData", "btnGenerate",
                             "pageMain", "btnDownload"}) {
        windowOrder.push_back(&control<Gtk::Widget>(name));
    }
    control<Gtk::Fixed>("frmMainClient").set_focus_chain(windowOrder);
}

// On the tabs the text comes first, then the line or panel above it.
void TfrmMain::setFocusOrder(const char* box, const char* first, const char* second) {
    control<Gtk::Container>(box).set_focus_chain({&control<Gtk::Widget>(first), &control<Gtk::Widget>(second)});
}

// Enter belongs to a multi-line field: it never reaches the window's default button.
void TfrmMain::keepEnterInMemo(Gtk::TextView& memo) {
    memo.signal_key_press_event().connect([](GdkEventKey* event) { return isEnterKey(event->keyval); }, true);
}

// The frame offers moving and closing only: no resizing, no minimising, no maximising.
void TfrmMain::removeWindowButtons() {
    if (const auto frame = get_window()) {
        frame->set_functions(Gdk::FUNC_MOVE | Gdk::FUNC_CLOSE);
        frame->set_decorations(Gdk::DECOR_BORDER | Gdk::DECOR_TITLE | Gdk::DECOR_MENU);
    }
}

// A fetch cannot be called back once under way, and its operation would go on to change the
// closed window: closing the window then ends the program at once, as Abort in the error box
// does. The profile is saved before the desktop steps that may run then, and they save each
// file they write by a rename, so every file stays whole.
bool TfrmMain::closeDuringFetch(GdkEventAny* /*event*/) {
    // A question about the profile's desktop state, or the desktop steps after a save, may wait
    // on a bus for many seconds; closing the window ends the program at once then too.
    if (inputBlocker_->blocked() || statusQuery_->busy() || desktopSteps_->busy()) {
        std::_Exit(0);
    }
    return false;
}

// The operation waits on the network on a worker thread; the window goes on drawing meanwhile
// and takes no input until the operation has ended.
void TfrmMain::runFetching(const std::function<void(TMainView&)>& operation) {
    runOnWorkerThread(*this, *inputBlocker_, *this, operation);
}

// Whatever reached the control (a click, a key, a mnemonic, an assistive tool's action: GTK
// carries those out on any sensitive control, grab or modal dialog or not), nothing starts while
// an operation runs, also while it waits in a file dialog or the error box: a second one would
// work on the same provider state at the same time.
bool TfrmMain::startOperation(const std::function<void()>& operation) {
    if (operationRunning_ || inputBlocker_->blocked()) {
        return false;
    }
    operationRunning_ = true;
    const std::unique_ptr<bool, void (*)(bool*)> ended{&operationRunning_, [](bool* running) { *running = false; }};
    runHandler(operation);
    return true;
}

void TfrmMain::runHandler(const std::function<void()>& handler) {
    // Nothing may travel through GTK's C frames: every error ends here.
    std::string message;
    try {
        handler();
        return;
    } catch (const TPlainRefusal& refusal) {
        showPlainMessage(refusal.what());
        return;
    } catch (const std::exception& error) {
        message = error.what();
    } catch (const Glib::Exception& error) {
        message = error.what();
    } catch (...) {
        message = tr("Unknown error");
    }
    showError(message);
}

void TfrmMain::showError(const std::string& message) {
    const std::string caption = applicationName();
    const std::string text = errorBoxText(message);
    const TErrorBoxAnswer answer = errorBoxHook ? errorBoxHook(caption, text) : runErrorBox(this, caption, text);
    if (answer == TErrorBoxAnswer::abort) {
        std::_Exit(0);
    }
}

void TfrmMain::showPlainMessage(const std::string& text) {
    if (plainMessageHook) {
        plainMessageHook(text);
    } else {
        plainMessage_.show(*this, text);
    }
}

std::optional<std::string> TfrmMain::runFileDialog(TFileDialogKind kind, TFileDialogMemory& memory,
                                                   const std::string& proposedName) {
    memory.fileName = proposedName;
    TFileDialogRequest request = fileDialogStart(kind, proposedName, memory.rememberedFolder, currentWorkingDirectory());
    if (kind == TFileDialogKind::save) {
        request.choices = keptSaveChoices();
    }
    const std::optional<TFileDialogAnswer> answer =
        fileDialogHook ? fileDialogHook(request) : runFileChooser(*this, request);
    std::optional<std::string> chosen;
    if (answer) {
        chosen = answer->path;
        memory.fileName = answer->path;
        lastSaveChoices_ = answer->choices.value_or(request.choices.value_or(TSaveChoices{}));
    }
    if (std::optional<std::string> folder = folderPart(memory.fileName)) {
        memory.rememberedFolder = std::move(folder);
    }
    return chosen;
}

void TfrmMain::showDocument(TViewer viewer, const std::string& text) { this->viewer(viewer).setText(text); }

void TfrmMain::setAddress(TAddressLine line, const std::string& text) {
    control<Gtk::Entry>(addressNames[indexOf(line)]).set_text(displayableText(text));
}

void TfrmMain::clearList(TChoiceList list) { this->list(list).clear(); }

void TfrmMain::appendListItem(TChoiceList list, const std::string& item) { this->list(list).append(item); }

void TfrmMain::selectListItem(TChoiceList list, int index) { this->list(list).select(index); }

std::string TfrmMain::listText(TChoiceList list) const { return this->list(list).text(); }

void TfrmMain::setEnabled(TControl control, bool enabled) {
    this->control<Gtk::Widget>(controlNames[indexOf(control)]).set_sensitive(enabled);
}

void TfrmMain::bringToFront(TTab tab) { pageMain_->set_current_page(pageMain_->page_num(*tabs_[indexOf(tab)])); }

std::string TfrmMain::editorText(TEditor editor) const { return this->editor(editor).text(); }

void TfrmMain::setEditorText(TEditor editor, const std::string& text) { this->editor(editor).setText(text); }

TFileForm TfrmMain::editorFileForm(TEditor editor) const { return this->editor(editor).fileForm(); }

void TfrmMain::setEditorFileForm(TEditor editor, TFileForm form) { this->editor(editor).setFileForm(form); }

std::optional<std::string> TfrmMain::chooseSaveFile(const std::string& proposedName) {
    lastFileChoice_ = runFileDialog(TFileDialogKind::save, dlgSave_, proposedName);
    if (lastFileChoice_) {
        refuseWhileDesktopStepsRun(*lastFileChoice_, N_("Not saved: the desktop steps after the last save of \"{1}\" "
                                                        "are still running. Save again once they have ended."));
    }
    return lastFileChoice_;
}

std::optional<std::string> TfrmMain::chooseOpenFile() {
    lastFileChoice_ = runFileDialog(TFileDialogKind::open, dlgOpen_, dlgOpen_.fileName);
    return lastFileChoice_;
}

void TfrmMain::btnGetProviderDataClick() {
    runFetching([this](TMainView& view) { GetProviderData(state_, view, settings_); });
}

void TfrmMain::btnGetCACertDataClick() {
    runFetching([this](TMainView& view) { GetCACertData(state_, view, settings_); });
}

void TfrmMain::btnGetCapDataClick() {
    runFetching([this](TMainView& view) { GetCapData(state_, view, settings_); });
}

void TfrmMain::btnGetCertDataClick() {
    runFetching([this](TMainView& view) { GetCertData(state_, view, settings_); });
}

void TfrmMain::btnGenerateClick() { ::btnGenerateClick(state_, *this); }

// After the save, the dialog's choices are carried out in the background; what they did is
// said beside the validity, a failure too.
void TfrmMain::btnDownloadClick() {
    lastFileChoice_.reset();
    saveEditorToFile(*this, TEditor::profileMemo, proposedProfileFileName(state_.selectedGateway));
    if (!lastFileChoice_) return;
    runDesktopSteps(TEditor::profileMemo, *lastFileChoice_,
                    [path = *lastFileChoice_, saved = editorText(TEditor::profileMemo), choices = lastSaveChoices_] {
                        return stepsAfterGeneratedSave(path, saved, choices);
                    });
}

void TfrmMain::cmbGatewayChange() { choiceListChanged(state_, *this, TChoiceList::cmbGateway); }

void TfrmMain::cmbPortChange() { choiceListChanged(state_, *this, TChoiceList::cmbPort); }

void TfrmMain::cmbProtoChange() { choiceListChanged(state_, *this, TChoiceList::cmbProto); }

void TfrmMain::cmbOSChange() { choiceListChanged(state_, *this, TChoiceList::cmbOS); }

// The Renew tab appears between "OpenVPN profile" and "About"; the tab in front stays.
void TfrmMain::Image1Click() {
    const int front = pageMain_->get_current_page();
    tabs_[indexOf(TTab::TabSheet7)]->show();
    pageMain_->set_current_page(front);
}

void TfrmMain::btnLoadProfileClick() {
    lastFileChoice_.reset();
    ::btnLoadProfileClick(state_, *this);
    if (!lastFileChoice_) return;
    renewEarlierText_ = editorText(TEditor::renewMemo);
    askProfileStatus(TEditor::renewMemo, *lastFileChoice_);
}

void TfrmMain::openProfileForRenewal(const std::string& path) {
    startOperation([this, path] {
        Image1Click();
        bringToFront(TTab::TabSheet7);
        // The notice's profile may have been moved or deleted since: no fault of the program.
        try {
            loadProfileForRenewal(state_, *this, path);
        } catch (const TAppError& error) {
            throw TPlainRefusal(error.what());
        }
        renewEarlierText_ = editorText(TEditor::renewMemo);
        askProfileStatus(TEditor::renewMemo, path);
    });
}

void TfrmMain::btnRenewCertClick() {
    refuseWhileDesktopStepsRun(state_.loadedProfileFileName,
                               N_("Not renewed: the desktop steps after the last save of \"{1}\" are still running. "
                                  "Renew once they have ended."));
    runFetching([this](TMainView& view) {
        recordCurrentCertificate(state_.loadedProfileFileName, view.editorText(TEditor::renewMemo));
        ::btnRenewCertClick(state_, view, settings_);
    });
}

// A save brings the desktop's connections made from the profile up to its certificate, in the
// background; what that did is said beside the validity, a failure too.
void TfrmMain::btnSaveProfileClick() {
    lastFileChoice_.reset();
    ::btnSaveProfileClick(state_, *this);
    if (!lastFileChoice_) return;
    runDesktopSteps(TEditor::renewMemo, *lastFileChoice_,
                    [path = *lastFileChoice_, saved = editorText(TEditor::renewMemo), earlier = renewEarlierText_,
                     choices = lastSaveChoices_] { return stepsAfterRenewedSave(path, saved, earlier, choices); });
}

void TfrmMain::refuseWhileDesktopStepsRun(const std::string& path, const char* refusal) const {
    if (!path.empty() && desktopSteps_->runsFor(path)) {
        throw TPlainRefusal(formatText(tr(refusal), displayableText(path)));
    }
}

// The mark beside the validity shows the steps running, then their result, which replaces the
// last save's; a later save's result is not replaced by an earlier one that ends after it.
void TfrmMain::runDesktopSteps(TEditor editor, const std::string& path, std::function<TDesktopStepOutcome()> steps) {
    const std::size_t index = indexOf(editor);
    TSaveResultMark* mark = saveResultMarks_[index].get();
    TCertificateValidityLabel* label = validityLabels_[index].get();
    const unsigned long revision = label->revision();
    const unsigned long save = ++saves_[index];
    mark->showRunning();
    desktopSteps_->start(path, std::move(steps), [this, index, mark, label, revision, save](const TDesktopStepOutcome& outcome) {
        label->showProfileStatus(outcome.status, revision);
        if (save == saves_[index]) mark->showResult(outcome.notice);
    });
}

// The answer comes later, from a thread of its own: the window goes on meanwhile.
void TfrmMain::askProfileStatus(TEditor editor, const std::string& path) {
    TCertificateValidityLabel* label = validityLabels_[indexOf(editor)].get();
    const unsigned long revision = label->revision();
    statusQuery_->ask(path, editorText(editor),
                      [label, revision](const std::string& status) { label->showProfileStatus(status, revision); });
}
