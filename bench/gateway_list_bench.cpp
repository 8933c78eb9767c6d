// The gateway list of the real window with many gateways, under an X server (xvfb-run): the
// time to fill it as the capabilities step does (clear, one append per gateway, select the
// first), to show it (the profile tab laid out and drawn), and to open it (the drop-down drawn
// on the screen). Sizes ten times apart: a ratio near 10 between them is linear growth.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gui/gtk_harness.h"
#include "ui/Unit1.h"

namespace {

using TClock = std::chrono::steady_clock;

double millisecondsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

TfrmMain& benchWindow() {
    static const std::unique_ptr<TfrmMain> window = [] {
        gui::startGtk();
        auto created = TfrmMain::create(TProviderSettings{});
        created->setEnabled(TControl::cmbGateway, true);
        gui::showAndWait(*created);
        return created;
    }();
    return *window;
}

// Runs the main loop until a newly mapped pop-up window (the open list) has been drawn.
bool waitForDrawnPopup(const std::chrono::milliseconds limit) {
    bool drawn = false;
    std::vector<sigc::connection> watches;
    const bool done = gui::runUntil(
        [&] {
            if (drawn) {
                return true;
            }
            for (Gtk::Window* shown : Gtk::Window::list_toplevels()) {
                if (shown->get_window_type() == Gtk::WINDOW_POPUP && shown->get_mapped() && watches.empty()) {
                    watches.push_back(shown->signal_draw().connect(
                        [&](const Cairo::RefPtr<Cairo::Context>&) {
                            drawn = true;
                            return false;
                        },
                        true));
                    shown->queue_draw();
                }
            }
            return false;
        },
        limit);
    for (auto& watch : watches) {
        watch.disconnect();
    }
    return done;
}

void GatewayListFillShowOpen(benchmark::State& state) {
    TfrmMain& window = benchWindow();
    auto& combo = window.control<Gtk::ComboBox>("cmbGateway");
    const auto count = static_cast<int>(state.range(0));
    std::vector<std::string> hosts;
    for (int index = 1; index <= count; ++index) {
        hosts.push_back("gw" + std::to_string(index) + ".velmor.test");
    }
    double fill = 0;
    double show = 0;
    double open = 0;
    for (auto _ : state) {
        window.bringToFront(TTab::TabSheet6);
        gui::drainEvents();

        const TClock::time_point start = TClock::now();
        window.clearList(TChoiceList::cmbGateway);
        for (const std::string& host : hosts) {
            window.appendListItem(TChoiceList::cmbGateway, host);
        }
        window.selectListItem(TChoiceList::cmbGateway, 0);
        const double filled = millisecondsSince(start);

        window.bringToFront(TTab::TabSheet5);
        gui::drainEvents();
        const double shown = millisecondsSince(start);

        combo.popup();
        if (!waitForDrawnPopup(std::chrono::seconds{120})) {
            state.SkipWithError("the list did not open");
            break;
        }
        const double opened = millisecondsSince(start);
        state.SetIterationTime(opened / 1000);
        combo.popdown();
        gui::drainEvents();

        fill += filled;
        show += shown - filled;
        open += opened - shown;
        if (window.listText(TChoiceList::cmbGateway) != hosts.front()) {
            state.SkipWithError("the first gateway is not selected");
            break;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["fill_ms"] = fill / runs;
    state.counters["show_ms"] = show / runs;
    state.counters["open_ms"] = open / runs;
}
BENCHMARK(GatewayListFillShowOpen)
    ->ArgName("gateways")
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
