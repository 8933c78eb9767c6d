// The daily timer's renewal (renew FILE --if-expiring-within 14 --notify-on-failure) run
// in-process against a fake provider, with a session bus of the test's own on which a
// recording notification service stands in for the desktop's.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "profile/certificate_validity.h"
#include "support/fake_provider.h"
#include "support/notification_recorder.h"
#include "support/renewal_notice_fixture.h"
#include "support/silent_unix_socket.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Long enough for a notice to cross the bus; a notice that should not come gets as long.
constexpr auto noticeWait = 3s;
// A waitFor with this timeout that returns no notices is how the tests show that nothing was sent.
constexpr auto quietWait = 500ms;

// Tests use the fixture's provider, files, run and bus_; each run executes the command in-process
// with the provider's settings.
class TimerRenewalNotice : public TRenewalNoticeFixture {
protected:
    // A profile whose certificate lasts `lifetime` from now.
    std::string profileLasting(std::chrono::seconds lifetime, const std::string& name) {
        // The short lifetime applies only to this generate. Setting it back to 84 days makes a
        // later successful renewal issue a certificate far from its end.
        provider.setClientCertificateLifetime(lifetime);
        const std::string path = files.file(name);
        EXPECT_EQ(run({"generate", "--output", path}).status, 0);
        provider.setClientCertificateLifetime(84 * 24h);
        return path;
    }

    TCommandRun timerRun(const std::string& profile) {
        // The daily timer's exact arguments: renew only within 14 days of the end, and send a
        // notice if that fails.
        return run({"renew", profile, "--if-expiring-within", "14", "--notify-on-failure"});
    }

    // Reads notAfter from the profile file. "(no certificate)" makes a body comparison fail
    // visibly when the profile holds no certificate that can be parsed.
    static std::string endText(const std::string& profile) {
        const auto validity = clientCertificateValidity(TTempFolder::readFile(profile));
        return validity ? utcDateTimeText(validity->notAfter) : "(no certificate)";
    }

    // How the command line names the step that failed.
    std::string certStep() const { return "Client certificate " + provider.settings().renewCertUrl + ": "; }
};

TEST_F(TimerRenewalNotice, AFailureNearTheEndGivesOneGNotificationThatTheNextDayReplaces) {
    // With true the notices arrive through org.gtk.Notifications; with false, as in the
    // freedesktop test, through org.freedesktop.Notifications.
    const TNotificationRecorder desktop(bus_->address(), true);
    ASSERT_TRUE(desktop.ready());
    struct TCase {
        std::chrono::seconds lifetime;
        const char* name;
        const char* bodyStart;
    };
    // 72 hours ahead gives "It ends"; a certificate that ended 30 minutes ago gives "It ended".
    const TCase cases[] = {
        {72h, "three-days.ovpn", "It ends "},
        {-30min, "ended.ovpn", "It ended "},
    };
    // Counts notices across both profiles: two runs each, so 1, 2, 3, 4, which the final check
    // confirms.
    std::size_t expected = 0;
    for (const auto& [lifetime, name, bodyStart] : cases) {
        provider.clearAnswers();
        const std::string profile = profileLasting(lifetime, name);
        const std::string before = TTempFolder::readFile(profile);
        provider.answer("/3/cert", 500, "down for maintenance\n");

        // Two runs stand for two days; the provider answers 500 on both.
        for (int day = 0; day < 2; ++day) {
            const TCommandRun result = timerRun(profile);
            EXPECT_EQ(result.status, 1) << name;
            EXPECT_EQ(result.err, certStep() + "Unexpected response status code: 500.\n") << name;
            ++expected;
            const std::vector<TRecordedNotice> notices = desktop.waitFor(expected, noticeWait);
            ASSERT_EQ(notices.size(), expected) << name << " day " << day;
            const TRecordedNotice& notice = notices.back();
            EXPECT_EQ(notice.service, "org.gtk.Notifications");
            EXPECT_EQ(notice.application, "org.velmor2ovpn.VelmorVpnToOpenVpn");
            EXPECT_TRUE(notice.id.starts_with("renewal-failed-")) << notice.id;
            EXPECT_EQ(notice.title, "VPN certificate of " + std::string(name) + " not renewed");
            EXPECT_EQ(notice.body,
                      bodyStart + endText(profile) + "; renewing failed: " + certStep() + "Unexpected response status code: 500.");
            EXPECT_EQ(notice.priority, "high");
            // A click opens the window with this profile on the Renew tab.
            EXPECT_EQ(notice.defaultAction, "app.open-profile");
            EXPECT_EQ(notice.defaultTarget, profile);
            if (day == 1) {
                // The same id, so the desktop puts the new notice in the old one's place.
                EXPECT_EQ(notice.id, notices[notices.size() - 2].id) << name;
            }
        }
        // A failed renewal leaves the profile file unchanged, byte for byte.
        EXPECT_EQ(TTempFolder::readFile(profile), before) << name;
    }
    const std::vector<TRecordedNotice> notices = desktop.notices();
    ASSERT_EQ(notices.size(), 4u);
    // notices[0] and notices[2] are the first notices of the two profiles.
    EXPECT_NE(notices[0].id, notices[2].id) << "each profile has a notice of its own";
}

TEST_F(TimerRenewalNotice, NothingIsSentFarFromTheEndOnSuccessOrWithoutTheOption) {
    const TNotificationRecorder desktop(bus_->address(), true);
    ASSERT_TRUE(desktop.ready());
    // Ten days is still inside the 14-day window, so renewal is tried and fails, yet unlike three
    // days it brings no notice.
    const std::string tenDays = profileLasting(10 * 24h, "ten-days.ovpn");
    const std::string threeDays = profileLasting(72h, "three-days.ovpn");

    provider.answer("/3/cert", 500, "down for maintenance\n");
    const TCommandRun far = timerRun(tenDays);
    EXPECT_EQ(far.status, 1);
    EXPECT_EQ(far.err, certStep() + "Unexpected response status code: 500.\n");
    // Without --notify-on-failure, a failure near the end sends nothing either.
    const TCommandRun byHand = run({"renew", threeDays, "--if-expiring-within", "14"});
    EXPECT_EQ(byHand.status, 1);

    provider.clearAnswers();
    // After clearAnswers the provider answers normally, and the renewal succeeds silently.
    const TCommandRun renewed = timerRun(threeDays);
    EXPECT_EQ(renewed.status, 0) << renewed.err;
    EXPECT_TRUE(renewed.out.starts_with("Renewed the certificate in ")) << renewed.out;

    // One wait covers all three runs: none of them produced a notice.
    EXPECT_EQ(desktop.waitFor(1, quietWait).size(), 0u);
}

TEST_F(TimerRenewalNotice, TheFreedesktopServiceGetsTheNoticeAndTheNumberToReplace) {
    const TNotificationRecorder desktop(bus_->address(), false);
    ASSERT_TRUE(desktop.ready());
    const std::string profile = profileLasting(72h, "fallback.ovpn");
    provider.answer("/3/cert", 500, "down for maintenance\n");

    ASSERT_EQ(timerRun(profile).status, 1);
    ASSERT_EQ(timerRun(profile).status, 1);
    const std::vector<TRecordedNotice> notices = desktop.waitFor(2, noticeWait);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].service, "org.freedesktop.Notifications");
    EXPECT_EQ(notices[0].title, "VPN certificate of fallback.ovpn not renewed");
    EXPECT_EQ(notices[0].body,
              "It ends " + endText(profile) + "; renewing failed: " + certStep() + "Unexpected response status code: 500.");
    // Urgency 2 is critical in the freedesktop notification protocol.
    EXPECT_EQ(notices[0].priority, "2") << "critical urgency";
    // Zero asks for a new notice. The second day passes the id the service returned for the first
    // notice, so the new one takes its place.
    EXPECT_EQ(notices[0].replacesId, 0u);
    EXPECT_EQ(notices[1].replacesId, notices[0].answeredId) << "the second day's notice replaces the first";
}

// The notice says what standard error says, the system's cause included, and standard error
// has it before the notice is tried.
TEST_F(TimerRenewalNotice, TheNoticeCarriesTheSystemsCause) {
    const TNotificationRecorder desktop(bus_->address(), true);
    ASSERT_TRUE(desktop.ready());
    const std::string profile = profileLasting(72h, "refused.ovpn");
    // Bound but not listening: a connection to the port is refused.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    TProviderSettings settings = provider.settings();
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    settings.renewCertUrl = "https://" + hostAndPort + "/3/cert";

    const TCommandRun result = run({"renew", profile, "--if-expiring-within", "14", "--notify-on-failure"}, settings);
    ::close(bound);
    EXPECT_EQ(result.status, 1);
    const std::string message = "Client certificate " + settings.renewCertUrl + ": Connect to " + hostAndPort + " failed.";
    // Standard error puts the system's cause on its own line. The notice joins it to the message
    // with a space and a final period.
    EXPECT_TRUE(result.err.starts_with(message + "\nConnection refused\n")) << result.err;
    const std::vector<TRecordedNotice> notices = desktop.waitFor(1, noticeWait);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].body, "It ends " + endText(profile) + "; renewing failed: " + message + " Connection refused.");
}

TEST_F(TimerRenewalNotice, WithoutASessionBusOrWithOneThatNeverAnswersNothingIsSentAndTheStatusStays) {
    const TNotificationRecorder desktop(bus_->address(), true);
    ASSERT_TRUE(desktop.ready());
    const std::string profile = profileLasting(72h, "no-bus.ovpn");
    provider.answer("/3/cert", 500, "down for maintenance\n");

    // An empty temporary folder with no bus socket, later used as XDG_RUNTIME_DIR, so no bus can
    // be found there either.
    const TTempFolder noBus("velmor-no-bus");
    // Accepts connections and never answers, so only a timeout can end the notice attempt.
    const TSilentUnixSocket hungBus;
    ASSERT_FALSE(hungBus.address().empty());
    struct TCase {
        const char* what;
        std::optional<std::string> address;  // DBUS_SESSION_BUS_ADDRESS; the runtime folder has no bus
    };
    const TCase cases[] = {
        {"an address where no socket is", "unix:path=" + noBus.file("bus")},
        {"no address", std::nullopt},
        {"a bus that takes the connection and never answers", hungBus.address()},
    };
    ::setenv("XDG_RUNTIME_DIR", noBus.path().c_str(), 1);
    for (const auto& [what, address] : cases) {
        // The command runs in-process, so changing the environment here changes what the next run
        // sees.
        if (address) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        const auto start = std::chrono::steady_clock::now();
        const TCommandRun result = timerRun(profile);
        // The notice gives up after a few seconds; this only proves that it gives up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << what;
        EXPECT_EQ(result.status, 1) << what;
        EXPECT_EQ(result.err, certStep() + "Unexpected response status code: 500.\n") << what;
    }
    // At least one accepted connection shows the hung-bus case really tried to send the notice.
    EXPECT_GE(hungBus.acceptedConnections(), 1) << "the notice was tried on the hung bus";
    // The recorder's own bus got nothing, since every run was pointed elsewhere.
    EXPECT_EQ(desktop.waitFor(1, quietWait).size(), 0u);
}

}  // namespace
