#include "renew/renewal.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/app_error.h"
#include "profile/profile_builder.h"
#include "profile/regex_match.h"
#include "provider/provider_steps.h"
#include "support/fake_provider.h"
#include "support/recording_view.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string between(std::string_view text, std::string_view open, std::string_view close) {
    const std::size_t start = text.find(open);
    const std::size_t end = text.find(close, start);
    if (start == std::string_view::npos || end == std::string_view::npos) return {};
    return std::string(text.substr(start + open.size(), end - start - open.size()));
}

// Verifies `certificatePem` against the CA certificates in `caPem` with OpenSSL, and that
// `keyPem` is its private key; returns OpenSSL's verdict as text ("ok" on success).
std::string verifyIssued(const std::string& certificatePem, const std::string& keyPem, const std::string& caPem) {
    const auto readCertificate = [](const std::string& pem) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                      BIO_free);
        return std::unique_ptr<X509, decltype(&X509_free)>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                           X509_free);
    };
    const auto certificate = readCertificate(certificatePem);
    const auto authority = readCertificate(caPem);
    if (!certificate || !authority) return "unreadable PEM";
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    X509_STORE_add_cert(store.get(), authority.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), nullptr);
    if (X509_verify_cert(context.get()) != 1) {
        return X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())),
                                                     BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key || X509_check_private_key(certificate.get(), key.get()) != 1) return "key does not match";
    return "ok";
}

// The blocks as renewal writes them for a download.
std::string certificateBlockFor(const std::string& download) {
    return "<cert>\r\n-----BEGIN CERTIFICATE-----" + regexCapture(download, certExpression, 1) +
           "-----END CERTIFICATE-----\r\n</cert>";
}
std::string keyBlockFor(const std::string& download) {
    return "<key>\r\n-----BEGIN RSA PRIVATE KEY-----" +
           regexCapture(download, "-----BEGIN RSA PRIVATE KEY-----(?s)(.*)-----END RSA PRIVATE KEY-----", 1) +
           "-----END RSA PRIVATE KEY-----\r\n</key>";
}
// A PEM text as a block of the profile: OpenSSL ends it with a line end, the template supplies that.
std::string blockOf(std::string_view tag, std::string pem) {
    if (pem.ends_with('\n')) pem.pop_back();
    return "<" + std::string(tag) + ">\r\n" + pem + "\r\n</" + std::string(tag) + ">";
}

// Renewal against the fake provider: its "/3/cert" issues a fresh client certificate and
// key on every request, signed by the provider's CA, unless a test cans another answer.
class RenewalTest : public ::testing::Test {
protected:
    explicit RenewalTest(TFakeProviderOptions options = {}) : provider_(options), settings_(provider_.settings()) {}

    // The profile the program makes: the four provider steps, then Generate.
    std::string builtProfile(const std::string& os = "Windows") {
        TProviderState state;
        TRecordingView window;
        GetProviderData(state, window, settings_);
        GetCACertData(state, window, settings_);
        GetCapData(state, window, settings_);
        GetCertData(state, window, settings_);
        state.selectedOS = os;
        btnGenerateClick(state, window);
        const std::string profile = window.editorText(TEditor::profileMemo);
        if (profile.empty()) throw std::runtime_error("the provider steps left nothing to generate from");
        return profile;
    }

    std::string lastDownload() const { return provider_.issuedCertificates().back(); }
    void answerWith(int status, const std::string& body) { provider_.answer("/3/cert", status, body); }
    TIssuedCertificate issueClient(const std::string& name) const { return provider_.providerCa().issueClient(name); }

    std::string path(const std::string& name) const { return folder_.file(name); }
    std::string write(const std::string& name, const std::string& bytes) const { return folder_.write(name, bytes); }
    static std::string read(const std::string& file) { return TTempFolder::readFile(file); }

    // Loads `text` from a file through the Load button, as the user would.
    void load(const std::string& text) {
        view_.openAnswers.push_back(write("expired.ovpn", text));
        btnLoadProfileClick(state_, view_);
        view_.effects.clear();
    }
    void renew() { btnRenewCertClick(state_, view_, settings_); }
    std::string editor() const { return view_.editorText(TEditor::renewMemo); }

    TFakeProvider provider_;
    TProviderSettings settings_;
    TTempFolder folder_{"renewal"};
    TProviderState state_;
    TRecordingView view_;
};

TEST_F(RenewalTest, ReplacesOnlyTheCertificateAndKeyBlocks) {
    const std::string profile = builtProfile("Linux");
    load(profile);
    renew();

    const std::string expected =
        regexReplace(regexReplace(profile, "<cert>(?s)(.*)</cert>", "", false), "<key>(?s)(.*)</key>", "", false);
    const std::string renewed = editor();
    const std::string withoutBlocks =
        regexReplace(regexReplace(renewed, "<cert>(?s)(.*)</cert>", "", false), "<key>(?s)(.*)</key>", "", false);
    EXPECT_EQ(withoutBlocks, expected) << "every byte outside the blocks stays";
    EXPECT_NE(renewed.find(certificateBlockFor(lastDownload())), std::string::npos) << renewed;
    EXPECT_NE(renewed.find(keyBlockFor(lastDownload())), std::string::npos) << renewed;
    EXPECT_EQ(view_.effects, (std::vector<std::string>{"editor renewMemo", "enable btnSaveProfile"}));

    const std::string certificate = between(renewed, "<cert>", "</cert>");
    const std::string key = between(renewed, "<key>", "</key>");
    EXPECT_EQ(verifyIssued(certificate, key, between(renewed, "<ca>", "</ca>")), "ok");
    EXPECT_NE(certificate, between(profile, "<cert>", "</cert>"));
}

TEST_F(RenewalTest, KeepsLfLinesOfALoadedProfileAndSavesLfEverywhere) {
    std::string lfOnly;
    for (const char c : builtProfile()) {
        if (c != '\r') lfOnly += c;
    }
    load(lfOnly);
    renew();

    const std::string renewed = editor();
    const std::string certificate = between(renewed, "<cert>", "</cert>");
    EXPECT_TRUE(certificate.starts_with("\r\n-----BEGIN CERTIFICATE-----")) << certificate;
    EXPECT_TRUE(certificate.ends_with("-----END CERTIFICATE-----\r\n")) << certificate;
    EXPECT_EQ(renewed.substr(0, renewed.find("<cert>")), lfOnly.substr(0, lfOnly.find("<cert>")));

    view_.saveAnswers.push_back(state_.loadedProfileFileName);
    btnSaveProfileClick(state_, view_);
    const std::string saved = read(state_.loadedProfileFileName);
    EXPECT_EQ(saved.find('\r'), std::string::npos);
    EXPECT_TRUE(saved.ends_with("-----END RSA PRIVATE KEY-----\n</key>\n")) << saved;
    std::string renewedWithLf;
    for (const char c : renewed) {
        if (c != '\r') renewedWithLf += c;
    }
    EXPECT_EQ(saved, renewedWithLf + "\n");
}

TEST_F(RenewalTest, RenewingAgainReplacesTheFirstRenewal) {
    load(builtProfile());
    renew();
    const std::string first = editor();
    const std::string firstDownload = lastDownload();
    renew();
    const std::string second = editor();
    ASSERT_NE(firstDownload, lastDownload());
    EXPECT_EQ(second,
              regexReplace(regexReplace(first, "<cert>(?s)(.*)</cert>", certificateBlockFor(lastDownload()), false),
                           "<key>(?s)(.*)</key>", keyBlockFor(lastDownload()), false));
    EXPECT_EQ(second.find(regexCapture(firstDownload, certExpression, 1)), std::string::npos);
}

TEST_F(RenewalTest, RefusesADownloadWithoutCertificateOrKeyAndKeepsTheEditor) {
    const TIssuedCertificate issued = issueClient("partial");
    constexpr std::string_view noCertificate = "The client certificate download holds no certificate.";
    constexpr std::string_view noKey = "The client certificate download holds no private key.";
    const std::array<std::pair<std::string, std::string_view>, 5> cases{{
        {issued.privateKeyPem, noCertificate},
        {issued.certificatePem, noKey},
        {"", noCertificate},
        {"<html><head><title>Velmor</title></head><body>We will be back soon.</body></html>\n", noCertificate},
        {issued.certificatePem + "-----BEGIN ENCRYPTED PRIVATE KEY-----\nRU5D\n-----END ENCRYPTED PRIVATE KEY-----\n",
         noKey},
    }};
    // A saved profile as loaded: LF line ends, so any rewrite would show.
    std::string profile;
    for (const char c : builtProfile()) {
        if (c != '\r') profile += c;
    }
    load(profile);
    for (const auto& [body, message] : cases) {
        answerWith(200, body);
        try {
            renew();
            ADD_FAILURE() << "accepted " << body;
        } catch (const TAppError& error) {
            EXPECT_EQ(error.what(), message) << body;
        }
        EXPECT_EQ(editor(), profile) << body;
        EXPECT_TRUE(view_.effects.empty()) << body;
    }
}

TEST_F(RenewalTest, TakesAKeyInEachPemFormAsDownloaded) {
    const std::string profile = builtProfile();
    for (const TClientKeyForm form : {TClientKeyForm::pkcs8, TClientKeyForm::ec}) {
        const TIssuedCertificate issued = provider_.providerCa().issueClient("another form", false, form);
        answerWith(200, issued.privateKeyPem + issued.certificatePem);
        load(profile);
        renew();
        const std::string renewed = editor();
        EXPECT_NE(renewed.find(blockOf("cert", issued.certificatePem)), std::string::npos) << renewed;
        EXPECT_NE(renewed.find(blockOf("key", issued.privateKeyPem)), std::string::npos) << renewed;
        EXPECT_EQ(verifyIssued(between(renewed, "<cert>", "</cert>"), between(renewed, "<key>", "</key>"),
                               between(renewed, "<ca>", "</ca>")),
                  "ok")
            << issued.privateKeyPem;
    }
}

// A new certificate and key belong together: a profile whose certificate or key is not exactly
// one inline block would lose the half renewal cannot replace, so it is refused before the
// provider is asked for a certificate.
TEST_F(RenewalTest, RefusesAProfileItCannotRenewWholeBeforeFetching) {
    constexpr std::string_view refused = "This profile cannot be renewed: ";
    const std::array<std::pair<std::string, std::string>, 8> cases{{
        {"client\r\ncert client.crt\r\n<key>\r\nOLD KEY\r\n</key>\r\n",
         "its certificate is a file reference (\"cert client.crt\"), not a <cert> block."},
        {"client\n<cert>\nOLD CERT\n</cert>\n  key  /etc/openvpn/client.key\n",
         "its private key is a file reference (\"key  /etc/openvpn/client.key\"), not a <key> block."},
        {"client\ncert client.crt\nkey client.key\nkey-direction 1\n",
         "its certificate is a file reference (\"cert client.crt\"), not a <cert> block, and its private key is a "
         "file reference (\"key client.key\"), not a <key> block."},
        {"<cert>\nA\n</cert>\nbetween\n<cert>\nB\n</cert>\n<key>\nK\n</key>\n", "it has 2 <cert> blocks."},
        {"<cert>\nA\n</cert>\n<key>\r\n \r\n</key>\n", "its <key> block is empty."},
        {"<cert>\nA\n</cert>\ncert client.crt\n<key>\nK\n</key>\n",
         "its certificate is given twice, in a <cert> block and as \"cert client.crt\"."},
        {"</cert> closing before opening <cert>\n<key>\nK\n</key>", "its </cert> comes before <cert>."},
        {"client\nremote gw1.velmor.test 1194\n", "it has no <cert> block, and it has no <key> block."},
    }};
    for (const auto& [profile, reason] : cases) {
        load(profile);
        try {
            renew();
            ADD_FAILURE() << "renewed: " << profile;
        } catch (const TAppError& error) {
            EXPECT_EQ(error.what(), std::string(refused) + reason) << profile;
        }
        EXPECT_EQ(editor(), profile);
        EXPECT_TRUE(view_.effects.empty()) << profile;
    }
    EXPECT_TRUE(provider_.requestedPaths().empty());
    EXPECT_TRUE(provider_.issuedCertificates().empty());
}

TEST_F(RenewalTest, AFailedFetchLeavesTheEditorAsItWas) {
    const std::string profile = builtProfile();
    load(profile);
    answerWith(404, "gone");
    EXPECT_THROW(renew(), TAppError);
    EXPECT_EQ(editor(), profile);
    EXPECT_TRUE(view_.effects.empty());
}

TEST_F(RenewalTest, RefusesACaptureThatCouldLeaveItsBlock) {
    const TIssuedCertificate issued = issueClient("unsafe");
    const std::string certificateBody = regexCapture(issued.certificatePem, certExpression, 1);
    const std::array<std::pair<std::string, std::string_view>, 4> cases{{
        {"-----BEGIN CERTIFICATE-----\n</cert>\nup /bin/sh\n-----END CERTIFICATE-----\n" + issued.privateKeyPem,
         "the client certificate"},
        {issued.certificatePem + "-----BEGIN RSA PRIVATE KEY-----\n\\x3c/key>\n-----END RSA PRIVATE KEY-----",
         "the private key"},
        {issued.certificatePem + "-----BEGIN RSA PRIVATE KEY-----\n$0\n-----END RSA PRIVATE KEY-----",
         "the private key"},
        {"-----BEGIN CERTIFICATE-----" + certificateBody + "<-----END CERTIFICATE-----\n" + issued.privateKeyPem,
         "the client certificate"},
    }};
    const std::string profile = builtProfile();
    load(profile);
    for (const auto& [body, field] : cases) {
        answerWith(200, body);
        try {
            renew();
            ADD_FAILURE() << "accepted " << body;
        } catch (const TAppError& error) {
            EXPECT_EQ(error.what(), "Unsafe text in " + std::string(field) + ": the profile would get extra lines.")
                << body;
        }
        EXPECT_EQ(editor(), profile) << body;
        EXPECT_TRUE(view_.effects.empty()) << body;
    }
}

// The API host's certificate comes from the provider's own CA, which only the CA text of
// the profile vouches for; the settings trust the web server's CA alone.
class RenewalUnderProviderCaTest : public RenewalTest {
protected:
    RenewalUnderProviderCaTest() : RenewalTest({.apiUnderProviderCa = true}) {}
};

TEST_F(RenewalUnderProviderCaTest, TrustsTheCaCarriedByTheProfile) {
    const std::string profile = builtProfile();
    const TTestCa stranger("Another CA");
    const std::array<std::pair<std::string, bool>, 4> cases{{
        {profile, true},
        {regexReplace(profile, "<ca>(?s)(.*)</ca>", "<ca>\r\n" + stranger.certificatePem() + "</ca>", false), false},
        {regexReplace(profile, "<ca>(?s)(.*)</ca>", "<ca>\r\nno certificate\r\n</ca>", false), false},
        {regexReplace(profile, "<ca>(?s)(.*)</ca>", "", false), false},
    }};
    for (const auto& [text, trusted] : cases) {
        load(text);
        const std::size_t issuedBefore = provider_.issuedCertificates().size();
        if (trusted) {
            EXPECT_NO_THROW(renew()) << text;
            EXPECT_EQ(provider_.issuedCertificates().size(), issuedBefore + 1);
            EXPECT_NE(editor().find(certificateBlockFor(lastDownload())), std::string::npos);
        } else {
            EXPECT_THROW(renew(), TAppError) << text;
            EXPECT_EQ(editor(), text);
        }
    }
}

TEST_F(RenewalTest, LoadStoresThePathEmptiesTheEditorThenReadsTheFile) {
    view_.openAnswers = {std::nullopt, write("good.ovpn", "A\r\nB"), path("missing.ovpn")};
    view_.editors[TEditor::renewMemo] = "before";

    btnLoadProfileClick(state_, view_);
    EXPECT_TRUE(view_.effects.empty()) << "cancel changes nothing";
    EXPECT_EQ(state_.loadedProfileFileName, "");

    btnLoadProfileClick(state_, view_);
    EXPECT_EQ(view_.effects, (std::vector<std::string>{"editor renewMemo", "editor renewMemo", "enable btnRenewCert",
                                                       "enable btnSaveProfile"}));
    EXPECT_EQ(editor(), "A\r\nB");
    EXPECT_EQ(state_.loadedProfileFileName, path("good.ovpn"));

    view_.effects.clear();
    view_.enabled[TControl::btnRenewCert] = false;
    try {
        btnLoadProfileClick(state_, view_);
        ADD_FAILURE() << "a missing file loaded";
    } catch (const TAppError& error) {
        EXPECT_EQ(error.what(), "Unable to open file \"" + path("missing.ovpn") + "\": No such file or directory");
    }
    EXPECT_EQ(state_.loadedProfileFileName, path("missing.ovpn"));
    EXPECT_EQ(editor(), "");
    EXPECT_FALSE(view_.isEnabled(TControl::btnRenewCert)) << "the buttons keep their state";
    EXPECT_TRUE(view_.isEnabled(TControl::btnSaveProfile));
}

TEST_F(RenewalTest, SaveProposesTheLoadedFileAndReplacesIt) {
    load("old\r\n<cert>\r\nx\r\n</cert>\r\n<key>\r\ny\r\n</key>");
    renew();
    const std::string loaded = state_.loadedProfileFileName;

    view_.saveAnswers = {std::nullopt, loaded};
    btnSaveProfileClick(state_, view_);
    EXPECT_EQ(read(loaded), "old\r\n<cert>\r\nx\r\n</cert>\r\n<key>\r\ny\r\n</key>") << "cancel writes nothing";
    btnSaveProfileClick(state_, view_);
    EXPECT_EQ(view_.proposedSaveNames, (std::vector<std::string>{loaded, loaded}));
    std::string expected;
    for (const char c : editor() + "\n") {
        if (c != '\r') expected += c;
    }
    EXPECT_EQ(read(loaded), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator{}), 1);
}

}  // namespace
