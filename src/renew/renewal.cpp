#include "renew/renewal.h"

#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/translation.h"
#include "profile/client_certificate_download.h"
#include "profile/profile_blocks.h"
#include "profile/profile_file.h"
#include "profile/regex_match.h"
#include "provider/fetch/fetch_document.h"
#include "renew/renewable_profile.h"

namespace {

// The CA a saved profile carries: the provider's API host may be signed by it alone.
std::string profileCaBlock(std::string_view profile) { return std::string(profileBlock(profile, "ca").value_or("")); }

// Inside a block a "<" could close it early, and the replacement goes through substitution,
// where "\x3c" would become one; PEM text holds none of the three.
// `unsafeMessage` is the message key that names the block.
void refuseUnsafeBlock(std::string_view block, const char* unsafeMessage) {
    if (block.find_first_of("<$\\") != std::string_view::npos) {
        throw TAppError(tr(unsafeMessage));
    }
}

}  // namespace

void btnLoadProfileClick(TProviderState& state, TMainView& view) {
    const std::optional<std::string> path = view.chooseOpenFile();
    if (!path) {
        return;
    }
    loadProfileForRenewal(state, view, *path);
}

void loadProfileForRenewal(TProviderState& state, TMainView& view, const std::string& path) {
    state.loadedProfileFileName = path;
    view.setEditorText(TEditor::renewMemo, "");
    loadFileIntoEditor(view, TEditor::renewMemo, path);
    view.setEnabled(TControl::btnRenewCert, true);
    view.setEnabled(TControl::btnSaveProfile, true);
}

void btnRenewCertClick(const TProviderState& /*state*/, TMainView& view, const TProviderSettings& settings) {
    std::string text = view.editorText(TEditor::renewMemo);
    // Checked before the fetch: every request makes the provider issue a certificate.
    refuseUnrenewableProfile(text);
    const std::string body = fetchDocument(settings.renewCertUrl, trustingAlso(settings.fetch, profileCaBlock(text)));

    // Every refusal comes before the editor changes, so the loaded key is never lost.
    const TClientCredentials credentials = clientCredentials(body);
    refuseUnsafeBlock(credentials.certificateBlock,
                      N_("Unsafe text in the client certificate: the profile would get extra lines."));
    refuseUnsafeBlock(credentials.keyBlock, N_("Unsafe text in the private key: the profile would get extra lines."));

    text =
        regexReplace(text, "<cert>(?s)(.*)</cert>", "<cert>\r\n" + credentials.certificateBlock + "\r\n</cert>", true);
    text = regexReplace(text, "<key>(?s)(.*)</key>", "<key>\r\n" + credentials.keyBlock + "\r\n</key>", true);

    view.setEditorText(TEditor::renewMemo, text);
    view.setEnabled(TControl::btnSaveProfile, true);
}

void btnSaveProfileClick(const TProviderState& state, TMainView& view) {
    saveEditorToFile(view, TEditor::renewMemo, state.loadedProfileFileName);
}
