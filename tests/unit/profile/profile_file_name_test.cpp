#include "profile/profile_file_name.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace std::string_literals;

struct TNameCase {
    std::string_view behaviour;
    std::string gateway;
    std::string proposed;
};

TEST(ProposedProfileFileName, IsABareFileNameWhateverTheGatewayHostHolds) {
    const std::string longest = std::string(250, 'a') + ".ovpn";
    const std::array<TNameCase, 13> cases{{
        {"a host name", "gw1.velmor.net", "gw1.velmor.net.ovpn"},
        {"a relative path", "../../.bashrc", "_.._.bashrc.ovpn"},
        {"an absolute path", "/etc/profile.d/x", "_etc_profile.d_x.ovpn"},
        {"a trailing slash", "gw1/", "gw1_.ovpn"},
        {"nothing", "", "profile.ovpn"},
        {"dots only", "..", "profile.ovpn"},
        {"leading dots and blanks", " . \t.gw1. x", "gw1. x.ovpn"},
        {"NUL and control characters", "a\0b\nc\x7f"s, "a_b_c_.ovpn"},
        {"bytes that are not UTF-8", "gw\xFF\xC3", "gw__.ovpn"},
        {"UTF-8 text", "r\xC3\xA9seau", "r\xC3\xA9seau.ovpn"},
        {"a name too long for a file", std::string(300, 'a'), longest},
        {"a character cut by the length", std::string(249, 'a') + "\xC3\xA9", std::string(249, 'a') + ".ovpn"},
        {"a host that is only a slash", "/", "_.ovpn"},
    }};
    for (const auto& [behaviour, gateway, proposed] : cases) {
        EXPECT_EQ(proposedProfileFileName(gateway), proposed) << behaviour;
    }
}

}  // namespace
