// The window while a step waits on the network: it goes on drawing, takes no input from any
// path (pointer, keys, assistive technology, drops) and shows the busy pointer over all of it;
// the step's effects reach the window on the GUI thread in the order and with
// the partial effects of a step that calls the window directly; closing the window meanwhile
// ends the program with status 0.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/accessibility_bus.h"
#include "gui/gtk_harness.h"
#include "gui/warnings_fail_tests.h"
#include "provider/provider_steps.h"
#include "support/fake_provider.h"
#include "support/recording_view.h"
#include "support/test_http_server.h"
#include "ui/Unit1.h"

namespace {

// The window, passing every effect also to a recording view, and noting whether each effect
// came on the GUI thread.
class TRecordedWindow : public TfrmMain {
public:
    TRecordedWindow(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& layout, TProviderSettings settings)
        : TfrmMain(object, layout, std::move(settings)) {}

    void showDocument(TViewer viewer, const std::string& text) override {
        note();
        recorded.showDocument(viewer, text);
        TfrmMain::showDocument(viewer, text);
    }
    void setAddress(TAddressLine line, const std::string& text) override {
        note();
        recorded.setAddress(line, text);
        TfrmMain::setAddress(line, text);
    }
    void clearList(TChoiceList list) override {
        note();
        recorded.clearList(list);
        TfrmMain::clearList(list);
    }
    void appendListItem(TChoiceList list, const std::string& item) override {
        note();
        recorded.appendListItem(list, item);
        TfrmMain::appendListItem(list, item);
    }
    void selectListItem(TChoiceList list, int index) override {
        note();
        recorded.selectListItem(list, index);
        TfrmMain::selectListItem(list, index);
    }
    void setEnabled(TControl control, bool enabled) override {
        note();
        recorded.setEnabled(control, enabled);
        TfrmMain::setEnabled(control, enabled);
    }
    void bringToFront(TTab tab) override {
        note();
        recorded.bringToFront(tab);
        TfrmMain::bringToFront(tab);
    }

    TRecordingView recorded;
    int callsOffTheGuiThread = 0;

private:
    void note() { callsOffTheGuiThread += std::this_thread::get_id() != guiThread_; }

    std::thread::id guiThread_ = std::this_thread::get_id();
};

// A web server whose answers wait until the test lets them go.
class TStalledServer {
public:
    explicit TStalledServer(std::string body) : body_(std::move(body)) {}
    ~TStalledServer() { release(); }

    void release() {
        const std::lock_guard lock{mutex_};
        released_ = true;
        releasedChanged_.notify_all();
    }

    std::string url() const { return server_.url("/provider.json"); }
    std::size_t requestCount() const { return server_.requestCount(); }

private:
    std::string answer() {
        std::unique_lock lock{mutex_};
        releasedChanged_.wait_for(lock, std::chrono::seconds{60}, [this] { return released_; });
        return TTestHttpServer::okResponse(body_, "application/json");
    }

    std::string body_;
    std::mutex mutex_;
    std::condition_variable releasedChanged_;
    bool released_ = false;
    TTestHttpServer server_{[this](const TTestHttpRequest&) { return answer(); }};  // last: stops first
};

const std::string providerDocument =
    "{\"api_uri\": \"https://127.0.0.1:9\", \"api_version\": \"3\", \"ca_cert_uri\": \"https://127.0.0.1:9/ca.crt\"}";

std::unique_ptr<TRecordedWindow> windowFetchingFrom(const std::string& url, std::vector<std::string>& errorBoxes) {
    gui::startGtk();
    TProviderSettings settings;
    settings.providerDocUrl = url;
    auto window = TfrmMain::create<TRecordedWindow>(std::move(settings));
    window->errorBoxHook = [&errorBoxes](const std::string&, const std::string& text) {
        errorBoxes.push_back(text);
        return TErrorBoxAnswer::ok;
    };
    return window;
}

// Runs `whileStalled` from the main loop once the server holds the request, then lets the answer go.
sigc::connection onceStalled(TStalledServer& server, std::function<void()> whileStalled) {
    return Glib::signal_timeout().connect(
        [&server, whileStalled] {
            if (server.requestCount() == 0) {
                return true;
            }
            whileStalled();
            server.release();
            return false;
        },
        20);
}

bool looksEnabled(Gtk::Widget& widget) {
    return widget.is_sensitive() && (widget.get_state_flags() & Gtk::STATE_FLAG_INSENSITIVE) == 0;
}

TEST(WindowDuringAFetch, DrawsTakesNoInputShowsTheBusyPointerAndEndsAsBefore) {
    TStalledServer server{providerDocument};
    std::vector<std::string> errorBoxes;
    const auto window = windowFetchingFrom(server.url(), errorBoxes);
    ASSERT_TRUE(gui::showAndWait(*window));
    auto& start = window->control<Gtk::Button>("btnGetProviderData");
    auto& pages = window->control<Gtk::Notebook>("pageMain");
    const int aboutPage = pages.get_current_page();

    bool stalledChecks = false;
    sigc::connection during = onceStalled(server, [&] {
        stalledChecks = true;
        EXPECT_TRUE(window->get_window()->get_cursor()) << "the busy pointer";

        // The window is drawn when asked, and the main loop runs its timers.
        bool drawn = false;
        sigc::connection drawWatch = window->signal_draw().connect(
            [&](const Cairo::RefPtr<Cairo::Context>&) {
                drawn = true;
                return false;
            },
            false);
        window->queue_draw();
        EXPECT_TRUE(gui::runUntil([&] { return drawn; }));
        drawWatch.disconnect();
        bool timerRan = false;
        Glib::signal_timeout().connect_once([&] { timerRan = true; }, 10);
        EXPECT_TRUE(gui::runUntil([&] { return timerRan; }));

        // Clicks and keys reach no control: the picture does not reveal the Renew tab, the tab
        // row does not change the page, Tab does not move the focus.
        gui::clickWidget(window->control<Gtk::Widget>("Image1Box"));
        gui::clickWidget(*pages.get_tab_label(window->control<Gtk::Widget>("TabSheet2")));
        Gtk::Widget* focus = window->get_focus();
        bool keyReachedTheWindow = false;
        sigc::connection keyWatch = window->signal_key_press_event().connect(
            [&](GdkEventKey*) {
                keyReachedTheWindow = true;
                return false;
            },
            false);
        GdkWindow* surface = window->get_window()->gobj();
        gdk_test_simulate_key(surface, -1, -1, GDK_KEY_Tab, GdkModifierType(0), GDK_KEY_PRESS);
        gdk_test_simulate_key(surface, -1, -1, GDK_KEY_Tab, GdkModifierType(0), GDK_KEY_RELEASE);
        gdk_display_sync(gdk_window_get_display(surface));
        gui::runUntil([] { return false; }, std::chrono::milliseconds{200});
        keyWatch.disconnect();
        EXPECT_FALSE(window->control<Gtk::Widget>("TabSheet7").get_visible());
        EXPECT_EQ(pages.get_current_page(), aboutPage);
        EXPECT_EQ(window->get_focus(), focus);
        EXPECT_FALSE(keyReachedTheWindow);

        // Nothing is greyed out meanwhile, and nothing of the step is shown yet.
        EXPECT_TRUE(looksEnabled(start));
        EXPECT_TRUE(looksEnabled(window->control<Gtk::Widget>("btnLoadProfile")));
        EXPECT_EQ(window->recorded.effects, std::vector<std::string>{});
    });
    start.clicked();  // returns once the step has ended
    during.disconnect();
    ASSERT_TRUE(stalledChecks);

    // The effects of the step against the same answer, made on a window called directly.
    TRecordingView direct;
    TProviderState state;
    TProviderSettings settings;
    settings.providerDocUrl = server.url();
    GetProviderData(state, direct, settings);
    EXPECT_EQ(window->recorded.effects, direct.effects);
    EXPECT_EQ(window->callsOffTheGuiThread, 0);
    EXPECT_EQ(errorBoxes, std::vector<std::string>{});
    EXPECT_FALSE(window->get_window()->get_cursor()) << "the normal pointer is back";
    EXPECT_FALSE(start.get_sensitive());
    EXPECT_EQ(pages.get_nth_page(pages.get_current_page())->get_name(), "TabSheet2");

    // Input reaches the controls again.
    window->bringToFront(TTab::TabSheet6);
    Gtk::Widget& picture = window->control<Gtk::Widget>("Image1Box");
    ASSERT_TRUE(gui::runUntil([&] { return picture.get_mapped(); }));
    gui::drainEvents();
    gui::clickWidget(picture);
    EXPECT_TRUE(gui::runUntil([&] { return window->control<Gtk::Widget>("TabSheet7").get_visible(); }));
}

// The pointer shape X shows at the pointer: that of the innermost window under it that sets one.
GdkCursor* cursorUnderPointer(Gtk::Window& window) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(window.get_display()->gobj()));
    for (GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr); under != nullptr;
         under = gdk_window_get_parent(under)) {
        if (GdkCursor* cursor = gdk_window_get_cursor(under)) return cursor;
    }
    return nullptr;
}

// The middle of `widget` on the screen.
std::pair<int, int> screenMiddle(Gtk::Widget& widget) {
    int x = 0;
    int y = 0;
    widget.get_toplevel()->get_window()->get_origin(x, y);
    int left = 0;
    int top = 0;
    widget.translate_coordinates(*widget.get_toplevel(), widget.get_allocated_width() / 2,
                                 widget.get_allocated_height() / 2, left, top);
    return {x + left, y + top};
}

// Moves the pointer to the middle of `widget`, as the user does, and lets the window see it.
void pointAt(Gtk::Widget& widget) {
    const auto [x, y] = screenMiddle(widget);
    GdkDisplay* display = widget.get_display()->gobj();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_warp(pointer, gdk_display_get_default_screen(display), x, y);
    gdk_display_sync(display);
    gui::runUntil([] { return false; }, std::chrono::milliseconds{100});
}

// The busy pointer shows over every part of the window, the text fields too (they set a pointer
// of their own), also over a tab brought to the front during the fetch.
TEST(WindowDuringAFetch, ShowsTheBusyPointerOverTheWholeWindow) {
    TStalledServer server{providerDocument};
    std::vector<std::string> errorBoxes;
    const auto window = windowFetchingFrom(server.url(), errorBoxes);
    ASSERT_TRUE(gui::showAndWait(*window));
    GdkCursor* busy = gdk_cursor_new_from_name(window->get_display()->gobj(), "wait");
    struct TPart {
        TTab tab;
        const char* name;
    };
    constexpr TPart parts[] = {{TTab::TabSheet6, "Memo1"},      {TTab::TabSheet6, "btnGetProviderData"},
                               {TTab::TabSheet6, "Image1Box"},  {TTab::TabSheet2, "pdMemo"},
                               {TTab::TabSheet2, "pdURL"},      {TTab::TabSheet5, "profileMemo"},
                               {TTab::TabSheet5, "cmbGateway"}, {TTab::TabSheet3, "capURL"}};
    // Before the fetch, the text fields show their own pointer: the checks below can tell.
    pointAt(window->control<Gtk::Widget>("Memo1"));
    ASSERT_NE(cursorUnderPointer(*window), nullptr);
    ASSERT_NE(cursorUnderPointer(*window), busy);

    bool stalledChecks = false;
    sigc::connection during = onceStalled(server, [&] {
        stalledChecks = true;
        for (const auto& [tab, name] : parts) {
            window->bringToFront(tab);
            gui::drainEvents();
            pointAt(window->control<Gtk::Widget>(name));
            EXPECT_EQ(cursorUnderPointer(*window), busy) << name;
        }
        window->bringToFront(TTab::TabSheet6);
    });
    window->control<Gtk::Button>("btnGetProviderData").clicked();
    during.disconnect();
    ASSERT_TRUE(stalledChecks);
    pointAt(window->control<Gtk::Widget>("pdMemo"));
    EXPECT_NE(cursorUnderPointer(*window), busy) << "the text pointer is back";
    g_object_unref(busy);
}

// An assistive tool's action on a button (GTK carries it out on any sensitive button, whatever
// grab holds the input) starts nothing while a step runs: no second request reaches the server,
// and the window stays blocked until the first step ends. Nor does text typed by such a tool
// reach an editor meanwhile.
TEST(WindowDuringAFetch, AccessibleActionsStartNothingWhileAStepRuns) {
    const gui::TAccessibilityBus bus;
    if (!bus.missing().empty()) GTEST_SKIP() << bus.missing();
    TStalledServer server{providerDocument};
    std::vector<std::string> errorBoxes;
    const auto window = windowFetchingFrom(server.url(), errorBoxes);
    ASSERT_TRUE(gui::showAndWait(*window));
    const std::string tool = std::string{VELMOR_BINARY_DIR} + "/tests/accessible_action";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "no accessible_action tool (Debian: libatspi2.0-dev)";
    const std::string self = std::to_string(getpid());
    const std::string startName = gui::accessibleName(window->control<Gtk::Widget>("btnGetProviderData"));
    window->bringToFront(TTab::TabSheet5);
    gui::drainEvents();
    const std::string editorName = gui::accessibleName(window->control<Gtk::Widget>("profileMemo"));
    const auto editorText = [&] { return window->editorText(TEditor::profileMemo); };
    // The tool's typing reaches the editor while nothing runs.
    ASSERT_EQ(gui::runProgram({tool, self, editorName, "insert-text", "typed "}), 0);
    ASSERT_TRUE(gui::runUntil([&] { return editorText() == "typed "; })) << editorText();
    // Should a second step start after all, it gets its answer at once and does not hold the test.
    sigc::connection unstall = Glib::signal_timeout().connect(
        [&] {
            if (server.requestCount() > 1) server.release();
            return true;
        },
        20);

    bool stalledChecks = false;
    sigc::connection during = onceStalled(server, [&] {
        stalledChecks = true;
        EXPECT_EQ(gui::runProgram({tool, self, startName, "click"}), 0);
        gui::runUntil([&] { return server.requestCount() > 1; }, std::chrono::milliseconds{1000});
        EXPECT_EQ(server.requestCount(), 1u) << "a second step started";
        EXPECT_TRUE(window->get_window()->get_cursor()) << "the busy pointer stays";
        gui::clickWidget(window->control<Gtk::Widget>("Image1Box"));
        EXPECT_FALSE(window->control<Gtk::Widget>("TabSheet7").get_visible()) << "input is still blocked";
        EXPECT_EQ(gui::runProgram({tool, self, editorName, "insert-text", "meanwhile "}), 0);
        gui::runUntil([&] { return editorText() != "typed "; }, std::chrono::milliseconds{500});
        EXPECT_EQ(editorText(), "typed ");
    });
    // The first step starts through the same path, which shows that the path works.
    ASSERT_EQ(gui::runProgram({tool, self, startName, "click"}), 0);
    ASSERT_TRUE(gui::runUntil([&] { return stalledChecks && !window->get_window()->get_cursor(); },
                              std::chrono::milliseconds{20000}));
    during.disconnect();
    unstall.disconnect();
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(errorBoxes, std::vector<std::string>{});
    EXPECT_FALSE(window->control<Gtk::Widget>("btnGetProviderData").get_sensitive()) << "the step ended";
    EXPECT_EQ(editorText(), "typed ");
    EXPECT_TRUE(window->control<Gtk::TextView>("profileMemo").get_editable()) << "the editor takes text again";
}

// A window of another program that offers text to drag; input blocked in the main window does
// not reach it.
class TDragSource : public Gtk::Window {
public:
    TDragSource() {
        group_->add_window(*this);
        set_default_size(120, 60);
        move(10, 10);
        box_.set_size_request(120, 60);
        box_.drag_source_set({Gtk::TargetEntry{"UTF8_STRING"}, Gtk::TargetEntry{"text/plain;charset=utf-8"}},
                             Gdk::BUTTON1_MASK, Gdk::ACTION_COPY);
        box_.signal_drag_data_get().connect([](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint,
                                               guint) { data.set_text("dragged text"); });
        add(box_);
        box_.show();
    }

private:
    Glib::RefPtr<Gtk::WindowGroup> group_ = Gtk::WindowGroup::create();
    Gtk::EventBox box_;
};

// Drags from the middle of `from` to the middle of `to` with the real pointer: pressed, moved
// past the drag threshold, over the target, a little further there, released.
int drag(Gtk::Widget& from, Gtk::Widget& to) {
    const auto [startX, startY] = screenMiddle(from);
    const auto [endX, endY] = screenMiddle(to);
    std::ostringstream script;
    script << "mousemove " << startX << ' ' << startY << " mousedown 1 mousemove " << startX + 30 << ' ' << startY
           << " sleep 0.2 mousemove " << endX << ' ' << endY << " sleep 0.3 mousemove " << endX << ' ' << endY + 5
           << " sleep 0.3 mouseup 1";
    std::vector<std::string> command{"/usr/bin/xdotool"};
    std::istringstream words{script.str()};
    for (std::string word; words >> word;) command.push_back(word);
    return gui::runProgram(command);
}

TEST(WindowDuringAFetch, EditorsTakeNoDropWhileAStepRuns) {
    if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "no xdotool (Debian: xdotool)";
    TStalledServer server{providerDocument};
    std::vector<std::string> errorBoxes;
    const auto window = windowFetchingFrom(server.url(), errorBoxes);
    ASSERT_TRUE(gui::showAndWait(*window));
    TDragSource source;
    ASSERT_TRUE(gui::showAndWait(source));
    window->bringToFront(TTab::TabSheet5);
    gui::drainEvents();
    auto& editor = window->control<Gtk::Widget>("profileMemo");
    const auto dropped = [&] { return window->editorText(TEditor::profileMemo).find("dragged") != std::string::npos; };

    // Without a step running the drop lands: the drag reaches the editor.
    ASSERT_EQ(drag(source, editor), 0);
    ASSERT_TRUE(gui::runUntil(dropped));
    window->setEditorText(TEditor::profileMemo, "kept\n");

    bool stalledChecks = false;
    sigc::connection during = onceStalled(server, [&] {
        stalledChecks = true;
        EXPECT_EQ(drag(source, editor), 0);
        gui::runUntil(dropped, std::chrono::milliseconds{1000});
    });
    window->control<Gtk::Button>("btnGetProviderData").clicked();
    during.disconnect();
    ASSERT_TRUE(stalledChecks);
    gui::drainEvents();
    EXPECT_EQ(window->editorText(TEditor::profileMemo), "kept\n");
    EXPECT_EQ(errorBoxes, std::vector<std::string>{});
}

// The capabilities step fails at the third gateway, after the list was cleared and two
// gateways were added: those effects stay, as when the step calls the window directly.
TEST(WindowDuringAFetch, FailedStepKeepsTheSamePartialEffects) {
    TFakeProvider provider;
    std::vector<std::string> errorBoxes;
    gui::startGtk();
    const auto window = TfrmMain::create<TRecordedWindow>(provider.settings());
    window->errorBoxHook = [&errorBoxes](const std::string&, const std::string& text) {
        errorBoxes.push_back(text);
        return TErrorBoxAnswer::ok;
    };
    ASSERT_TRUE(gui::showAndWait(*window));
    window->control<Gtk::Button>("btnGetProviderData").clicked();
    window->control<Gtk::Button>("btnGetCACertData").clicked();
    ASSERT_EQ(errorBoxes, std::vector<std::string>{});

    TFakeServiceDocument document;
    std::string body = document.text();
    const std::string third = "\"host\": \"gw3.velmor.test\"";
    const std::size_t at = body.find(third);
    ASSERT_NE(at, std::string::npos) << body;
    body.replace(at, third.size(), "\"name\": \"gw3\"");
    provider.answer("/3/config/eip-service.json", 200, body);

    TRecordingView direct;
    TProviderState state = window->state();
    EXPECT_THROW(GetCapData(state, direct, provider.settings()), std::exception);
    ASSERT_EQ(direct.lists[TChoiceList::cmbGateway].size(), 2u) << "the case fails part-way through the list";

    const std::size_t before = window->recorded.effects.size();
    window->control<Gtk::Button>("btnGetCapData").clicked();
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(window->recorded.effects.begin() + static_cast<long>(before),
                                       window->recorded.effects.end()),
              direct.effects);
    EXPECT_EQ(window->callsOffTheGuiThread, 0);
    gui::drainEvents();
    auto& gateways = window->control<Gtk::ComboBoxText>("cmbGateway");
    EXPECT_EQ(gateways.get_model()->children().size(), 2u);
    EXPECT_TRUE(window->control<Gtk::Widget>("btnGetCapData").get_sensitive()) << "the step can be repeated";
    EXPECT_FALSE(window->control<Gtk::Widget>("btnGetCertData").get_sensitive());
    EXPECT_FALSE(window->get_window()->get_cursor());
}

// The desktop's close request while the fetch waits: the program ends with status 0 at once,
// without waiting for the fetch and without touching the closed window.
TEST(WindowDuringAFetch, ClosingTheWindowEndsTheProgramWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TStalledServer server{providerDocument};
            std::vector<std::string> errorBoxes;
            const auto window = windowFetchingFrom(server.url(), errorBoxes);
            gui::showAndWait(*window);
            Glib::signal_timeout().connect(
                [&] {
                    if (server.requestCount() == 0) {
                        return true;
                    }
                    // As the window manager's close button sends it.
                    GdkEvent* close = gdk_event_new(GDK_DELETE);
                    close->any.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
                    close->any.send_event = TRUE;
                    gdk_event_put(close);
                    gdk_event_free(close);
                    return false;
                },
                20);
            window->control<Gtk::Button>("btnGetProviderData").clicked();
            std::exit(3);  // only reached when closing did not end the program
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
