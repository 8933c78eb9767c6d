// The whole road of one profile against a local fake provider: the four provider steps and
// the generation, with a recording window in place of the real one, and then the regeneration
// after the user picks another gateway. Besides the times, the program's peak resident size
// after the road is reported (peak_rss_kib), to be set beside the smallest gtkmm program's.
//
// The fake provider runs in a child process, so its servers, keys and threads count neither
// towards the peak nor towards the times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "profile/profile_builder.h"
#include "provider/provider_steps.h"
#include "support/fake_provider.h"
#include "support/recording_view.h"

namespace {

bool writeText(int fd, const std::string& text) {
    const std::uint64_t size = text.size();
    return ::write(fd, &size, sizeof size) == sizeof size &&
           ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<std::string> readText(int fd) {
    std::uint64_t size = 0;
    if (::read(fd, &size, sizeof size) != sizeof size) return std::nullopt;
    std::string text(size, '\0');
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::read(fd, text.data() + done, size - done);
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return text;
}

// The fake provider in a child process; the child ends when this object goes.
class TProviderProcess {
public:
    TProviderProcess() {
        std::array<int, 2> settingsPipe{};
        std::array<int, 2> releasePipe{};
        if (::pipe2(settingsPipe.data(), O_CLOEXEC) != 0 || ::pipe2(releasePipe.data(), O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(settingsPipe[0]);
            ::close(releasePipe[1]);
            {
                const TFakeProvider provider;
                const TProviderSettings settings = provider.settings();
                if (writeText(settingsPipe[1], settings.providerDocUrl) &&
                    writeText(settingsPipe[1], settings.renewCertUrl) &&
                    writeText(settingsPipe[1], settings.fetch.trustAnchorsPem)) {
                    char ignored;
                    while (::read(releasePipe[0], &ignored, 1) > 0) {
                    }
                }
            }
            ::_exit(0);
        }
        ::close(settingsPipe[1]);
        ::close(releasePipe[0]);
        release_ = releasePipe[1];
        const auto providerDocUrl = readText(settingsPipe[0]);
        const auto renewCertUrl = readText(settingsPipe[0]);
        const auto trustAnchors = readText(settingsPipe[0]);
        ::close(settingsPipe[0]);
        if (providerDocUrl && renewCertUrl && trustAnchors) {
            settings_.emplace();
            settings_->providerDocUrl = *providerDocUrl;
            settings_->renewCertUrl = *renewCertUrl;
            settings_->fetch.trustAnchorsPem = *trustAnchors;
        }
    }
    ~TProviderProcess() {
        if (release_ >= 0) ::close(release_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    TProviderProcess(const TProviderProcess&) = delete;
    TProviderProcess& operator=(const TProviderProcess&) = delete;

    const std::optional<TProviderSettings>& settings() const { return settings_; }

private:
    pid_t child_ = -1;
    int release_ = -1;
    std::optional<TProviderSettings> settings_;
};

const TProviderProcess* provider = nullptr;

long peakResidentKib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The four steps and "Generate OpenVPN Profile"; false when the profile did not come out.
bool walkTheRoad(TProviderState& state, TRecordingView& view, const TProviderSettings& settings) {
    GetProviderData(state, view, settings);
    GetCACertData(state, view, settings);
    GetCapData(state, view, settings);
    GetCertData(state, view, settings);
    btnGenerateClick(state, view);
    return view.editorText(TEditor::profileMemo).find("</key>") != std::string::npos;
}

void BM_WholeRoad(benchmark::State& run) {
    if (!provider->settings()) return run.SkipWithError("the fake provider did not start");
    for (auto _ : run) {
        TProviderState state;
        TRecordingView view;
        if (!walkTheRoad(state, view, *provider->settings())) return run.SkipWithError("no profile generated");
    }
    run.counters["peak_rss_kib"] = static_cast<double>(peakResidentKib());
}

void BM_RegenerateOnGatewayChange(benchmark::State& run) {
    if (!provider->settings()) return run.SkipWithError("the fake provider did not start");
    TProviderState state;
    TRecordingView view;
    if (!walkTheRoad(state, view, *provider->settings())) return run.SkipWithError("no profile generated");
    const int gateways = static_cast<int>(view.lists[TChoiceList::cmbGateway].size());
    int pick = 0;
    for (auto _ : run) {
        pick = (pick + 1) % gateways;
        view.selected[TChoiceList::cmbGateway] = pick;
        choiceListChanged(state, view, TChoiceList::cmbGateway);
        view.effects.clear();
    }
    run.counters["peak_rss_kib"] = static_cast<double>(peakResidentKib());
}

}  // namespace

BENCHMARK(BM_WholeRoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegenerateOnGatewayChange)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Started before any thread of this process, as fork requires.
    const TProviderProcess providerProcess;
    provider = &providerProcess;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
