// add-to-desktop's own rules on a stand-in for NetworkManager, with the real OpenVPN plugin
// reading the profile: no daemon, no root.

#include "desktop/desktop_addition.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "desktop/connection_record.h"
#include "support/fake_connection_store.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct TCertificates {
    TTestCa ca{"Velmor Addition Test CA"};
    TIssuedCertificate client = ca.issueClient("client-add", true);
    TIssuedCertificate other = ca.issueClient("client-other", true);
};
const TCertificates& certificates() {
    static const TCertificates made;
    return made;
}

std::string profileWith(const std::string& certificatePem, const std::string& keyPem) {
    return "client\ndev tun\nproto udp\nremote gw1.velmor.test 1194\n<ca>\n" + certificates().ca.certificatePem() +
           "</ca>\n<cert>\n" + certificatePem + "</cert>\n<key>\n" + keyPem + "</key>\n";
}

class DesktopAdditionRules : public ::testing::Test {
protected:
    // The plugin writes its copies under the home folder, which GLib reads once a process: one
    // home for all the tests here.
    static void SetUpTestSuite() {
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        home_ = std::make_unique<TTempFolder>();
        ::setenv("HOME", home_->path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (savedHome_) {
            ::setenv("HOME", savedHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        home_.reset();
    }

    void SetUp() override {
        try {
            add();
        } catch (const TAppError& error) {
            if (std::string(error.what()).find("plugin is not installed") != std::string::npos)
                GTEST_SKIP() << error.what();
            FAIL() << error.what();
        }
        store_ = TFakeConnectionStore{};
        ::unlink(recordPath().c_str());
        removeCopies();
    }
    void TearDown() override { removeCopies(); }
    void removeCopies() const {
        for (const std::string& copy : copies()) ::unlink((copyFolder() + "/" + copy).c_str());
    }

    TDesktopAddition add(std::optional<std::string> name = std::nullopt) {
        return addProfileToStore(store_, {profile_, std::move(name), recordPath(), "tester"});
    }
    std::string recordPath() const { return files_.file("state/record"); }
    // Where this machine's OpenVPN plugin writes the copies (1.10 under the home, from 1.12 on in
    // the data folder); the add in SetUp made it.
    std::string copyFolder() const {
        const std::string underHome = home_->file(".cert/nm-openvpn");
        if (std::filesystem::exists(underHome)) return underHome;
        const char* data = std::getenv("XDG_DATA_HOME");
        return std::string(data != nullptr ? data : "") + "/networkmanagement/certificates/nm-openvpn";
    }
    std::vector<std::string> copies() const { return TTempFolder::entriesOf(copyFolder()); }
    std::vector<std::string> recorded() const { return readConnectionRecord(recordPath()).connections; }

    // Nothing of a refused run stays: no connection, no copy, no record entry.
    void expectNothingLeft() const {
        EXPECT_THAT(store_.saved, IsEmpty());
        EXPECT_THAT(copies(), IsEmpty());
        EXPECT_THAT(recorded(), IsEmpty());
    }

    static inline std::optional<std::string> savedHome_;
    static inline std::unique_ptr<TTempFolder> home_;
    TTempFolder files_;
    std::string profile_ = files_.write(
        "gw1.ovpn", profileWith(certificates().client.certificatePem, certificates().client.privateKeyPem), 0600);
    TFakeConnectionStore store_;
};

TEST_F(DesktopAdditionRules, AddsAPrivateConnectionThenUpdatesItInPlace) {
    const TDesktopAddition added = add();
    EXPECT_FALSE(added.updated);
    EXPECT_EQ(added.name, "gw1.velmor.test (UDP)");
    ASSERT_EQ(store_.saved.size(), 1u);
    const TFakeConnectionStore::TSaved first = store_.saved.front();
    EXPECT_FALSE(first.replace);
    EXPECT_TRUE(first.certificatePath.starts_with(copyFolder() + "/")) << first.certificatePath;
    // Without the permission every account of the machine could use the user's VPN identity.
    EXPECT_THAT(first.permissions, ElementsAre("user:tester"));
    EXPECT_THAT(recorded(), ElementsAre(first.uuid));
    EXPECT_EQ(TTempFolder::readFile(first.certificatePath).find(certificates().client.certificatePem.substr(0, 40)),
              0u);

    const TDesktopAddition again = add();
    EXPECT_TRUE(again.updated);
    EXPECT_FALSE(again.leftAlone);
    EXPECT_EQ(again.name, added.name);
    ASSERT_EQ(store_.saved.size(), 2u);
    EXPECT_TRUE(store_.saved[1].replace);
    EXPECT_EQ(store_.saved[1].uuid, first.uuid);
    EXPECT_THAT(recorded(), ElementsAre(first.uuid));
}

TEST_F(DesktopAdditionRules, WhatCanBeKnownBeforehandIsRefusedBeforeAnythingIsWritten) {
    struct TCase {
        const char* what;
        std::string profileText;
        std::optional<std::string> name;
        const char* reasonPart;
    };
    const TCertificates& made = certificates();
    const std::vector<TCase> cases{
        {"a key of another certificate", profileWith(made.client.certificatePem, made.other.privateKeyPem),
         std::nullopt, "does not belong to its certificate"},
        {"no key", profileWith(made.client.certificatePem, ""), std::nullopt, "does not belong to its certificate"},
        {"a name NetworkManager cannot store", TTempFolder::readFile(profile_), std::string(3000, 'n'),
         "name is too long"},
        {"an empty name", TTempFolder::readFile(profile_), std::string(), "name is empty"},
    };
    for (const TCase& row : cases) {
        files_.write("gw1.ovpn", row.profileText, 0600);
        try {
            add(row.name);
            ADD_FAILURE() << row.what << ": taken";
        } catch (const TAppError& refused) {
            EXPECT_THAT(refused.what(), HasSubstr(row.reasonPart)) << row.what;
        }
        expectNothingLeft();
    }
}

TEST_F(DesktopAdditionRules, ARefusedConnectionLeavesNoCopyAndNoRecordEntry) {
    store_.refusal = "NetworkManager refused the connection: error writing to file";
    EXPECT_THROW(add(), TAppError);
    expectNothingLeft();

    // A store that does not answer may still make the connection: the entry and the files stay,
    // so that the next add finds it rather than making a second.
    store_.refusal.reset();
    store_.silence = "NetworkManager did not answer within 30 s";
    EXPECT_THROW(add(), TStoreUnreachable);
    EXPECT_EQ(recorded().size(), 1u);
    EXPECT_THAT(copies(), ::testing::Not(IsEmpty()));
}

TEST_F(DesktopAdditionRules, ARecordedConnectionPointedElsewhereIsLeftAndANewOneAdded) {
    const TDesktopAddition first = add();
    ASSERT_EQ(store_.connections.size(), 1u);
    store_.connections.front().id = "Home VPN";
    const std::string elsewhere = files_.write("home-cert.pem", certificates().other.certificatePem, 0600);
    store_.connections.front().certificatePath = elsewhere;

    const TDesktopAddition second = add();
    EXPECT_FALSE(second.updated);
    EXPECT_EQ(second.leftAlone, "Home VPN");
    ASSERT_EQ(store_.saved.size(), 2u);
    EXPECT_FALSE(store_.saved[1].replace);
    EXPECT_NE(store_.saved[1].uuid, store_.saved[0].uuid);
    EXPECT_EQ(TTempFolder::readFile(elsewhere), certificates().other.certificatePem);
}

TEST_F(DesktopAdditionRules, ANameAnotherConnectionHasIsTakenAndSaidSo) {
    store_.connections = {{"gw1.velmor.test (UDP)", "0c6e2a4b-1111-4d1e-9a7b-3f1d2e4c5a6b", "", "",
                           TConnectionScope::systemWide}};
    EXPECT_TRUE(add().nameTaken);
    EXPECT_FALSE(add("Velmor at work").nameTaken);
}

}  // namespace
