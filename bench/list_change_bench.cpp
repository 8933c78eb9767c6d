// Time from the user's choice of another gateway to the regenerated profile in the editor,
// for a provider with 300 gateways, in the real window under an X server (xvfb-run). Beside
// it, the same profile built without the window, which is the least any change can cost.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "gui/gtk_harness.h"
#include "profile/profile_builder.h"
#include "support/fake_provider.h"
#include "ui/Unit1.h"

namespace {

constexpr int gatewayCount = 300;

// A window that has walked the four steps against a provider with 300 gateways.
class TFilledWindow {
public:
    TFilledWindow() {
        TFakeServiceDocument document;
        document.gatewayHosts.clear();
        for (int index = 1; index <= gatewayCount; ++index) {
            document.gatewayHosts.push_back("gw" + std::to_string(index) + ".velmor.test");
        }
        provider_.setServiceDocument(document);

        gui::startGtk();
        window_ = TfrmMain::create(provider_.settings());
        window_->errorBoxHook = [this](const std::string&, const std::string& text) {
            error_ = text;
            return TErrorBoxAnswer::ok;
        };
        gui::showAndWait(*window_);
        for (const char* step : {"btnGetProviderData", "btnGetCACertData", "btnGetCapData", "btnGetCertData"}) {
            window_->control<Gtk::Button>(step).clicked();
        }
        gui::drainEvents();
    }

    TfrmMain& window() { return *window_; }
    const std::string& error() const { return error_; }

private:
    TFakeProvider provider_;
    std::unique_ptr<TfrmMain> window_;
    std::string error_;
};

TFilledWindow& filledWindow() {
    static TFilledWindow filled;
    return filled;
}

// range(0): 0 stops the clock when the editor holds the new text; 1 also waits until the
// window has laid it out and drawn it.
void GatewayChoiceToRegeneratedProfile(benchmark::State& state) {
    TFilledWindow& filled = filledWindow();
    if (!filled.error().empty()) {
        state.SkipWithError(filled.error().c_str());
        return;
    }
    auto& gateways = filled.window().control<Gtk::ComboBoxText>("cmbGateway");
    int next = 1;
    std::size_t length = 0;
    for (auto _ : state) {
        gateways.set_active(next);
        next = next % (gatewayCount - 1) + 1;
        if (state.range(0) == 1) {
            gui::drainEvents();
        }
        length = filled.window().editorText(TEditor::profileMemo).size();
    }
    if (length == 0 || !filled.error().empty()) {
        state.SkipWithError("the editor holds no profile");
    }
    state.counters["profile_bytes"] = static_cast<double>(length);
}
BENCHMARK(GatewayChoiceToRegeneratedProfile)->ArgName("drawn")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void ProfileBuiltWithoutTheWindow(benchmark::State& state) {
    TFilledWindow& filled = filledWindow();
    TProviderState profileState = filled.window().state();
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildProfileText(profileState));
    }
}
BENCHMARK(ProfileBuiltWithoutTheWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
