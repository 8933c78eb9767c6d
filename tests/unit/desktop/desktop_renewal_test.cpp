#include "desktop/desktop_renewal.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "desktop/certificate_identity.h"
#include "desktop/vpn_connection.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"

namespace {

using ::testing::ElementsAre;

std::string withCrLf(const std::string& text) {
    std::string converted;
    for (const char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

// A profile as the program saves it, around a client certificate and its key.
std::string profileWith(const TIssuedCertificate& client, const std::string& caPem) {
    return "client\nremote gw1.velmor.test 1194\n<ca>\n" + caPem + "</ca>\n<cert>\n" + client.certificatePem +
           "</cert>\n<key>\n" + client.privateKeyPem + "</key>\n";
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(folder);
    }
    return names;
}

class DesktopRenewal : public ::testing::Test {
protected:
    // A connection as the OpenVPN plugin's import leaves it: certificate and key in files of
    // their own, readable by the user alone.
    TVpnConnection imported(const std::string& name, const TIssuedCertificate& client,
                            const std::string& uuid = "8a4bd7a1-3c5e-4f0a-9d2b-6e1f0c7a5b3d") const {
        return {name, uuid, files_.write(name + "-cert.pem", client.certificatePem, 0600),
                files_.write(name + "-key.pem", client.privateKeyPem, 0600)};
    }

    TDesktopRenewal renew(const std::vector<TVpnConnection>& connections, const TConnectionChange& change) const {
        // The loaded profile may have CR LF line ends; the connections' files have LF.
        return renewConnections(connections, withCrLf(oldProfile_), newProfile_, ownFolder(), change);
    }

    std::string ownFolder() const { return files_.file("own/nm-openvpn"); }

    // Made once for all tests: RSA keys take a while. The new certificate has a key of its own.
    struct TCertificates {
        TTestCa ca{"Velmor Desktop Test CA"};
        TIssuedCertificate old = ca.issueClient("client-old");
        TIssuedCertificate renewed = ca.issueClient("client-new", true);
        TIssuedCertificate other = ca.issueClient("client-other");
    };
    static const TCertificates& certificates() {
        static const TCertificates made;
        return made;
    }

    const TTestCa& ca_ = certificates().ca;
    const TIssuedCertificate& old_ = certificates().old;
    const TIssuedCertificate& new_ = certificates().renewed;
    const TIssuedCertificate& other_ = certificates().other;
    std::string oldProfile_ = profileWith(old_, ca_.certificatePem());
    std::string newProfile_ = profileWith(new_, ca_.certificatePem());
    TTempFolder files_;
};

const TConnectionChange neverChanged = [](const TVpnConnection& connection, const std::string&, const std::string&) {
    ADD_FAILURE() << "the connection " << connection.id << " was changed although its files are the user's";
};

TEST_F(DesktopRenewal, AConnectionUsesTheProfileCertificateWhenTheFirstCertificateOfItsFileHasTheSameDerBytes) {
    struct TCase {
        const char* what;
        std::string fileText;
        bool uses;
    };
    const std::array<TCase, 7> cases{{
        {"the same PEM", old_.certificatePem, true},
        {"CR LF line ends", withCrLf(old_.certificatePem), true},
        {"a chain: the certificate, then its CA", old_.certificatePem + ca_.certificatePem(), true},
        {"words before the boundary", "subject=CN = client-old\n" + old_.certificatePem, true},
        {"a chain that starts with another certificate", ca_.certificatePem() + old_.certificatePem, false},
        {"another client certificate of the same CA", other_.certificatePem, false},
        {"no certificate", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n", false},
    }};
    const std::optional<std::string> der = profileCertificateDer(withCrLf(oldProfile_));
    ASSERT_TRUE(der);
    for (const auto& [what, fileText, uses] : cases) {
        const TVpnConnection connection{"vpn", "uuid", files_.write("cert.pem", fileText), ""};
        EXPECT_EQ(usesCertificate(connection, *der), uses) << what;
    }
    EXPECT_FALSE(usesCertificate({"vpn", "uuid", "", ""}, *der)) << "a connection without a certificate file";
    EXPECT_FALSE(usesCertificate({"vpn", "uuid", files_.file("gone.pem"), ""}, *der)) << "a file that is gone";
    EXPECT_FALSE(usesCertificate({"vpn", "uuid", files_.path(), ""}, *der)) << "a folder";
}

TEST_F(DesktopRenewal, RewritesTheUsersFilesOfTheConnectionsMadeFromTheProfileAndNoOthers) {
    const TVpnConnection udp = imported("gw1-udp", old_);
    const TVpnConnection tcp = imported("gw1-tcp", old_);
    const TVpnConnection sharing{"gw1-udp copy", "copy-uuid", udp.certificatePath, udp.keyPath};
    const TVpnConnection other = imported("other", other_);
    const TVpnConnection withoutFiles{"password only", "password-uuid", "", ""};
    ::chmod(tcp.keyPath.c_str(), 0640);  // the user's own choice of mode stays

    const TDesktopRenewal renewal = renew({udp, other, withoutFiles, tcp, sharing}, neverChanged);

    EXPECT_FALSE(renewal.unavailable);
    EXPECT_THAT(renewal.updated, ElementsAre("gw1-udp", "gw1-tcp", "gw1-udp copy"));
    EXPECT_TRUE(renewal.failures.empty()) << renewal.failures.front();
    for (const TVpnConnection& renewed : {udp, tcp}) {
        EXPECT_EQ(TTempFolder::readFile(renewed.certificatePath), new_.certificatePem) << renewed.id;
        EXPECT_EQ(TTempFolder::readFile(renewed.keyPath), new_.privateKeyPem) << renewed.id;
        EXPECT_EQ(modeOf(renewed.certificatePath), 0600u) << renewed.id;
    }
    EXPECT_EQ(modeOf(udp.keyPath), 0600u);
    EXPECT_EQ(modeOf(tcp.keyPath), 0640u);
    EXPECT_EQ(TTempFolder::readFile(other.certificatePath), other_.certificatePem);
    EXPECT_EQ(TTempFolder::readFile(other.keyPath), other_.privateKeyPem);
    EXPECT_TRUE(folderEntries(ownFolder()).empty());
}

TEST_F(DesktopRenewal, ASaveWithoutANewCertificateChangesNoConnection) {
    const TVpnConnection udp = imported("gw1-udp", old_);
    const TDesktopRenewal renewal =
        renewConnections({udp}, oldProfile_, withCrLf(oldProfile_), ownFolder(), neverChanged);
    EXPECT_TRUE(renewal.updated.empty());
    EXPECT_TRUE(renewal.failures.empty());
    EXPECT_EQ(TTempFolder::readFile(udp.keyPath), old_.privateKeyPem);
}

// Files another user owns (an administrator's import) are left alone: the connection is
// pointed at new files of the user's own instead, which needs NetworkManager's consent.
class DesktopRenewalOfOthersFiles : public DesktopRenewal {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "giving the files to another user needs root";
        connection_ = imported("admin-vpn", old_);
        ASSERT_EQ(::chown(connection_.certificatePath.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(connection_.keyPath.c_str(), 65534, 65534), 0);
    }

    void expectOldFilesUnchanged() const {
        EXPECT_EQ(TTempFolder::readFile(connection_.certificatePath), old_.certificatePem);
        EXPECT_EQ(TTempFolder::readFile(connection_.keyPath), old_.privateKeyPem);
    }

    TVpnConnection connection_;
};

TEST_F(DesktopRenewalOfOthersFiles, PointsTheConnectionAtNewFilesOfTheUsersOwn) {
    std::vector<std::array<std::string, 3>> changes;
    const TDesktopRenewal renewal =
        renew({connection_}, [&](const TVpnConnection& connection, const std::string& cert, const std::string& key) {
            changes.push_back({connection.uuid, cert, key});
            EXPECT_EQ(TTempFolder::readFile(cert), new_.certificatePem);
            EXPECT_EQ(TTempFolder::readFile(key), new_.privateKeyPem);
            EXPECT_EQ(modeOf(key), 0600u);
        });
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0][0], connection_.uuid);
    EXPECT_EQ(changes[0][1], ownFolder() + "/" + connection_.uuid + "-cert.pem");
    EXPECT_EQ(changes[0][2], ownFolder() + "/" + connection_.uuid + "-key.pem");
    EXPECT_EQ(modeOf(ownFolder()), 0700u);
    EXPECT_THAT(renewal.updated, ElementsAre("admin-vpn"));
    expectOldFilesUnchanged();
}

TEST_F(DesktopRenewalOfOthersFiles, ARefusedChangeIsNamedAndLeavesNoNewFiles) {
    const TDesktopRenewal renewal =
        renew({connection_}, [](const TVpnConnection&, const std::string&, const std::string&) {
            throw TAppError("NetworkManager refused the change: Insufficient privileges");
        });
    EXPECT_TRUE(renewal.updated.empty());
    EXPECT_THAT(renewal.failures, ElementsAre("The desktop connection \"admin-vpn\" could not be updated: "
                                              "NetworkManager refused the change: Insufficient privileges"));
    EXPECT_TRUE(folderEntries(ownFolder()).empty());
    expectOldFilesUnchanged();
}

TEST_F(DesktopRenewalOfOthersFiles, ANameForNewFilesThatIsNoUuidIsRefused) {
    connection_.uuid = "../../escaped";
    const TDesktopRenewal renewal =
        renew({connection_}, [](const TVpnConnection& connection, const std::string&, const std::string&) {
            ADD_FAILURE() << "the connection " << connection.id << " was changed";
        });
    EXPECT_TRUE(renewal.updated.empty());
    EXPECT_THAT(renewal.failures,
                ElementsAre("The desktop connection \"admin-vpn\" could not be updated: it has no valid UUID"));
    EXPECT_TRUE(folderEntries(files_.path() + "/own").empty());
    EXPECT_EQ(TTempFolder::readFile(files_.file("escaped-key.pem")), "");
    expectOldFilesUnchanged();
}

}  // namespace
