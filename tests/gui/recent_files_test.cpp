// Profiles loaded and saved through the real file dialogs stay out of the desktop's list of
// recently used files, and nothing else in that list changes: not the entries already there,
// not another program's record of the same profile, not what another program writes while the
// window runs. The list lives in the user's data folder, which this test program points at a
// temporary folder before GTK starts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "gui/gtk_harness.h"
#include "gui/recent_list_text.h"
#include "support/temp_folder.h"
#include "ui/Unit1.h"

namespace {

// Hands the file chooser, once it is on the screen, to `answer` every 20 ms until `answer`
// says it has closed it (the chooser reads folders and selects files after it appears).
sigc::connection answerFileChooser(std::function<bool(Gtk::FileChooserDialog&)> answer) {
    return Glib::signal_timeout().connect(
        [answer] {
            for (Gtk::Window* shown : Gtk::Window::list_toplevels()) {
                auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(shown);
                if (chooser != nullptr && chooser->get_mapped()) return !answer(*chooser);
            }
            return true;
        },
        20);
}

// Lets the main loop run for `span`, so that work GTK put off (the list is written a little
// after a change) gets done.
void runFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    gui::runUntil([&] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::seconds{1});
}

TEST(RecentFiles, LoadingAndSavingAProfileAddNothingToTheRecentFilesList) {
    const TTempFolder home("recent-home");
    const TTempFolder profiles("recent-profiles");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", home.file("cache").c_str(), 1);
    // Entries other programs made before, one of them for the profile the test then loads:
    // they must survive, and they show that the list the program uses is the one the test
    // looks at.
    const std::string list = home.file("data/recently-used.xbel");
    const std::string earlier = Glib::filename_to_uri(home.write("earlier.txt", "notes"));
    const std::string expired = profiles.write("expired.ovpn", "<key>\nsecret\n</key>\n");
    // Recent, as GTK drops entries older than 30 days when it writes the list.
    const std::string stamp = Glib::DateTime::create_now_utc().format("%Y-%m-%dT%H:%M:%SZ");
    const std::string seed = bookmarkList(bookmark(earlier, "Text Editor", stamp) +
                                          bookmark(Glib::filename_to_uri(expired), "Text Editor", stamp));
    std::filesystem::create_directories(home.file("data"));
    home.write("data/recently-used.xbel", seed);
    gui::startGtk();
    ASSERT_TRUE(Gtk::RecentManager::get_default()->has_item(earlier));

    // Every version of the list on disk, looked at as it appears: the manager writes on the GUI
    // thread, between two turns of the main loop.
    std::set<std::string> versions;
    sigc::connection watcher =
        Glib::signal_timeout().connect([&] { return versions.insert(TTempFolder::readFile(list)), true; }, 5);

    int listChanges = 0;
    Gtk::RecentManager::get_default()->signal_changed().connect([&] { ++listChanges; });
    std::unique_ptr<TfrmMain> window = TfrmMain::create(TProviderSettings{});
    std::vector<std::string> errors;
    window->errorBoxHook = [&](const std::string&, const std::string& text) {
        errors.push_back(text);
        return TErrorBoxAnswer::ok;
    };
    ASSERT_TRUE(gui::showAndWait(*window));

    sigc::connection answerer = answerFileChooser([&](Gtk::FileChooserDialog& chooser) {
        if (chooser.get_filename() != expired) {
            chooser.select_filename(expired);
            return false;
        }
        chooser.response(Gtk::RESPONSE_ACCEPT);
        return true;
    });
    window->control<Gtk::Button>("btnLoadProfile").clicked();
    answerer.disconnect();
    ASSERT_TRUE(window->control<Gtk::Button>("btnSaveProfile").get_sensitive()) << "the load did not happen";

    answerer = answerFileChooser([&](Gtk::FileChooserDialog& chooser) {
        if (chooser.get_current_folder() != profiles.path()) return false;
        chooser.set_current_name("renewed.ovpn");
        chooser.response(Gtk::RESPONSE_ACCEPT);
        return true;
    });
    window->control<Gtk::Button>("btnSaveProfile").clicked();
    answerer.disconnect();
    EXPECT_EQ(errors, std::vector<std::string>{});
    ASSERT_EQ(profiles.read("renewed.ovpn"), "<key>\nsecret\n</key>\n") << "the save did not happen";

    ASSERT_TRUE(gui::runUntil([&] { return listChanges > 0; }))
        << "the chooser's entries never reached GTK's copy of the list, so this shows nothing";
    runFor(std::chrono::milliseconds{600});

    // Another program adds an entry while the window runs, as GLib writes the list: a new file
    // renamed over the old one.
    const std::string later = Glib::filename_to_uri(home.write("later.txt", "more notes"));
    const std::string rewritten = bookmarkList(bookmark(earlier, "Text Editor", stamp) +
                                               bookmark(Glib::filename_to_uri(expired), "Text Editor", stamp) +
                                               bookmark(later, "Other Editor", stamp));
    home.write("rewritten.xbel", rewritten);
    int status = -1;
    Glib::spawn_sync("", std::vector<std::string>{"/bin/sh", "-c", "cp \"$1\" \"$2.new\" && mv \"$2.new\" \"$2\"", "sh",
                                                  home.file("rewritten.xbel"), list},
                     Glib::SPAWN_DEFAULT, {}, nullptr, nullptr, &status);
    ASSERT_EQ(status, 0);
    runFor(std::chrono::milliseconds{1500});
    watcher.disconnect();
    EXPECT_EQ(TTempFolder::readFile(list), rewritten) << "another program's entry is lost";
    versions.erase(seed);
    versions.erase(rewritten);
    EXPECT_TRUE(versions.empty()) << "the program wrote the list:\n" << *versions.begin();
    window.reset();
    gui::drainEvents();
}

}  // namespace
