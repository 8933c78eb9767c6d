// The window's parts that stand on their own: the error box text, the file dialogs' start
// positions, the input block, layout scaling and the artwork compiled into the program.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_error.h"
#include "gui/gtk_harness.h"
#include "gui/warnings_fail_tests.h"
#include "support/recording_view.h"
#include "ui/busy_pointer.h"
#include "ui/dpi_scaling.h"
#include "ui/error_box.h"
#include "ui/file_dialogs.h"
#include "ui/gui_thread_view.h"
#include "ui/input_blocker.h"
#include "ui/ui_resources.h"

namespace {

// Every expected text in the error box tests is built as the shown message plus this suffix, so
// the instructions always follow two line breaks after the message.
const std::string instructions = "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";

// A full stop is added only where the message does not already end with one: "?" still gets one,
// an inner line break is kept with the stop after the last line, and an empty message gets no
// stop, so "" becomes the instructions alone.
TEST(ErrorBoxText, EndsTheMessageWithOneFullStopThenTheInstructions) {
    struct TCase {
        const char* message;
        const char* shown;
    };
    constexpr TCase cases[] = {
        {"Connection refused", "Connection refused."},       {"Stream write error.", "Stream write error."}, {"", ""},
        {"Ends with a question?", "Ends with a question?."}, {"Two lines\nsecond", "Two lines\nsecond."},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(errorBoxText(message), shown + instructions) << message;
    }
}

// A message that may quote a whole server answer is cut to its first 1,000 bytes or 16 lines,
// never inside a UTF-8 sequence, and an ellipsis shows that more followed.
TEST(ErrorBoxText, ShowsOnlyTheStartOfAHugeMessage) {
    // The ellipsis is a single character of three bytes in UTF-8, and it goes before the full
    // stop.
    const std::string ellipsis = "\u2026";
    struct TCase {
        std::string message;
        std::string shown;
    };
    // The lines are joined by "\n" with none after the sixteenth, so this message has exactly 16
    // lines and 15 breaks.
    std::string sixteenLines;
    for (int line = 1; line <= 16; ++line) {
        sixteenLines += "line " + std::to_string(line) + (line < 16 ? "\n" : "");
    }
    const TCase cases[] = {
        {std::string(1000, 'x'), std::string(1000, 'x') + "."},
        {std::string(1001, 'x'), std::string(1000, 'x') + ellipsis + "."},
        {std::string(999, 'x') + "\xC3\xA9", std::string(999, 'x') + ellipsis + "."},
        {sixteenLines, sixteenLines + "."},
        {sixteenLines + "\nline 17\nline 18", sixteenLines + ellipsis + "."},
    };
    for (const auto& [message, shown] : cases) {
        // The message size is streamed instead of the message, because these messages run to a
        // thousand bytes.
        EXPECT_EQ(errorBoxText(message), shown + instructions) << message.size();
    }
}

TEST(ErrorBoxText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // The lone 0xE9 is followed by a space, so it cannot start a valid sequence and becomes the
    // three bytes of the replacement character. The valid two-byte sequence after it is kept as it
    // is.
    EXPECT_EQ(displayableText("caf\xE9 \xC3\xA9"), "caf\xEF\xBF\xBD \xC3\xA9");
    // The string is built with an explicit length so the embedded NUL is kept, and it too is
    // replaced. The literal is split so that "b" is not read as part of the preceding hex escape.
    EXPECT_EQ(displayableText(std::string{"a\0b", 3}),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(displayableText("plain"), "plain");
}

TEST(ApplicationName, IsTheFileNameWithoutFolderAndLastExtension) {
    struct TCase {
        const char* path;
        const char* name;
    };
    // Only the last extension is dropped ("archive.tar.gz" gives "archive.tar"), a dot in a folder
    // name is ignored, and a name that begins with a dot is kept whole.
    constexpr TCase cases[] = {
        {"/usr/bin/velmor-vpn-to-openvpn", "velmor-vpn-to-openvpn"},
        {"/opt/tool.v2/run.exe", "run"},
        {"archive.tar.gz", "archive.tar"},
        {"/home/me/.hidden", ".hidden"},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(fileNameWithoutExtension(path), name) << path;
    }
    // This expectation holds only while the test executable is built under this name.
    EXPECT_EQ(applicationName(), "window_parts_test");
}

TEST(FileDialogStart, TrimsTheNameAndPlacesItInTheRememberedFolderOrTheWorkingDirectory) {
    struct TCase {
        const char* proposed;
        std::optional<std::string> remembered;
        const char* folder;
        const char* name;
    };
    // Traced cases: surrounding blanks are trimmed; a relative folder part is joined to the
    // remembered folder ("sub/gw1.ovpn" under /home/me gives /home/me/sub); an absolute path
    // replaces the remembered folder; "/top.ovpn" gives "/". An empty proposal with nothing
    // remembered gives an empty folder, not the working directory.
    const TCase cases[] = {
        {"gw1.velmor.test.ovpn", std::nullopt, "/work/dir", "gw1.velmor.test.ovpn"},
        {"  gw1.ovpn\t", std::nullopt, "/work/dir", "gw1.ovpn"},
        {"gw1.ovpn", "/home/me/vpn", "/home/me/vpn", "gw1.ovpn"},
        {"sub/gw1.ovpn", "/home/me", "/home/me/sub", "gw1.ovpn"},
        {"/etc/openvpn/old.ovpn", "/home/me", "/etc/openvpn", "old.ovpn"},
        {"/top.ovpn", std::nullopt, "/", "top.ovpn"},
        {".ovpn", std::nullopt, "/work/dir", ".ovpn"},
        {"", std::nullopt, "", ""},
        {"   ", "/home/me", "/home/me", ""},
    };
    for (const auto& [proposed, remembered, folder, name] : cases) {
        // The last argument is the working directory, which is used when no folder is remembered.
        const TFileDialogRequest start = fileDialogStart(TFileDialogKind::save, proposed, remembered, "/work/dir");
        EXPECT_EQ(start.folder, folder) << '"' << proposed << '"';
        EXPECT_EQ(start.name, name) << '"' << proposed << '"';
    }
    // The title depends only on the dialog kind.
    EXPECT_EQ(fileDialogStart(TFileDialogKind::save, "", {}, "/").title, "Save file as");
    EXPECT_EQ(fileDialogStart(TFileDialogKind::open, "", {}, "/").title, "Open existing file");
}

TEST(FileDialogStart, FolderPartIsWhatTheDialogRemembers) {
    // A file directly under the root gives "/", and a name without any slash gives no folder at
    // all.
    EXPECT_EQ(folderPart("/home/me/a.ovpn"), "/home/me");
    EXPECT_EQ(folderPart("/a.ovpn"), "/");
    EXPECT_EQ(folderPart("sub/a.ovpn"), "sub");
    EXPECT_EQ(folderPart("gw1.velmor.test.ovpn"), std::nullopt);
}

// A window that refuses to enable Generate, and notes calls that come off its own thread.
class TRefusingView : public TRecordingView {
public:
    // Each override first calls note(), which counts the call if it runs off the thread that
    // constructed this view.
    void showDocument(TViewer viewer, const std::string& text) override {
        note();
        TRecordingView::showDocument(viewer, text);
    }
    void appendListItem(TChoiceList list, const std::string& item) override {
        note();
        TRecordingView::appendListItem(list, item);
    }
    void setEnabled(TControl control, bool enabled) override {
        note();
        // The throw comes before the base call, so the refused Generate call leaves no effect on
        // the recorded window.
        if (control == TControl::btnGenerate) {
            throw TAppError("refused");
        }
        TRecordingView::setEnabled(control, enabled);
    }

    int callsOffItsThread = 0;

private:
    // The comparison is a bool that is added as 0 or 1, so only calls from another thread raise
    // the count.
    void note() { callsOffItsThread += std::this_thread::get_id() != thread_; }
    // The thread id is set at construction, which makes it the test's thread, the one that runs
    // the main loop.
    std::thread::id thread_ = std::this_thread::get_id();
};

// An operation on a worker thread calls the window through the view while this thread runs
// its main loop: the calls arrive here, in order; a call that answers sees every effect before
// it; a call that fails here stops the calls after it and raises its error in the operation.
TEST(GuiThreadView, CarriesOutCallsInOrderOnTheMainLoopAndStopsAtAFailure) {
    TRefusingView window;
    TGuiThreadView view{window};
    const auto loop = Glib::MainLoop::create();
    // The dispatcher is emitted on the worker, but its handler runs on the main loop and quits it,
    // so loop->run() returns only after the worker has finished its calls.
    Glib::Dispatcher ended;
    ended.connect([&] { loop->quit(); });
    std::string answered;
    std::string raised;
    int callsAfterTheFailure = 0;
    {
        // The jthread joins at the end of the enclosing block, which is reached only after the
        // loop has quit.
        const std::jthread worker{[&] {
            view.showDocument(TViewer::pdMemo, "document");
            for (const char* item : {"Windows", "Linux"}) {
                view.appendListItem(TChoiceList::cmbOS, item);
            }
            view.selectListItem(TChoiceList::cmbOS, 1);
            // listText waits for an answer, so it must see the earlier select; index 1 is the
            // second item appended, "Linux".
            answered = view.listText(TChoiceList::cmbOS);
            // This refused call is outside the try, so it is not where the error reaches the
            // worker. The error surfaces in a later call of the loop below. The bound of 1000
            // calls with 1 ms sleeps keeps the loop finite if no error ever arrives.
            view.setEnabled(TControl::btnGenerate, true);
            try {
                for (; callsAfterTheFailure < 1000; ++callsAfterTheFailure) {
                    view.setEnabled(TControl::btnDownload, true);
                    std::this_thread::sleep_for(std::chrono::milliseconds{1});
                }
            } catch (const TAppError& error) {
                raised = error.what();
            }
            ended.emit();
        }};
        loop->run();
    }
    // Anything still queued is delivered after the loop has ended. The checks below show that no
    // call after the failure took effect.
    view.deliverQueued();
    EXPECT_EQ(answered, "Linux");
    EXPECT_EQ(raised, "refused");
    EXPECT_LT(callsAfterTheFailure, 1000);
    EXPECT_EQ(window.effects, (std::vector<std::string>{"show pdMemo", "append cmbOS Windows", "append cmbOS Linux",
                                                        "select cmbOS 1"}));
    // Download was never enabled, because every Download call came after the refused Generate
    // call.
    EXPECT_FALSE(window.isEnabled(TControl::btnDownload));
    // Zero means every call reached the window on the main thread.
    EXPECT_EQ(window.callsOffItsThread, 0);
    EXPECT_TRUE(view.failure());
}

// An operation ending inside another (as a modal wait may let one run) leaves the outer block
// and its busy pointer in place; input comes back with the outermost.
TEST(InputBlocker, NestedBlocksAndBusyPointersEndWithTheOutermost) {
    // GTK must be started before any widget is created.
    gui::startGtk();
    Gtk::Window window;
    Gtk::Fixed area;
    Gtk::Button button{"Start"};
    area.put(button, 20, 20);
    window.add(area);
    TInputBlocker blocker{area};
    window.show_all();
    // The window must be shown so that it has a native window for the cursor check and the clicks.
    ASSERT_TRUE(gui::showAndWait(window));
    int clicks = 0;
    button.signal_clicked().connect([&] { ++clicks; });
    // The clicks counter is never reset. The final click can pass only because the blocked click
    // did not raise it.
    const auto clicked = [&] {
        gui::clickWidget(button);
        return gui::runUntil([&] { return clicks > 0; }, std::chrono::milliseconds{500});
    };
    {
        // The inner pointer and block end first; the outer ones must keep both input and the busy
        // cursor in place.
        const TBusyPointer outerPointer{window};
        const TInputBlocker::TBlock outer{blocker};
        {
            const TBusyPointer innerPointer{window};
            const TInputBlocker::TBlock inner{blocker};
        }
        EXPECT_TRUE(blocker.blocked());
        // A non-null cursor means the busy pointer is still set.
        EXPECT_TRUE(window.get_window()->get_cursor());
        EXPECT_FALSE(clicked()) << "a click reached the button";
    }
    EXPECT_FALSE(blocker.blocked());
    EXPECT_FALSE(window.get_window()->get_cursor());
    EXPECT_TRUE(clicked());
}

TEST(LayoutScaling, MultipliesPositionsAndSizesByTheResolutionOver96) {
    // 144 / 96 gives 1.5, and a resolution of 0 is treated as 96.
    EXPECT_EQ(layoutScale(96), 1.0);
    EXPECT_EQ(layoutScale(144), 1.5);
    EXPECT_EQ(layoutScale(0), 1.0);
    EXPECT_EQ(scaledPixels(170, 1.25), 213);  // 212.5 rounds to the nearest pixel, away from zero
    // 33 * 1.25 is 41.25, which rounds down to 41.
    EXPECT_EQ(scaledPixels(33, 1.25), 41);

    gui::startGtk();
    Gtk::Fixed client;
    Gtk::Button button{"Get provider data"};
    button.set_size_request(170, 33);
    // With a factor of 1.25: x 8 becomes 10, y 360 becomes 450, and the label's y 208 becomes 260.
    client.put(button, 8, 360);
    Gtk::Label fitted{"Useful Links"};
    client.put(fitted, 8, 208);
    scaleLayout(client, 1.25);

    int width = 0;
    int height = 0;
    button.get_size_request(width, height);
    EXPECT_EQ(width, 213);
    EXPECT_EQ(height, 41);
    EXPECT_EQ(client.child_property_x(button).get_value(), 10);
    EXPECT_EQ(client.child_property_y(button).get_value(), 450);
    fitted.get_size_request(width, height);
    // The label had no size request, and scaling leaves its size unset (-1).
    EXPECT_EQ(width, -1) << "a control fitted to its text keeps no fixed size";
    EXPECT_EQ(client.child_property_y(fitted).get_value(), 260);
}

// Reads `count` bytes from `at`, least significant first: the loop starts at the highest byte and
// shifts left. The bytes 0x16 0x00 give 22.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

TEST(Artwork, KeyIconIsOnePngInsideAnIconContainer) {
    const std::string png = resourceBytes("key.png");
    const std::string icon = resourceBytes("key.ico");
    // 22 bytes are the 6-byte icon header plus one 16-byte directory entry.
    ASSERT_GE(icon.size(), 22u);
    EXPECT_EQ(littleEndian(icon, 0, 2), 0u);
    EXPECT_EQ(littleEndian(icon, 2, 2), 1u) << "type: icon";
    EXPECT_EQ(littleEndian(icon, 4, 2), 1u) << "one picture";
    EXPECT_EQ(littleEndian(icon, 6, 1), 0u) << "0 stands for 256 pixels wide";
    EXPECT_EQ(littleEndian(icon, 7, 1), 0u) << "0 stands for 256 pixels high";
    EXPECT_EQ(littleEndian(icon, 12, 2), 32u) << "bits per pixel";
    EXPECT_EQ(littleEndian(icon, 14, 4), png.size());
    // An offset of 22 means the picture data begins right after the header and its single entry.
    EXPECT_EQ(littleEndian(icon, 18, 4), 22u);
    // The rest of the file must be the separate PNG resource, byte for byte.
    EXPECT_EQ(icon.substr(22), png);
}

// The key lies on its side with the bow on the left: black where it is drawn, transparent
// elsewhere, and its heavier half on the left.
TEST(Artwork, KeyIsBlackOnTransparentWithTheBowOnTheLeft) {
    gui::startGtk();
    const auto key = keyIcon();
    ASSERT_EQ(key->get_width(), 256);
    ASSERT_EQ(key->get_height(), 256);
    ASSERT_TRUE(key->get_has_alpha());
    // Pixels are addressed with the row stride, because rows may be padded. With alpha present,
    // channel 3 is the alpha.
    const guint8* pixels = key->get_pixels();
    long leftInk = 0;
    long rightInk = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const guint8* pixel = pixels + y * key->get_rowstride() + x * key->get_n_channels();
            // Fully transparent pixels are skipped; every pixel with any alpha must be pure black.
            if (pixel[3] == 0) {
                continue;
            }
            EXPECT_EQ(pixel[0] + pixel[1] + pixel[2], 0) << x << "," << y;
            (x < 128 ? leftInk : rightInk) += pixel[3];
        }
    }
    // pixels[3] is the alpha of the top-left pixel.
    EXPECT_EQ(pixels[3], 0) << "the corner is transparent";
    // Alpha is summed as the weight of the ink, and the left half must carry more than twice the
    // right half's weight.
    EXPECT_GT(leftInk, 2 * rightInk);
}

// Every drawn pixel of the emblem is the blue, white, or the two blended at an edge.
TEST(Artwork, EmblemIsOneBlueWithWhiteDetails) {
    gui::startGtk();
    const auto emblem = aboutEmblem(130);
    ASSERT_EQ(emblem->get_width(), 130);
    ASSERT_EQ(emblem->get_height(), 130);
    ASSERT_TRUE(emblem->get_has_alpha());
    const guint8* pixels = emblem->get_pixels();
    int blue = 0;
    int white = 0;
    for (int y = 0; y < 130; ++y) {
        for (int x = 0; x < 130; ++x) {
            const guint8* pixel = pixels + y * emblem->get_rowstride() + x * emblem->get_n_channels();
            // Only fully opaque pixels are checked, so edges blended into transparency are left
            // out.
            if (pixel[3] < 255) {
                continue;
            }
            // The share is taken from the red channel: red 73 is the blue, red 255 is white. Green
            // and blue must then lie on the same blend within 2. Red 164 gives a share of 0.5, so
            // green must be about 178 and blue about 244.5.
            const double share = (pixel[0] - 73) / double(255 - 73);  // 0: blue, 1: white
            EXPECT_NEAR(pixel[1], 101 + share * (255 - 101), 2.0) << x << "," << y;
            EXPECT_NEAR(pixel[2], 234 + share * (255 - 234), 2.0) << x << "," << y;
            blue += pixel[0] == 73 && pixel[1] == 101 && pixel[2] == 234;
            white += pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255;
        }
    }
    EXPECT_EQ(pixels[3], 0) << "the corner is transparent";
    // These counts only require enough pixels of exactly the blue and exactly white.
    EXPECT_GT(blue, 5000);
    EXPECT_GT(white, 500);
    // 195 is 130 * 1.5, the factor layoutScale gives for 144.
    EXPECT_EQ(aboutEmblem(195)->get_width(), 195) << "scaled for a screen of 144 pixels per inch";
}

}  // namespace
