// The timer's unit name: a profile's path escaped as systemd escapes paths, and the longest
// name systemd takes.

#include "desktop/renewal_timer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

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

// systemd takes unit names of at most 255 bytes; "velmor-vpn-renew@" and ".timer" take 23.
TEST(RenewalTimerUnit, ANameLongerThanSystemdTakesIsRefused) {
    const std::string longest = "/" + std::string(232, 'p');
    EXPECT_EQ(renewalTimerUnit(longest).size(), 255u);
    EXPECT_THROW(renewalTimerUnit(longest + "p"), TAppError);
    // Escaping makes the name longer than the path: 60 blanks take 240 bytes.
    EXPECT_THROW(renewalTimerUnit("/" + std::string(60, ' ')), TAppError);
}

}  // namespace
