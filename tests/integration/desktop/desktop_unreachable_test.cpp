// Renewal on a machine without NetworkManager (no system bus, or none on it): the profile is
// renewed as before, the command ends with status 0, and one line says why no connection was
// updated.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console_commands.h"
#include "desktop/connection_record.h"
#include "support/command_line_run.h"
#include "support/fake_provider.h"
#include "support/network_manager_sandbox.h"
#include "support/system_bus_address.h"
#include "support/temp_folder.h"

namespace {

class DesktopUnreachable : public ::testing::Test {
protected:
    TCommandRun run(const std::vector<std::string>& arguments) const {
        return runInProcess(provider_.settings(), arguments);
    }

    // A profile renewed as before: saved with the certificate issued last.
    void expectRenewedAsBefore(const TCommandRun& renewed) const {
        EXPECT_EQ(renewed.status, 0) << renewed.err;
        EXPECT_EQ(renewed.err, "");
        EXPECT_TRUE(renewed.out.starts_with("Renewed the certificate in " + profile_ + "\n")) << renewed.out;
        const std::string issued = provider_.issuedCertificates().back();
        const std::string certificate = issued.substr(issued.find("-----BEGIN CERTIFICATE-----"));
        EXPECT_NE(TTempFolder::readFile(profile_).find(certificate.substr(0, 200)), std::string::npos);
    }

    void SetUp() override {
        const TCommandRun generated = run({"generate", "--output", profile_});
        ASSERT_EQ(generated.status, 0) << generated.err;
    }

    TFakeProvider provider_;
    TTempFolder files_;
    std::string profile_ = files_.file("gw1.ovpn");
};

TEST_F(DesktopUnreachable, WithoutASystemBusRenewalSucceedsAndSaysWhyNoConnectionWasUpdated) {
    const TSystemBusAddress bus("unix:path=" + files_.file("no-bus-here"));
    const TCommandRun renewed = run({"renew", profile_});
    expectRenewedAsBefore(renewed);
    EXPECT_TRUE(renewed.out.ends_with("\nNo desktop connection was updated: the system bus cannot be reached.\n"))
        << renewed.out;

    // No bus means no NetworkManager on this machine: no connections, rather than unknown ones.
    const TCommandRun shown = run({"show", profile_});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("\nDesktop connections: none, the system bus cannot be reached\n"), std::string::npos)
        << shown.out;
}

TEST_F(DesktopUnreachable, WithoutNetworkManagerOnTheBusRenewalSucceedsAndSaysSo) {
    if (const auto why = TPrivateSystemBus::unavailableReason()) GTEST_SKIP() << *why;
    TTempFolder busFolder("velmor-bus");
    const TPrivateSystemBus privateBus(busFolder);
    const TSystemBusAddress bus(privateBus.address());
    const TCommandRun renewed = run({"renew", profile_});
    expectRenewedAsBefore(renewed);
    EXPECT_TRUE(renewed.out.ends_with("\nNo desktop connection was updated: NetworkManager is not running.\n"))
        << renewed.out;

    // Before the certificate is due nothing is fetched, but the desktop step still runs (it mends
    // what an earlier run left behind) and says the same.
    const std::size_t issuedBefore = provider_.issuedCertificates().size();
    const TCommandRun skipped = run({"renew", profile_, "--if-expiring-within", "14"});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(skipped.err, "");
    EXPECT_NE(skipped.out.find("\nNot renewed: the certificate lasts more than 14 days.\n"), std::string::npos)
        << skipped.out;
    EXPECT_TRUE(skipped.out.ends_with("\nNo desktop connection was updated: NetworkManager is not running.\n"))
        << skipped.out;
    EXPECT_EQ(provider_.issuedCertificates().size(), issuedBefore);

    const TCommandRun shown = run({"show", profile_});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("\nDesktop connections: none, NetworkManager is not running\n"), std::string::npos)
        << shown.out;
}

// A connection on record may lag behind while NetworkManager is away: that is never "none".
TEST_F(DesktopUnreachable, ConnectionsOnRecordAreNamedAsNotUpdatedAndShownAsUnknown) {
    const std::string uuid = "5f0c3a9e-7b1d-4e2a-8c6f-0d9e8b7a6c5d";
    ::setenv("XDG_STATE_HOME", files_.file("state").c_str(), 1);
    TConnectionRecord record;
    record.connections = {uuid};
    writeConnectionRecord(connectionRecordPath(profile_), profile_, record);
    const TSystemBusAddress bus("unix:path=" + files_.file("no-bus-here"));

    const TCommandRun renewed = run({"renew", profile_});
    const TCommandRun shown = run({"show", profile_});
    ::unsetenv("XDG_STATE_HOME");

    EXPECT_EQ(renewed.status, 1) << renewed.out << renewed.err;
    EXPECT_EQ(renewed.err, "The desktop connection \"" + uuid +
                               "\" could not be updated: the system bus cannot be reached.\n");
    EXPECT_EQ(renewed.out.find("No desktop connection was updated"), std::string::npos) << renewed.out;
    EXPECT_NE(shown.out.find("\nDesktop connection: \"" + uuid + "\", unknown, the system bus cannot be reached\n"),
              std::string::npos)
        << shown.out;
}

}  // namespace
