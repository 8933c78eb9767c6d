// The window program's application ends without writing GTK's copy of the desktop's recent-files
// list: that copy holds the profile the file chooser returned, and it predates what another
// program wrote while the window ran. The list lives in the user's data folder, which this test
// program points at a temporary folder before GTK starts.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gui/recent_list_text.h"
#include "support/temp_folder.h"
#include "ui/recent_files_guard.h"

namespace {

TEST(RecentFilesAtShutdown, AnotherProgramsWriteStaysAndTheProfileNeverReachesTheList) {
    const TTempFolder home("recent-shutdown");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    std::filesystem::create_directories(home.file("data"));
    const std::string list = home.file("data/recently-used.xbel");
    const std::string stamp = Glib::DateTime::create_now_utc().format("%Y-%m-%dT%H:%M:%SZ");
    const std::string earlier = "file://" + home.file("earlier.txt");
    home.write("data/recently-used.xbel", bookmarkList(bookmark(earlier, "Text Editor", stamp)));
    const std::string written =
        bookmarkList(bookmark(earlier, "Text Editor", stamp) + bookmark("file://" + home.file("later.txt"), "Other", stamp));
    const std::string profile = "file://" + home.file("secret-profile.ovpn");

    g_set_prgname("velmor-recent-shutdown-test");
    const auto application =
        Gtk::Application::create("org.velmor2ovpn.RecentShutdownTest", Gio::APPLICATION_NON_UNIQUE);
    keepShutdownFromWritingRecentList(G_APPLICATION(application->gobj()));
    std::unique_ptr<Gtk::Window> window;
    application->signal_activate().connect([&] {
        window = std::make_unique<Gtk::Window>();
        application->add_window(*window);
        // What the file chooser does with the file it returns.
        keepOwnFilesOutOfRecentList();
        gtk_recent_manager_add_item(gtk_recent_manager_get_default(), profile.c_str());
        Glib::signal_timeout().connect_once(
            [&] {
                // Another program writes the list as GLib does: a new file renamed over the old one.
                home.write("other.xbel", written);
                std::filesystem::rename(home.file("other.xbel"), list);
            },
            300);
        Glib::signal_timeout().connect_once([&] { application->quit(); }, 900);
    });
    ASSERT_EQ(application->run(), 0);

    EXPECT_EQ(TTempFolder::readFile(list), written);
}

}  // namespace
