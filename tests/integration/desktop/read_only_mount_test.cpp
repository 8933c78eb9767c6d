// The user's own files on a file system mounted read-only are the user's: renewal says they
// cannot be written, not that another account owns them. The mount is made in a mount namespace
// of a child process (inside a user namespace of its own where the test does not run as root),
// so nothing on the machine changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "core/app_error.h"
#include "desktop/connection_rules.h"
#include "desktop/pem_contents.h"
#include "profile/private_file_write.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"

namespace {

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// Makes the child the root of a mount namespace of its own; "" when done, otherwise why not.
std::string ownMountNamespace() {
    if (::geteuid() == 0) return ::unshare(CLONE_NEWNS) == 0 ? "" : std::strerror(errno);
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("user namespace: ") + std::strerror(errno);
    const std::string id = std::to_string(user);
    if (!writeText("/proc/self/setgroups", "deny") || !writeText("/proc/self/uid_map", id + " " + id + " 1\n") ||
        !writeText("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1\n")) {
        return "cannot map the user into the namespace";
    }
    return "";
}

// Runs `action` in a child process with `folder` as a read-only tmpfs that holds the files
// `setUp` wrote while it was writable; returns what `action` returned, or "skip: <why>".
std::string onReadOnlyMount(const std::string& folder, const std::function<void()>& setUp,
                            const std::function<std::string()>& action) {
    std::array<int, 2> channel{};
    if (::pipe(channel.data()) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string result = ownMountNamespace();
        if (!result.empty()) {
            result = "skip: " + result;
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0700") != 0) {
            result = std::string("skip: mount: ") + std::strerror(errno);
        } else {
            setUp();
            result = ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0
                         ? action()
                         : std::string("skip: read-only remount: ") + std::strerror(errno);
        }
        [[maybe_unused]] const auto sent = ::write(channel[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    std::array<char, 4096> buffer{};
    for (ssize_t got; (got = ::read(channel[0], buffer.data(), buffer.size())) > 0;) {
        result.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

TEST(ReadOnlyMount, TheUsersOwnFilesThereCannotBeWrittenAndBelongToNoOtherAccount) {
    const TTempFolder base("read-only");
    const std::string mounted = base.file("mount");
    ASSERT_EQ(::mkdir(mounted.c_str(), 0700), 0);
    TTestCa ca("Velmor Read-only Test CA");
    const TIssuedCertificate old = ca.issueClient("velmor-old");
    const std::string certificate = mounted + "/cert.pem";
    const std::string key = mounted + "/key.pem";

    const std::string outcome = onReadOnlyMount(
        mounted,
        [&] {
            writeText(certificate, old.certificatePem);
            writeText(key, old.privateKeyPem);
        },
        [&] {
            TProfileHistory history;
            const std::string der = pemContents(old.certificatePem).certificates.front();
            history.publicKeys[sha256Hex(der)] = sha256Hex(certificatePublicKey(der));
            history.current = std::string(64, 'f');  // a newer certificate
            const TVpnConnection connection{"vpn", "8a4bd7a1-3c5e-4f0a-9d2b-6e1f0c7a5b3d", certificate, key,
                                            TConnectionScope::systemWide};
            const TConnectionVerdict verdict =
                judgeConnection(connection, readConnectionFile(certificate), readConnectionFile(key), history, true);
            // In a user namespace the folders above the mount belong to no account the walk of
            // a write can trust (they show as the overflow user), so only root writes here.
            if (::geteuid() != 0 || ::getuid() != 0) return verdict.reason;
            std::string saved = "saved";
            try {
                writePrivateFile(key, "new key\n", TFileMode::ownerOnly);
            } catch (const TAppError& error) {
                saved = error.what();
            }
            return verdict.reason + "\n" + saved + "\n" +
                   (TTempFolder::readFile(key) == old.privateKeyPem ? "kept" : "changed");
        });
    if (outcome.starts_with("skip: ")) GTEST_SKIP() << outcome.substr(6);
    const std::string reason = "its certificate file \"" + certificate + "\" cannot be written: read-only file system";
    if (::geteuid() != 0) {
        EXPECT_EQ(outcome, reason);
        return;
    }
    EXPECT_EQ(outcome, reason + "\nUnable to create file \"" + key + "\": Read-only file system\nkept");
}

}  // namespace
