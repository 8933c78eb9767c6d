// The window program ends without writing GTK's copy of the desktop's recent-files list: that
// copy holds the profile the file chooser returned, and it predates what another program wrote
// while the window ran. The program runs here through its real entry, the function main calls
// for the window, until its window is closed; the list lives in the user's data folder, which
// this test program points at a temporary folder before GTK starts.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <string>

#include "gui/recent_list_text.h"
#include "gui/warnings_fail_tests.h"
#include "support/temp_folder.h"
#include "ui/Unit1.h"
#include "ui/recent_files_guard.h"
#include "ui/window_program.h"

namespace {

TEST(RecentFilesAtShutdown, AnotherProgramsWriteStaysAndTheProfileNeverReachesTheList) {
    const TTempFolder home("recent-shutdown");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    // The file chooser stores its own view settings; the test keeps them in memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    std::filesystem::create_directories(home.file("data"));
    const std::string list = home.file("data/recently-used.xbel");
    const std::string stamp = Glib::DateTime::create_now_utc().format("%Y-%m-%dT%H:%M:%SZ");
    const std::string earlier = "file://" + home.file("earlier.txt");
    home.write("data/recently-used.xbel", bookmarkList(bookmark(earlier, "Text Editor", stamp)));
    const std::string written =
        bookmarkList(bookmark(earlier, "Text Editor", stamp) + bookmark("file://" + home.file("later.txt"), "Other", stamp));
    const std::string profile = "file://" + home.file("secret-profile.ovpn");

    // While the window is open, on the program's own main loop.
    Glib::signal_timeout().connect_once(
        [&] {
            // What the program's file dialog does before it opens, and what the chooser then
            // does with the file it returns.
            keepOwnFilesOutOfRecentList();
            gtk_recent_manager_add_item(gtk_recent_manager_get_default(), profile.c_str());
        },
        300);
    Glib::signal_timeout().connect_once(
        [&] {
            // Another program writes the list as GLib does: a new file renamed over the old one.
            home.write("other.xbel", written);
            std::filesystem::rename(home.file("other.xbel"), list);
        },
        900);
    bool closed = false;
    Glib::signal_timeout().connect(
        [&] {
            for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
                if (dynamic_cast<TfrmMain*>(window) != nullptr && window->get_mapped()) {
                    window->close();  // as the user closes it
                    closed = true;
                }
            }
            return !closed;
        },
        1500);

    char programName[] = "velmor-vpn-to-openvpn";
    char* arguments[] = {programName, nullptr};
    int argc = 1;
    char** argv = arguments;
    ASSERT_EQ(runWindowProgram(argc, argv), 0);

    EXPECT_TRUE(closed) << "the program ended before its window was closed";
    EXPECT_EQ(TTempFolder::readFile(list), written);

    // Only the program's own application shuts down that way: any other in the process keeps
    // GTK's shutdown, the recent-files list's write included.
    const auto other = Gtk::Application::create("org.velmor2ovpn.OtherApplication", Gio::APPLICATION_NON_UNIQUE);
    EXPECT_EQ(G_APPLICATION_GET_CLASS(other->gobj())->shutdown,
              static_cast<GApplicationClass*>(g_type_class_peek(GTK_TYPE_APPLICATION))->shutdown);
}

}  // namespace
