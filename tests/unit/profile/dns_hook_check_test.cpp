#include "profile/dns_hook_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace {

enum class TScript { absent, present };
enum class TResolver { absent, notExecutable, present };
enum class TResolved { no, linkedResolvConf, stubNameserver, otherLink };

struct TMachine {
    TScript script;
    TResolver resolver;
    TResolved resolved;
};

// A folder made up like a machine's root with just the files the check looks at.
void makeRoot(const TTempFolder& root, const TMachine& machine) {
    std::filesystem::create_directories(root.file("etc/openvpn"));
    std::filesystem::create_directories(root.file("sbin"));
    if (machine.script == TScript::present) {
        root.write("etc/openvpn/update-resolv-conf", "#!/bin/bash\n", 0755);
    }
    if (machine.resolver != TResolver::absent) {
        root.write("sbin/resolvconf", "#!/bin/sh\n", machine.resolver == TResolver::present ? 0755 : 0644);
    }
    switch (machine.resolved) {
        case TResolved::no:
            root.write("etc/resolv.conf", "nameserver 192.168.1.1\nsearch lan\n");
            break;
        case TResolved::linkedResolvConf:
            std::filesystem::create_symlink("../run/systemd/resolve/stub-resolv.conf", root.file("etc/resolv.conf"));
            break;
        case TResolved::stubNameserver:
            root.write("etc/resolv.conf", "# written by hand\r\nnameserver 127.0.0.53\r\noptions edns0\r\n");
            break;
        case TResolved::otherLink:
            std::filesystem::create_directories(root.file("run/resolvconf"));
            root.write("run/resolvconf/resolv.conf", "nameserver 10.0.0.1\n");
            std::filesystem::create_symlink("../run/resolvconf/resolv.conf", root.file("etc/resolv.conf"));
            break;
    }
}

TEST(DnsHookState, FollowsTheScriptItsResolverProgramAndSystemdResolved) {
    using enum TDnsHookState;
    struct TCase {
        TMachine machine;
        TDnsHookState expected;
    };
    constexpr std::array cases{
        TCase{{TScript::present, TResolver::present, TResolved::no}, works},
        TCase{{TScript::present, TResolver::present, TResolved::otherLink}, works},
        TCase{{TScript::present, TResolver::absent, TResolved::no}, resolverMissing},
        TCase{{TScript::present, TResolver::notExecutable, TResolved::no}, resolverMissing},
        TCase{{TScript::absent, TResolver::present, TResolved::no}, scriptMissing},
        TCase{{TScript::absent, TResolver::absent, TResolved::no}, scriptMissing},
        // Under systemd-resolved a resolvconf (often resolvectl under that name) does not help.
        TCase{{TScript::present, TResolver::present, TResolved::linkedResolvConf}, systemdResolved},
        TCase{{TScript::present, TResolver::absent, TResolved::linkedResolvConf}, systemdResolved},
        TCase{{TScript::absent, TResolver::absent, TResolved::stubNameserver}, systemdResolved},
        TCase{{TScript::present, TResolver::present, TResolved::stubNameserver}, systemdResolved},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TTempFolder root;
        makeRoot(root, cases[i].machine);
        EXPECT_EQ(dnsHookState(root.path()), cases[i].expected) << "case " << i;
    }
}

TEST(DnsHookState, AMachineWithoutResolvConfIsNoSystemdResolvedMachine) {
    const TTempFolder root;
    std::filesystem::create_directories(root.file("etc/openvpn"));
    root.write("etc/openvpn/update-resolv-conf", "#!/bin/bash\n", 0755);
    EXPECT_EQ(dnsHookState(root.path()), TDnsHookState::resolverMissing);
}

constexpr std::string_view keyEnd = "-----END RSA PRIVATE KEY-----\r\n</key>";
const std::string linuxProfile =
    std::string(keyEnd) + "\nup /etc/openvpn/update-resolv-conf\r\ndown /etc/openvpn/update-resolv-conf\n";

TEST(ResolvConfHook, IsFoundOnlyAsAWholeUpOrDownLine) {
    struct TCase {
        std::string text;
        bool holds;
    };
    const std::array cases{
        TCase{linuxProfile, true},
        TCase{std::string(keyEnd), false},
        TCase{"up /etc/openvpn/update-resolv-conf", true},
        TCase{"client\ndown /etc/openvpn/update-resolv-conf\r\n", true},
        TCase{"# up /etc/openvpn/update-resolv-conf\n", false},
        TCase{"up /etc/openvpn/update-resolv-conf.sh\n", false},
        TCase{"up /etc/openvpn/update-systemd-resolved\n", false},
        TCase{"", false},
    };
    for (const auto& [text, holds] : cases) {
        EXPECT_EQ(holdsResolvConfHook(text), holds) << text;
    }
}

TEST(DnsHookNote, NamesTheFixThatFitsTheMachine) {
    struct TCase {
        TMachine machine;
        std::string_view fix;  // empty: no note
        std::string_view notNamed;
    };
    constexpr std::array cases{
        TCase{{TScript::present, TResolver::present, TResolved::no}, "", ""},
        TCase{{TScript::present, TResolver::absent, TResolved::no},
              "install the package resolvconf,",
              "systemd-resolved"},
        TCase{{TScript::absent, TResolver::absent, TResolved::no},
              "install the packages openvpn (which ships the script) and resolvconf,",
              "systemd-resolved"},
        TCase{{TScript::present, TResolver::present, TResolved::linkedResolvConf},
              "install the package openvpn-systemd-resolved and use its up and down lines",
              "package resolvconf"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TTempFolder root;
        makeRoot(root, cases[i].machine);
        const std::optional<std::string> note = dnsHookNote(linuxProfile, root.path());
        if (cases[i].fix.empty()) {
            EXPECT_EQ(note, std::nullopt) << "case " << i;
            continue;
        }
        ASSERT_TRUE(note) << "case " << i;
        EXPECT_NE(note->find(cases[i].fix), std::string::npos) << *note;
        EXPECT_NE(note->find("import the profile into the desktop's network settings"), std::string::npos) << *note;
        EXPECT_EQ(note->find(cases[i].notNamed), std::string::npos) << *note;
        EXPECT_EQ(note->find('\n'), std::string::npos) << *note;
        // A profile without the hook is fine anywhere.
        EXPECT_EQ(dnsHookNote(keyEnd, root.path()), std::nullopt) << "case " << i;
    }
}

}  // namespace
