#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "profile/profile_file.h"
#include "core/app_error.h"

// Saving over an existing profile on a file system that runs out of space or of inodes
// part-way: the old profile must survive byte for byte and no temporary file may stay.

namespace {

namespace fs = std::filesystem;

// A small tmpfs mounted in a mount namespace of this test program's own, so the mount is
// invisible to the rest of the machine and goes away with the program at the latest.
class TSmallFilesystem {
public:
    TSmallFilesystem(const std::string& options) {
        if (::unshare(CLONE_NEWNS) != 0) {
            skipReason_ = std::string("cannot make a mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skipReason_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "small-fs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            skipReason_ = std::string("cannot make a mount point: ") + std::strerror(errno);
            return;
        }
        root_ = pattern;
        if (::mount("velmor-test", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            skipReason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~TSmallFilesystem() {
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
        if (!root_.empty()) ::rmdir(root_.c_str());
    }
    TSmallFilesystem(const TSmallFilesystem&) = delete;
    TSmallFilesystem& operator=(const TSmallFilesystem&) = delete;

    // Empty when the file system is ready.
    const std::string& skipReason() const { return skipReason_; }
    std::string path(const std::string& name) const { return root_ + "/" + name; }

    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::string root_;
    std::string skipReason_;
    bool mounted_ = false;
};

std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const std::string& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// Fills the file system's free space with `file`, then gives back all but `keepFree` bytes
// of it (whole pages, which is what tmpfs counts).
void fillUpTo(const std::string& file, std::size_t keepFree) {
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
    }
    const auto size = fs::file_size(file);
    fs::resize_file(file, size > keepFree ? size - keepFree : 0);
}

std::string errorOf(const std::string& path, const std::string& text) {
    try {
        writeProfileFile(path, text, {});
    } catch (const TAppError& error) {
        return error.what();
    }
    return "no error";
}

std::string oldProfile() {
    std::string text = "client\r\ndev tun\r\n<ca>\r\n";
    for (int line = 0; line < 100; ++line) text += "MIIDazCCAlOgAwIBAgIUJ3Lz0h8yqS5zN1m2cD4Xv8Fh1kEwDQYJKoZIhvcNAQEL\n";
    return text + "</ca>\r\n";
}

TEST(ProfileFileOnAFullDisk, TheOldProfileStaysWhenTheSpaceRunsOutPartWay) {
    // 0: not one byte more fits; 12 KiB: the new text starts to go in and is cut short.
    for (const std::size_t keepFree : {std::size_t{0}, std::size_t{12 * 1024}}) {
        const TSmallFilesystem disk("size=64k,mode=0700");
        if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
        const std::string profile = disk.path("expired.ovpn");
        const std::string old = oldProfile();
        writeAll(profile, old);
        fillUpTo(disk.path("filler"), keepFree);

        const std::string renewed(48 * 1024, 'n');
        EXPECT_EQ(errorOf(profile, renewed), "Stream write error") << keepFree;
        EXPECT_TRUE(readAll(profile) == old) << keepFree;
        EXPECT_EQ(disk.entries(), (std::set<std::string>{"expired.ovpn", "filler"})) << keepFree;

        // Once there is room again, the same save goes through.
        fs::remove(disk.path("filler"));
        EXPECT_EQ(errorOf(profile, renewed), "no error") << keepFree;
        EXPECT_EQ(readAll(profile), renewed + "\n") << keepFree;
    }
}

TEST(ProfileFileOnAFullDisk, NoFreeInodeFailsTheCreateAndKeepsTheOldProfile) {
    const TSmallFilesystem disk("size=1m,nr_inodes=16,mode=0700");
    if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
    const std::string profile = disk.path("expired.ovpn");
    const std::string old = oldProfile();
    writeAll(profile, old);
    std::set<std::string> expected{"expired.ovpn"};
    for (int index = 0;; ++index) {
        const std::string name = "f" + std::to_string(index);
        std::ofstream out(disk.path(name));
        if (!out) break;
        expected.insert(name);
        ASSERT_LT(index, 100) << "the inode limit did not hold";
    }

    EXPECT_EQ(errorOf(profile, "new"), "Unable to create file \"" + profile + "\": " + std::strerror(ENOSPC));
    EXPECT_TRUE(readAll(profile) == old);
    EXPECT_EQ(disk.entries(), expected);
}

}  // namespace
