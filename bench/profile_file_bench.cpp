// Loading and saving profile files far larger than any real profile, up to the 16 MiB a load
// accepts: 80 kB, 800 kB and 8 MB of long lines, and 2,000 to 200,000 short lines, in UTF-8 and
// in UTF-16 (which doubles the bytes, so the largest UTF-16 files come close to the bound). Each
// step is ten times the last, so linear work takes about ten times as long; the fitted
// complexity line shows it.
//
// Large blocks are kept in the heap for reuse, and each case runs once untimed first:
// otherwise only the largest buffers would come fresh from the system on every round, and on
// this kind of virtual machine their page faults alone cost more than the work measured.
//
// The files live in /dev/shm when there is one, so the figures are the program's own work and
// not the disk's (syncing a tmpfs costs nothing); VELMOR_BENCH_DIR picks another folder.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "profile/profile_encoding.h"
#include "profile/profile_file.h"

namespace {

namespace fs = std::filesystem;

fs::path benchFolder() {
    if (const char* chosen = std::getenv("VELMOR_BENCH_DIR")) return chosen;
    if (fs::is_directory("/dev/shm")) return "/dev/shm";
    return fs::temp_directory_path();
}

// A private folder for one benchmark, removed with everything in it.
class TScratchFolder {
public:
    TScratchFolder() {
        std::string pattern = (benchFolder() / "velmor-profile-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TScratchFolder() {
        if (!path_.empty()) fs::remove_all(path_);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    bool ready() const { return !path_.empty(); }

private:
    fs::path path_;
};

enum class TShape { longLines, shortLines };

// Editor text with CR LF line ends and some non-ASCII text, so UTF-16 has work to do:
// `size` bytes in lines of 64 KiB, or `size` lines of about 40 bytes.
std::string editorText(TShape shape, std::size_t size) {
    const std::string shortLine = "remote gw1.velmor.net 1194 udp # \xC3\xA9t\xC3\xA9\r\n";
    std::string text;
    if (shape == TShape::shortLines) {
        text.reserve(size * shortLine.size());
        for (std::size_t line = 0; line < size; ++line) text += shortLine;
        return text;
    }
    std::string longLine;
    while (longLine.size() + shortLine.size() < 64 * 1024) longLine += shortLine.substr(0, shortLine.size() - 2);
    longLine += "\r\n";
    text.reserve(size + longLine.size());
    while (text.size() < size) text += longLine;
    return text;
}

TFileForm formOf(std::int64_t encoding) {
    return encoding == 0 ? TFileForm{} : TFileForm{TTextEncoding::utf16LittleEndian, true};
}

void setLabel(benchmark::State& run, TShape shape) {
    run.SetLabel(std::string(shape == TShape::longLines ? "bytes" : "lines") +
                 (run.range(1) == 0 ? " UTF-8" : " UTF-16LE"));
}

void BM_SaveProfileFile(benchmark::State& run, TShape shape) {
    const TScratchFolder folder;
    if (!folder.ready()) return run.SkipWithError("no scratch folder");
    const std::string text = editorText(shape, static_cast<std::size_t>(run.range(0)));
    const TFileForm form = formOf(run.range(1));
    writeProfileFile(folder.file("saved.ovpn"), text, form);  // untimed: the largest sizes run only once
    for (auto _ : run) writeProfileFile(folder.file("saved.ovpn"), text, form);
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * text.size()));
    run.SetComplexityN(run.range(0));
    setLabel(run, shape);
}

void BM_LoadProfileFile(benchmark::State& run, TShape shape) {
    const TScratchFolder folder;
    if (!folder.ready()) return run.SkipWithError("no scratch folder");
    const std::string text = editorText(shape, static_cast<std::size_t>(run.range(0)));
    writeProfileFile(folder.file("loaded.ovpn"), text, formOf(run.range(1)));
    benchmark::DoNotOptimize(readProfileFile(folder.file("loaded.ovpn")));  // untimed, as in the save
    for (auto _ : run) {
        TLoadedProfile loaded = readProfileFile(folder.file("loaded.ovpn"));
        benchmark::DoNotOptimize(loaded);
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * text.size()));
    run.SetComplexityN(run.range(0));
    setLabel(run, shape);
}

constexpr std::int64_t kilobyte = 1'000;

void longLineSizes(benchmark::internal::Benchmark* bench) {
    for (const std::int64_t encoding : {0, 1}) {
        for (const std::int64_t size : {80 * kilobyte, 800 * kilobyte, 8'000 * kilobyte}) bench->Args({size, encoding});
    }
}

// About 74 bytes a line in UTF-16: 200,000 lines make some 15 MB.
void shortLineCounts(benchmark::internal::Benchmark* bench) {
    for (const std::int64_t encoding : {0, 1}) {
        for (const std::int64_t lines : {2'000, 20'000, 200'000}) bench->Args({lines, encoding});
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_LoadProfileFile, long_lines, TShape::longLines)
    ->Apply(longLineSizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveProfileFile, long_lines, TShape::longLines)
    ->Apply(longLineSizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadProfileFile, short_lines, TShape::shortLines)
    ->Apply(shortLineCounts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveProfileFile, short_lines, TShape::shortLines)
    ->Apply(shortLineCounts)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
