// The program's own folders in the user's XDG folders: made for the user alone, and refused
// when another account could change them, before anything is written there.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "desktop/connection_record.h"
#include "desktop/save_choices.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Points an XDG variable at a folder for the life of the object.
class TXdgFolder {
public:
    // Keeps the variable's current value before overwriting it; when the variable was unset,
    // before_ stays empty.
    TXdgFolder(const char* variable, const std::string& folder) : variable_(variable) {
        if (const char* value = std::getenv(variable)) before_ = value;
        ::setenv(variable, folder.c_str(), 1);
    }
    ~TXdgFolder() { ::setenv(variable_, before_.c_str(), 1); }
    // Copying is deleted so that only one object puts the variable back when it goes.
    TXdgFolder(const TXdgFolder&) = delete;
    TXdgFolder& operator=(const TXdgFolder&) = delete;

private:
    const char* variable_;
    std::string before_;
};

// Returns only the permission and special bits (mask 07777 drops the file-type bits), so a
// directory with st_mode 040700 gives 0700; a failed stat gives 0, the same value the table uses
// for a folder that is not there.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Runs one save and returns the TAppError message it threw, or "" when it returned normally; any
// other exception is not caught here and fails the test.
std::string errorOf(void (*action)()) {
    try {
        action();
    } catch (const TAppError& error) {
        return error.what();
    }
    return "";
}

// The save paired below with XDG_CONFIG_HOME, whose written file is checked as "settings".
void keepChoices() { keepSaveChoices({.addToDesktop = true, .renewAutomatically = false}); }

// The save paired below with XDG_STATE_HOME, whose written file is checked as "desktop"; the
// profile path is never opened by the test itself.
void recordProfile() { writeConnectionRecord(connectionRecordPath("/profiles/p.ovpn"), "/profiles/p.ovpn", {}); }

// One row of the table, run once for each XDG place in the test below.
struct TFolderCase {
    const char* behaviour;
    mode_t mode;          // of the program's folder, made before the save; 0: not there
    bool otherOwner;      // the folder belongs to another account (needs root)
    const char* refusal;  // after the folder's quoted path; empty when the save goes through
};

const std::vector<TFolderCase> folderCases{
    {"a missing folder, made with no file-creation mask", 0, false, ""},
    {"the user's own folder", 0700, false, ""},
    {"a folder that everyone may write", 0777, false,
     "Other accounts can write the folder \"<folder>\", so nothing is written there: make it yours alone with "
     "\"chmod 700\""},
    {"a folder that its group may write", 0770, false,
     "Other accounts can write the folder \"<folder>\", so nothing is written there: make it yours alone with "
     "\"chmod 700\""},
    {"another account's folder", 0700, true,
     "Unable to create folder \"<folder>\": the folder \"<folder>\" belongs to another account"},
};

// Replaces each "<folder>" (8 characters) with the path, from the left until none is left: "a
// <folder> b <folder>" with "/x" gives "a /x b /x".
std::string withFolder(std::string text, const std::string& folder) {
    for (std::size_t at; (at = text.find("<folder>")) != std::string::npos;) text.replace(at, 8, folder);
    return text;
}

TEST(ProgramFolders, AreTheUsersAloneOrNothingIsWrittenThere) {
    struct TPlace {
        const char* variable;
        const char* own;  // the program's folder under it
        void (*save)();
        const char* file;
    };
    for (const TPlace& place : {TPlace{"XDG_CONFIG_HOME", "velmor-vpn-to-openvpn", keepChoices, "settings"},
                                TPlace{"XDG_STATE_HOME", "velmor-vpn-to-openvpn", recordProfile, "desktop"}}) {
        for (const TFolderCase& row : folderCases) {
            SCOPED_TRACE(std::string(place.variable) + ": " + row.behaviour);
            // Rows that need chown are passed over with a printed note rather than GTEST_SKIP, so
            // the remaining rows of this loop still run.
            if (row.otherOwner && ::geteuid() != 0) {
                std::cout << "skipped, needs root to give the folder to another account: " << row.behaviour << "\n";
                continue;
            }
            const TTempFolder base("program-folders");
            // The program's folder is then base/own, fresh for each row because base is a new
            // temporary folder.
            const TXdgFolder xdg(place.variable, base.path());
            const std::string own = base.file(place.own);
            if (row.mode != 0) {
                ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
                // chmod follows mkdir because mkdir's mode is cut by the file-creation mask, which
                // would turn 0777 into something narrower.
                ASSERT_EQ(::chmod(own.c_str(), row.mode), 0);
                if (row.otherOwner) {
                    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
                }
            }
            // With the mask at 0, a folder the save makes gets 0700 only if the code asks for 0700
            // itself; the old mask is put back right after.
            const mode_t mask = ::umask(0);
            const std::string error = errorOf(place.save);
            ::umask(mask);

            EXPECT_EQ(error, withFolder(row.refusal, own));
            // A refused save must leave the folder empty and with the mode the row gave it.
            if (*row.refusal != '\0') {
                EXPECT_TRUE(fs::is_empty(own)) << "nothing is written there";
                EXPECT_EQ(modeOf(own), row.mode) << "the folder stays as it was";
            } else {
                EXPECT_TRUE(fs::exists(own + "/" + place.file));
                // Walks from the written file up to own, checking each directory on the way is
                // 0700; for own/desktop it checks desktop if it is a folder, then own, and stops
                // at own's parent because that path is shorter.
                for (fs::path folder = own + "/" + place.file; folder.string().size() >= own.size();
                     folder = folder.parent_path()) {
                    if (fs::is_directory(folder)) {
                        EXPECT_EQ(modeOf(folder), 0700u) << folder;
                    }
                }
            }
        }
    }
}

}  // namespace
