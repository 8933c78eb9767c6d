#pragma once

#include <optional>
#include <string>

// The window as the operations see it. The operations of provider, profile and renew
// change the window only through this interface, in the order they state, so a failure
// part-way leaves exactly the effects made before it. TfrmMain implements it with gtkmm
// widgets; tests implement it with a recording fake.

// Controls that can be enabled or disabled.
enum class TControl {
    btnGetProviderData,
    btnGetCACertData,
    btnGetCapData,
    btnGetCertData,
    btnGenerate,
    btnDownload,
    cmbGateway,
    cmbPort,
    cmbProto,
    cmbOS,
    btnLoadProfile,
    btnRenewCert,
    btnSaveProfile,
};

// The read-only document viewers of the four document tabs.
enum class TViewer { pdMemo, caMemo, capMemo, certMemo };

// The read-only address lines above the viewers.
enum class TAddressLine { pdURL, caURL, capURL, certURL };

// The four drop-down lists of the profile tab.
enum class TChoiceList { cmbGateway, cmbPort, cmbProto, cmbOS };

// The tabs of pageMain, by control name. Captions, left to right: TabSheet2 "Provider Data",
// TabSheet1 "CA Certificate", TabSheet3 "Capabilities", TabSheet4 "Client Certificate",
// TabSheet5 "OpenVPN profile", TabSheet7 "Renew" (hidden at start), TabSheet6 "About".
enum class TTab { TabSheet1, TabSheet2, TabSheet3, TabSheet4, TabSheet5, TabSheet6, TabSheet7 };

// The two editable profile editors.
enum class TEditor { profileMemo, renewMemo };

enum class TTextEncoding { utf8, utf16LittleEndian, utf16BigEndian };

// How an editor writes files: the encoding and byte-order mark of the file last loaded into it.
struct TFileForm {
    TTextEncoding encoding = TTextEncoding::utf8;
    bool byteOrderMark = false;

    bool operator==(const TFileForm&) const = default;
};

class TMainView {
public:
    virtual ~TMainView() = default;

    virtual void showDocument(TViewer viewer, const std::string& text) = 0;
    virtual void setAddress(TAddressLine line, const std::string& text) = 0;

    virtual void clearList(TChoiceList list) = 0;
    virtual void appendListItem(TChoiceList list, const std::string& item) = 0;
    // Selecting from the program never counts as the user's change: no handler runs.
    virtual void selectListItem(TChoiceList list, int index) = 0;
    // The text the closed list shows: its selected entry, or "" when none is selected.
    virtual std::string listText(TChoiceList list) const = 0;

    virtual void setEnabled(TControl control, bool enabled) = 0;
    virtual void bringToFront(TTab tab) = 0;

    // Editor text is a byte string, kept verbatim (line ends included).
    virtual std::string editorText(TEditor editor) const = 0;
    // Replaces the whole text; equal text changes nothing. Caret to the start, view to the top.
    virtual void setEditorText(TEditor editor, const std::string& text) = 0;
    virtual TFileForm editorFileForm(TEditor editor) const = 0;
    virtual void setEditorFileForm(TEditor editor, TFileForm form) = 0;

    // The file dialogs: the confirmed path, or nothing when the user cancels.
    virtual std::optional<std::string> chooseSaveFile(const std::string& proposedName) = 0;
    virtual std::optional<std::string> chooseOpenFile() = 0;
};

// The members above as a class that implements them declares them. The window, the command
// line's stand-in for it, the worker thread's view of it and the tests' recording view write
// this in place of restating the interface; `override`, and a class left abstract where one is
// missing, keep the two lists alike.
#define VELMOR_MAIN_VIEW_OVERRIDES                                                       \
    void showDocument(TViewer viewer, const std::string& text) override;                 \
    void setAddress(TAddressLine line, const std::string& text) override;                \
    void clearList(TChoiceList list) override;                                           \
    void appendListItem(TChoiceList list, const std::string& item) override;             \
    void selectListItem(TChoiceList list, int index) override;                           \
    std::string listText(TChoiceList list) const override;                               \
    void setEnabled(TControl control, bool enabled) override;                            \
    void bringToFront(TTab tab) override;                                                \
    std::string editorText(TEditor editor) const override;                               \
    void setEditorText(TEditor editor, const std::string& text) override;                \
    TFileForm editorFileForm(TEditor editor) const override;                             \
    void setEditorFileForm(TEditor editor, TFileForm form) override;                     \
    std::optional<std::string> chooseSaveFile(const std::string& proposedName) override; \
    std::optional<std::string> chooseOpenFile() override;
