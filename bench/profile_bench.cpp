// Profile building and expression capture. The capture must grow linearly with the text
// (ten times the text, at most eleven times the time); PCRE2, the engine a user would
// reach for, runs beside it on the same texts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "profile/profile_builder.h"
#include "profile/regex_match.h"

#ifdef VELMOR_HAVE_PCRE2
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

namespace {

std::string base64Lines(std::size_t bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve(bytes + 65);
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += alphabet[(i * 7 + i / 64) % alphabet.size()];
        if (i % 64 == 63) text += "\r\n";
    }
    return text;
}

// A download of `bytes` bytes: text before and after the block, so both searches cross a tenth
// of it, and a certificate body in between.
std::string certificateDownload(std::size_t bytes) {
    const std::string around = base64Lines(bytes / 10);
    return around + "-----BEGIN CERTIFICATE-----\r\n" + base64Lines(bytes - 2 * around.size()) +
           "-----END CERTIFICATE-----\r\n" + around;
}

TProviderState stateWithGateways(int count) {
    TProviderState state;
    TJsonValue::TArray gateways;
    for (int i = 0; i < count; ++i) {
        const std::string host = "gw" + std::to_string(i) + ".velmor.net";
        gateways.push_back(TJsonValue::makeObject({{"host", TJsonValue::makeString(host)}}));
    }
    state.capabilitiesDoc = TJsonValue::makeObject({{"gateways", TJsonValue::makeArray(std::move(gateways))}});
    state.providerDoc = TJsonValue::makeObject();
    state.caCertText = "-----BEGIN CERTIFICATE-----\r\n" + base64Lines(1500) + "-----END CERTIFICATE-----\r\n";
    state.clientCertText = "-----BEGIN RSA PRIVATE KEY-----\n" + base64Lines(1600) +
                           "-----END RSA PRIVATE KEY-----\n-----BEGIN CERTIFICATE-----\n" + base64Lines(1500) +
                           "-----END CERTIFICATE-----\n";
    state.ovpnDev = "tun";
    state.ovpnCipher = "AES-256-CBC";
    state.ovpnTlsCipher = "TLS-DHE-RSA-WITH-AES-128-CBC-SHA";
    state.ovpnKeepalive = "10 30";
    state.ovpnTlsVersionMin = "1.2";
    state.ovpnVerb = "3";
    state.ovpnAuth = "SHA1";
    state.selectedPort = "1194";
    state.selectedProto = "TCP";
    state.selectedOS = "Linux";
    return state;
}

// One profile per gateway, as when the user steps through the whole gateway list.
void BM_BuildProfileTextForEveryGateway(benchmark::State& run) {
    TProviderState state = stateWithGateways(300);
    const auto& gateways = state.capabilitiesDoc->members().front().value.elements();
    std::size_t built = 0;
    for (auto _ : run) {
        for (const TJsonValue& gateway : gateways) {
            state.selectedGateway = gateway.members().front().value.text();
            const std::string text = buildProfileText(state);
            benchmark::DoNotOptimize(text.data());
            built += text.size();
        }
    }
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations() * gateways.size()));
    run.SetBytesProcessed(static_cast<std::int64_t>(built));
}
BENCHMARK(BM_BuildProfileTextForEveryGateway)->Unit(benchmark::kMillisecond);

// Between timed runs the "cold" variants write a buffer larger than the caches, so the 1 MB
// and the 10 MB text both come from main memory; warm, the 1 MB text stays in the cache and
// the ratio between the two sizes measures the cache as much as the search. The eviction is
// not timed but takes far longer than a capture, so the cold variants run a fixed count.
constexpr int coldIterations = 60;

void evictCaches() {
    static std::vector<char> buffer(64 << 20);
    for (std::size_t i = 0; i < buffer.size(); i += 64) buffer[i] = static_cast<char>(buffer[i] + 1);
    benchmark::ClobberMemory();
}

template <typename Capture>
void captureRun(benchmark::State& run, Capture capture, bool cold) {
    const std::string text = certificateDownload(static_cast<std::size_t>(run.range(0)));
    for (auto _ : run) {
        if (cold) {
            run.PauseTiming();
            evictCaches();
            run.ResumeTiming();
        }
        const std::string captured = capture(text);
        if (captured.empty()) {
            run.SkipWithError("no capture");
            break;
        }
        benchmark::DoNotOptimize(captured.data());
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * text.size()));
}

void BM_RegexCapture(benchmark::State& run, bool cold) {
    captureRun(
        run, [](const std::string& text) { return regexCapture(text, certExpression, 1); }, cold);
}
BENCHMARK_CAPTURE(BM_RegexCapture, warm, false)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegexCapture, cold, true)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Iterations(coldIterations)
    ->Unit(benchmark::kMillisecond);

#ifdef VELMOR_HAVE_PCRE2
// The same capture with PCRE2, compiled once, interpreted or JIT-compiled.
class TPcre2Capture {
public:
    explicit TPcre2Capture(bool jit) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(certExpression.data()), certExpression.size(), 0, &error,
                              &offset, nullptr);
        if (code_ != nullptr && jit) pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
        data_ = code_ != nullptr ? pcre2_match_data_create_from_pattern(code_, nullptr) : nullptr;
    }
    TPcre2Capture(const TPcre2Capture&) = delete;
    TPcre2Capture& operator=(const TPcre2Capture&) = delete;
    ~TPcre2Capture() {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    std::string operator()(const std::string& text) const {
        if (data_ == nullptr ||
            pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data_, nullptr) < 2) {
            return {};
        }
        const PCRE2_SIZE* groups = pcre2_get_ovector_pointer(data_);
        return text.substr(groups[2], groups[3] - groups[2]);
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

void BM_Pcre2Capture(benchmark::State& run, bool jit, bool cold) {
    const TPcre2Capture capture(jit);
    captureRun(
        run, [&](const std::string& text) { return capture(text); }, cold);
}
BENCHMARK_CAPTURE(BM_Pcre2Capture, interpreted_warm, false, false)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pcre2Capture, jit_warm, true, false)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pcre2Capture, jit_cold, true, true)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Iterations(coldIterations)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
