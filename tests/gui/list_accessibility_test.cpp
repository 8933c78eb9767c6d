// What a screen reader hears from the window: read through the accessibility bus (AT-SPI), from
// another process, with the window driven to the end of the provider steps against a fake
// provider. Each list names its chosen entry and its entries truthfully, open or closed, and
// the invisible catcher of input during a fetch is no content.

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/gtk_harness.h"
#include "support/accessibility_bus.h"
#include "support/fake_provider.h"
#include "support/screen_reader.h"
#include "ui/Unit1.h"

namespace {

using namespace std::chrono_literals;

// Gateway hosts that the fake provider's service document lists; the gateway box is expected to
// offer exactly these, with the first one chosen.
const std::vector<std::string> gateways{"vpn-gateway-frankfurt-a.velmor.test", "vpn-gateway-frankfurt-b.velmor.test",
                                        "vpn-gateway-frankfurt-c.velmor.test"};

// ---- The window's process: the provider steps, then the main loop until told to end. ----

bool readable(int descriptor) {
    // The zero timeout makes poll only check and never block.
    pollfd watch{descriptor, POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0;
}

// Runs in the forked child. It writes one byte to `ready` once all provider steps have ended, then
// keeps the main loop running until `quit` becomes readable or 300 seconds pass. The return value
// becomes the child's exit status, 1 on any failure.
int runWindow(int ready, int quit) {
    TFakeProvider provider;
    TFakeServiceDocument document;
    document.gatewayHosts = gateways;
    provider.setServiceDocument(document);
    gui::startGtk();
    auto window = TfrmMain::create(provider.settings());
    bool failed = false;
    // Error boxes are answered without being shown and mark the run as failed, which ends the
    // current step's wait at once.
    window->errorBoxHook = [&](const std::string&, const std::string& text) {
        std::fprintf(stderr, "error box: %s\n", text.c_str());
        failed = true;
        return TErrorBoxAnswer::ok;
    };
    if (!gui::showAndWait(*window)) {
        return 1;
    }
    // Each pair is a step's button and the control whose sensitivity marks that step as done. For
    // example, after btnGetCapData is clicked, the child waits up to 20 seconds for btnGetCertData
    // to become sensitive.
    const std::pair<const char*, const char*> steps[] = {{"btnGetProviderData", "btnGetCACertData"},
                                                         {"btnGetCACertData", "btnGetCapData"},
                                                         {"btnGetCapData", "btnGetCertData"},
                                                         {"btnGetCertData", "btnGenerate"}};
    for (const auto& [step, next] : steps) {
        window->control<Gtk::Button>(step).clicked();
        if (!gui::runUntil([&] { return failed || window->control<Gtk::Widget>(next).get_sensitive(); }, 20s) ||
            failed) {
            std::fprintf(stderr, "the step %s did not end\n", step);
            return 1;
        }
    }
    // The profile tab is brought to the front before the ready byte is written, so the reader
    // finds its boxes laid out.
    window->bringToFront(TTab::TabSheet5);
    gui::drainEvents();
    if (::write(ready, "R", 1) != 1) {
        return 1;
    }
    // Keeps the window answering the bus while the parent's tests run.
    gui::runUntil([&] { return readable(quit); }, 300s);
    window.reset();
    gui::drainEvents();
    return 0;
}

// ---- The screen reader's side. ----

using namespace reader;

// The cache is cleared first, so the count reflects the window as it is now, for example after its
// list opened, and not a value read earlier.
int childCount(AtspiAccessible* object) {
    atspi_accessible_clear_cache(object);
    return atspi_accessible_get_child_count(object, nullptr);
}

TAccessible childAt(AtspiAccessible* object, int index) {
    return TAccessible(atspi_accessible_get_child_at_index(object, index, nullptr));
}

// The selected entry's name as the box's selection tells it; "(none)" without one.
std::string selectedName(AtspiAccessible* combo) {
    // Exactly one selected child is required; none, several, or a missing interface all give
    // "(none)".
    std::unique_ptr<AtspiSelection, TUnref> selection(atspi_accessible_get_selection_iface(combo));
    if (!selection || atspi_selection_get_n_selected_children(selection.get(), nullptr) != 1) {
        return "(none)";
    }
    TAccessible chosen(atspi_selection_get_selected_child(selection.get(), 0, nullptr));
    return chosen ? nameOf(chosen.get()) : "(none)";
}

// The entries of the box: the names of the children of its one child, a list.
std::vector<std::string> entryNames(AtspiAccessible* combo) {
    std::vector<std::string> names;
    // Any child count other than one is returned as a single descriptive entry, so the comparison
    // fails with a readable message.
    if (childCount(combo) != 1) {
        return {"(the box has " + std::to_string(childCount(combo)) + " children)"};
    }
    TAccessible list = childAt(combo, 0);
    if (roleOf(list.get()) != ATSPI_ROLE_LIST) {
        return {"(its child is no list)"};
    }
    const int count = childCount(list.get());
    for (int index = 0; index < count; ++index) {
        TAccessible entry = childAt(list.get(), index);
        // A child that is not a list item gets a marker instead of a name, so a wrong role shows
        // up in the comparison.
        names.push_back(roleOf(entry.get()) == ATSPI_ROLE_LIST_ITEM ? nameOf(entry.get()) : "(not a list item)");
    }
    return names;
}

// One window process and one bus for all tests here: an AT-SPI client connects to one
// accessibility bus for the life of its process.
class ListsForScreenReaders : public ::testing::Test {
protected:
    // Runs once for the suite and only records problems: skipped_ for a missing display or bus,
    // setUpFailure_ for later failures. SetUp turns these into a skip or a failure for each test.
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr) {
            skipped_ = "no X server (run the tests under xvfb-run)";
            return;
        }
        bus_ = new TAccessibilityBus;
        if (!bus_->failure().empty()) {
            skipped_ = bus_->failure();
            return;
        }
        int readyPipe[2];
        int quitPipe[2];
        // The ready pipe carries the child's signal that the steps are done; the quit pipe tells
        // the child to end.
        if (::pipe(readyPipe) != 0 || ::pipe(quitPipe) != 0) {
            setUpFailure_ = "no pipe";
            return;
        }
        // Forked before this process starts any thread or GTK: the window lives in the child.
        window_ = ::fork();
        // In the child, the unused ends are closed, and _Exit ends the process without running the
        // parent's exit handlers.
        if (window_ == 0) {
            ::close(readyPipe[0]);
            ::close(quitPipe[1]);
            std::_Exit(runWindow(readyPipe[1], quitPipe[0]));
        }
        ::close(readyPipe[1]);
        ::close(quitPipe[0]);
        // Only the write end of the quit pipe is kept; TearDownTestSuite writes to it and closes
        // it.
        quit_ = quitPipe[1];
        pollfd watch{readyPipe[0], POLLIN, 0};
        char ready = 0;
        // Waits up to 120 seconds for the one byte; a failed fork (a negative pid) also counts as
        // not started.
        const bool started = window_ > 0 && ::poll(&watch, 1, 120000) > 0 && ::read(readyPipe[0], &ready, 1) == 1;
        ::close(readyPipe[0]);
        if (!started) {
            setUpFailure_ = "the window did not get through the provider steps";
            return;
        }
        // The AT-SPI client starts only in the parent, after the fork and after the window is
        // ready.
        if (atspi_init() != 0) {
            setUpFailure_ = "the AT-SPI client did not start";
            return;
        }
        TAccessible desktop(atspi_get_desktop(0));
        // The window's application is found among the desktop's children by the child's process
        // id. The matching reference is kept in application_, and every other candidate is
        // released.
        waitFor([&] {
            const int count = childCount(desktop.get());
            for (int index = 0; index < count && application_ == nullptr; ++index) {
                AtspiAccessible* candidate = atspi_accessible_get_child_at_index(desktop.get(), index, nullptr);
                if (candidate != nullptr &&
                    atspi_accessible_get_process_id(candidate, nullptr) == static_cast<guint>(window_)) {
                    application_ = candidate;
                } else if (candidate != nullptr) {
                    g_object_unref(candidate);
                }
            }
            return application_ != nullptr;
        });
        if (application_ == nullptr) {
            setUpFailure_ = "the window's process is not on the accessibility bus";
        }
    }

    // Order: release the application, tell the child to quit, reap it within 20 seconds or kill
    // it, then delete the bus.
    static void TearDownTestSuite() {
        if (application_ != nullptr) {
            g_object_unref(application_);
            application_ = nullptr;
        }
        if (quit_ >= 0) {
            (void)!::write(quit_, "Q", 1);
            ::close(quit_);
            quit_ = -1;
        }
        // window_ stays -1 when the suite setup stopped before the fork.
        if (window_ > 0) {
            int status = 0;
            if (!waitFor([&] { return ::waitpid(window_, &status, WNOHANG) == window_; }, 20s)) {
                ::kill(window_, SIGKILL);
                ::waitpid(window_, &status, 0);
            }
            window_ = -1;
        }
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override {
        if (!skipped_.empty()) {
            GTEST_SKIP() << skipped_;
        }
        ASSERT_EQ(setUpFailure_, "");
    }

    // Finds a combo box by its accessible name anywhere under the window's application.
    TAccessible list(const std::string& name) {
        return findUnder(application_, [&](AtspiAccessible* object) {
            return roleOf(object) == ATSPI_ROLE_COMBO_BOX && nameOf(object) == name;
        });
    }

    // Runs the box's own action, which opens and closes the list.
    static bool press(AtspiAccessible* combo) {
        // The box's action 0 opens a closed list and closes an open one.
        std::unique_ptr<AtspiAction, TUnref> action(atspi_accessible_get_action_iface(combo));
        return action && atspi_action_do_action(action.get(), 0, nullptr);
    }

    static inline TAccessibilityBus* bus_ = nullptr;
    static inline pid_t window_ = -1;
    static inline int quit_ = -1;
    static inline AtspiAccessible* application_ = nullptr;
    static inline std::string skipped_;
    static inline std::string setUpFailure_;
};

TEST_F(ListsForScreenReaders, SelectionAndEntriesTellTheTruthOpenOrClosed) {
    struct TCase {
        const char* name;
        std::vector<std::string> entries;
        std::string chosen;
    };
    // chosen is the entry each box is expected to have selected once the provider steps have
    // ended.
    const std::vector<TCase> cases{
        {"Select the VPN gateway", gateways, gateways.front()},
        {"Select the VPN server port", {"53", "80", "1194"}, "1194"},
        {"Select the VPN protocol", {"TCP", "UDP"}, "TCP"},
        {"Select your operating system", {"Windows", "Linux", "macOS"}, "Windows"},
    };
    for (const auto& [name, entries, chosen] : cases) {
        TAccessible combo = list(name);
        ASSERT_TRUE(combo) << name;
        EXPECT_EQ(selectedName(combo.get()), chosen) << name << ", closed";
        EXPECT_EQ(entryNames(combo.get()), entries) << name << ", closed";

        ASSERT_TRUE(press(combo.get())) << name;
        // The list child is taken once and then watched for the SHOWING state.
        TAccessible shownList = childAt(combo.get(), 0);
        ASSERT_TRUE(shownList) << name;
        EXPECT_TRUE(waitFor([&] { return hasState(shownList.get(), ATSPI_STATE_SHOWING); })) << name << " did not open";
        EXPECT_EQ(selectedName(combo.get()), chosen) << name << ", open";
        EXPECT_EQ(entryNames(combo.get()), entries) << name << ", open";
        ASSERT_TRUE(press(combo.get())) << name;
        EXPECT_TRUE(waitFor([&] { return !hasState(shownList.get(), ATSPI_STATE_SHOWING); }))
            << name << " did not close";
    }

    // Choosing through the bus is the user's choice, and the selection follows it.
    TAccessible ports = list("Select the VPN server port");
    ASSERT_TRUE(ports);
    std::unique_ptr<AtspiSelection, TUnref> selection(atspi_accessible_get_selection_iface(ports.get()));
    ASSERT_TRUE(selection);
    // Child 1 of the ports list is "80"; the selection moves there from "1194".
    EXPECT_TRUE(atspi_selection_select_child(selection.get(), 1, nullptr));
    EXPECT_TRUE(waitFor([&] { return selectedName(ports.get()) == "80"; })) << selectedName(ports.get());
    // After the choice, entry 80 carries SELECTED and 1194 no longer does.
    TAccessible entry80 = childAt(childAt(ports.get(), 0).get(), 1);
    EXPECT_TRUE(hasState(entry80.get(), ATSPI_STATE_SELECTED));
    TAccessible entry1194 = childAt(childAt(ports.get(), 0).get(), 2);
    EXPECT_FALSE(hasState(entry1194.get(), ATSPI_STATE_SELECTED));
}

TEST_F(ListsForScreenReaders, TheInputCatcherIsNoContent) {
    // Before, it was a showing panel without a name and without a size.
    TAccessible found = findUnder(application_, [](AtspiAccessible* object) {
        if (roleOf(object) != ATSPI_ROLE_PANEL || !nameOf(object).empty() || !hasState(object, ATSPI_STATE_SHOWING)) {
            return false;
        }
        std::unique_ptr<AtspiComponent, TUnref> component(atspi_accessible_get_component_iface(object));
        if (!component) return false;
        // The returned point is freed with g_free; its x and y hold the width and height.
        std::unique_ptr<AtspiPoint, decltype(&g_free)> size(atspi_component_get_size(component.get(), nullptr),
                                                            &g_free);
        return size && size->x <= 1 && size->y <= 1;
    });
    // No showing, unnamed panel of at most 1 by 1 pixel may exist, and some object must carry the
    // redundant-object role.
    EXPECT_FALSE(found) << "an empty panel is offered as content";
    TAccessible redundant =
        findUnder(application_, [](AtspiAccessible* object) { return roleOf(object) == ATSPI_ROLE_REDUNDANT_OBJECT; });
    EXPECT_TRUE(redundant) << "the input catcher is not marked for assistive technology to pass over";
}

}  // namespace
