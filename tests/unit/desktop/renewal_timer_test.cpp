// The timer's unit name: a profile's path escaped as systemd escapes paths, and the longest
// name systemd takes; switching a timer whole or not at all, against a recording manager.

#include "desktop/renewal_timer.h"

#include "desktop/systemd_unit_name.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(RenewalTimerUnit, PathsAreEscapedAsSystemdEscapesThem) {
    struct TCase {
        std::string path;
        const char* escaped;
    };
    const std::array cases{
        TCase{"/home/you/profile.ovpn", "home-you-profile.ovpn"},
        TCase{"/", "-"},
        TCase{"//a//b/", "a-b"},
        TCase{"/home/velmor-tester/My Profiles/gw-1 tcp.ovpn",
              "home-velmor\\x2dtester-My\\x20Profiles-gw\\x2d1\\x20tcp.ovpn"},
        // A leading "." would make a hidden unit; only the very first one is escaped.
        TCase{"/.hidden/x", "\\x2ehidden-x"},
        TCase{"/a/.b", "a-.b"},
        TCase{"/a:b_c.d", "a:b_c.d"},
        TCase{"/-", "\\x2d"},
        TCase{"/a\\b", "a\\x5cb"},
        TCase{"/x~y+z@w", "x\\x7ey\\x2bz\\x40w"},
        // Bytewise: UTF-8 letters become their bytes, and so does text that is not UTF-8.
        TCase{"/\xC3\xBC", "\\xc3\\xbc"},
        TCase{"/a\xFF", "a\\xff"},
        TCase{"/tab\there\nline", "tab\\x09here\\x0aline"},
    };
    for (const auto& [path, escaped] : cases) {
        EXPECT_EQ(systemdEscapedPath(path), escaped) << path;
    }
    EXPECT_EQ(renewalTimerUnit("/home/you/profile.ovpn"), "velmor-vpn-renew@home-you-profile.ovpn.timer");
}

// systemd takes unit names of at most 255 bytes; "velmor-vpn-renew@" takes 17, ".timer" 6 and
// ".service" 8, so the service's name is the one that must fit.
TEST(RenewalTimerUnit, ANameLongerThanSystemdTakesIsRefusedForTheTimerAndItsService) {
    const std::string longest = "/" + std::string(230, 'p');
    EXPECT_EQ(renewalTimerUnit(longest).size(), 253u);
    EXPECT_EQ(renewalServiceUnit(renewalTimerUnit(longest)).size(), 255u);
    // Timer names of 254 and 255 bytes fit, but their services do not.
    EXPECT_THROW(renewalTimerUnit(longest + "p"), TAppError);
    EXPECT_THROW(renewalTimerUnit(longest + "pp"), TAppError);
    // Escaping makes the name longer than the path: 60 blanks take 240 bytes.
    EXPECT_THROW(renewalTimerUnit("/" + std::string(60, ' ')), TAppError);
}

TEST(RenewalTimerUnit, NamesArePrintedSoThatAShellPassesThemOnUnchanged) {
    EXPECT_EQ(shellQuotedUnit("velmor-vpn-renew@home-you-p.ovpn.timer"), "velmor-vpn-renew@home-you-p.ovpn.timer");
    EXPECT_EQ(shellQuotedUnit("velmor-vpn-renew@My\\x20P.timer"), "'velmor-vpn-renew@My\\x20P.timer'");
    EXPECT_EQ(shellQuotedUnit("a'b"), "'a'\\''b'");
}

// A manager that records what it is asked and fails the steps it is told to fail.
class TRecordingManager : public TUserServiceManager {
public:
    std::set<std::string> failing;  // "enable", "start", …
    bool enableLinks = true;        // whether enabling makes a link (false: it was enabled before)
    std::vector<std::string> asked;

    bool enable(const std::string&) override { return step("enable") && enableLinks; }
    bool disable(const std::string&) override { return step("disable"); }
    void start(const std::string&) override { step("start"); }
    void stop(const std::string&) override { step("stop"); }
    TRenewalTimerState state(const std::string& profile, const std::string& unit) override {
        step("state");
        return TRenewalTimerState{profile, unit, "enabled", true, true, std::nullopt};
    }

private:
    bool step(const std::string& name) {
        asked.push_back(name);
        if (failing.contains(name)) throw TAppError(name + " failed");
        return true;
    }
};

TEST(RenewalTimerSwitch, AFailedStepAfterTheEnableUndoesItAndTheErrorGoesOn) {
    struct TCase {
        const char* row;
        std::set<std::string> failing;
        bool enableLinks;
        std::vector<std::string> asked;
        bool throws;
    };
    const std::array cases{
        TCase{"all goes well", {}, true, {"enable", "start", "state"}, false},
        TCase{"the start fails", {"start"}, true, {"enable", "start", "disable"}, true},
        TCase{"the start and the undo fail: the start's error", {"start", "disable"}, true,
              {"enable", "start", "disable"}, true},
        // Enabled before this call: the user's own enable is not this call's to undo.
        TCase{"the start fails on a timer enabled before", {"start"}, false, {"enable", "start"}, true},
        TCase{"the enable fails", {"enable"}, true, {"enable"}, true},
    };
    for (const TCase& testCase : cases) {
        TRecordingManager manager;
        manager.failing = testCase.failing;
        manager.enableLinks = testCase.enableLinks;
        if (testCase.throws) {
            try {
                switchRenewalTimer(manager, "/home/you/p.ovpn", true);
                ADD_FAILURE() << testCase.row << ": no error";
            } catch (const TAppError& error) {
                EXPECT_EQ(std::string(error.what()), *testCase.failing.begin() == "disable" ? "start failed"
                                                                                            : *testCase.failing.begin() + " failed")
                    << testCase.row;
            }
        } else {
            EXPECT_EQ(switchRenewalTimer(manager, "/home/you/p.ovpn", true).unit, "velmor-vpn-renew@home-you-p.ovpn.timer");
        }
        EXPECT_EQ(manager.asked, testCase.asked) << testCase.row;
    }
}

// The names are checked before the manager is asked anything.
TEST(RenewalTimerSwitch, ATooLongPathAsksTheManagerNothing) {
    TRecordingManager manager;
    for (const bool on : {true, false}) {
        EXPECT_THROW(switchRenewalTimer(manager, "/" + std::string(231, 'p'), on), TAppError);
    }
    EXPECT_EQ(manager.asked, std::vector<std::string>{});
}

}  // namespace
