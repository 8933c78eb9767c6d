// The notice of a failed background renewal in the user's language: in German its title and
// text are German, the failed step's message included, and under the pseudo-language every
// part of it is marked. Run in-process like the daily timer's renewal, with a recording
// notification service on a session bus of the test's own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "support/fake_provider.h"
#include "support/notification_recorder.h"
#include "support/renewal_notice_fixture.h"
#include "support/temp_folder.h"
#include "support/translated_text.h"

namespace {

using namespace std::chrono_literals;

class RenewalNoticeLanguage : public TRenewalNoticeFixture {
protected:
    void TearDown() override { speakEnglish(); }

    // The notice of a timer's run that fails three days before the certificate ends: the
    // provider answers the renewal with an error, or nothing listens where it is asked.
    TRecordedNotice failedRenewalNotice(bool refused = false) {
        const TNotificationRecorder desktop(bus_->address(), false);
        EXPECT_TRUE(desktop.ready());
        provider.clearAnswers();
        provider.setClientCertificateLifetime(72h);
        const std::string profile = files.file("ending.ovpn");
        EXPECT_EQ(run({"generate", "--output", profile}).status, 0);
        provider.answer("/3/cert", 500, "down for maintenance\n");
        TProviderSettings renewal = provider.settings();
        if (refused) renewal.renewCertUrl = "https://127.0.0.1:1/3/cert";
        EXPECT_EQ(run({"renew", profile, "--if-expiring-within", "14", "--notify-on-failure"}, renewal).status, 1);
        const std::vector<TRecordedNotice> notices = desktop.waitFor(1, 3s);
        return notices.empty() ? TRecordedNotice{} : notices.front();
    }
};

// The failed step's message in the text, with the system's cause where there is one: a German
// noun keeps its capital, and nothing is quoted in English quotes.
TEST_F(RenewalNoticeLanguage, TheNoticeIsGerman) {
    if (!speakLanguage("de", "de_DE.UTF-8", builtCatalogues().localeFolder)) {
        GTEST_SKIP() << "no German locale (scripts/install-deps test generates de_DE.UTF-8)";
    }
    const std::set<std::string> english = englishOnlyWords(builtCatalogues());
    const struct {
        bool refused;
        const char* message;
    } failures[] = {
        {false, "Unerwarteter Statuscode in der Antwort: 500."},
        {true, " ist fehlgeschlagen. Verbindungsaufbau abgelehnt."},
    };
    for (const auto& [refused, message] : failures) {
        const TRecordedNotice notice = failedRenewalNotice(refused);
        EXPECT_EQ(notice.title, "VPN-Zertifikat von ending.ovpn nicht erneuert");
        EXPECT_NE(notice.body.find("; die Erneuerung ist gescheitert: Client-Zertifikat "), std::string::npos)
            << notice.body;
        EXPECT_TRUE(notice.body.ends_with(message)) << notice.body;
        for (const std::string& text : {notice.application, notice.title, notice.body}) {
            EXPECT_EQ(englishWordsIn(text, english), "") << text;
            EXPECT_EQ(straightQuotesIn(text), "") << text;
        }
    }
}

TEST_F(RenewalNoticeLanguage, EveryPartOfTheNoticeIsMarkedUnderThePseudoLanguage) {
    ASSERT_TRUE(speakLanguage(std::string(pseudoLanguage), pseudoLocale, builtCatalogues().localeFolder));
    const TRecordedNotice notice = failedRenewalNotice();
    ASSERT_FALSE(notice.title.empty()) << "no notice came";
    for (const std::string& text : {notice.application, notice.title, notice.body}) {
        EXPECT_EQ(unmarkedWords(text), "") << text;
    }
}

}  // namespace
