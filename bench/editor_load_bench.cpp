// Loading a profile of 1 MB and of 10 MB into the renew editor through the real window under
// an X server (xvfb-run): the "Load profile" button with the open dialog answered by the path,
// then the editor's text read back. The Renew tab is in front, as when the user loads.
//
// range(1): 0 stops the clock when the handler has returned and the editor holds the text;
// 1 also waits until the window has drawn the first screen of it; 2 until the editor has
// laid out the whole text (the view does that bit by bit while the window stays usable).
// Beside it, the file read and converted without the window, the least any load can cost.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gui/gtk_harness.h"
#include "profile/profile_file.h"
#include "ui/Unit1.h"

namespace {

namespace fs = std::filesystem;

// A profile of about `size` bytes: the usual directives, then certificate blocks of base64
// lines with CR LF line ends, as a profile with a long chain of certificates has.
std::string profileText(std::size_t size) {
    std::string text = "client\r\ndev tun\r\nproto udp\r\nremote gw1.velmor.net 1194\r\nnobind\r\n";
    const std::string line = "MIIFazCCA1OgAwIBAgIRAIIQz7DSQONZRGPgu2OCiwAwDQYJKoZIhvcNAQELBQAw\r\n";
    while (text.size() < size) {
        text += "<ca>\r\n-----BEGIN CERTIFICATE-----\r\n";
        for (int index = 0; index < 30; ++index) {
            text += line;
        }
        text += "-----END CERTIFICATE-----\r\n</ca>\r\n";
    }
    return text;
}

// The profile files, in a private folder removed at the end.
class TProfileFiles {
public:
    TProfileFiles() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path{"/dev/shm"} : fs::temp_directory_path();
        std::string pattern = (base / "velmor-editor-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            folder_ = pattern;
        }
    }
    ~TProfileFiles() {
        if (!folder_.empty()) {
            fs::remove_all(folder_);
        }
    }
    TProfileFiles(const TProfileFiles&) = delete;
    TProfileFiles& operator=(const TProfileFiles&) = delete;

    // The file of `size` bytes, written on first use.
    std::string file(std::size_t size) {
        const fs::path path = folder_ / ("profile-" + std::to_string(size) + ".ovpn");
        if (!fs::exists(path)) {
            std::ofstream{path, std::ios::binary} << profileText(size);
        }
        return path.string();
    }

private:
    fs::path folder_;
};

// The window with its Renew tab in front; the open dialog answers with `path`.
class TRenewWindow {
public:
    TRenewWindow() {
        gui::startGtk();
        window_ = TfrmMain::create(TProviderSettings{});
        window_->errorBoxHook = [this](const std::string&, const std::string& text) {
            error_ = text;
            return TErrorBoxAnswer::ok;
        };
        window_->fileDialogHook = [this](const TFileDialogRequest&) { return std::optional<std::string>{path}; };
        gui::showAndWait(*window_);
        auto& notebook = window_->control<Gtk::Notebook>("pageMain");
        auto& renew = window_->control<Gtk::Widget>("TabSheet7");
        renew.show();
        notebook.set_current_page(notebook.page_num(renew));
        gui::drainEvents();
    }

    TfrmMain& window() { return *window_; }
    const std::string& error() const { return error_; }
    std::string path;

private:
    std::unique_ptr<TfrmMain> window_;
    std::string error_;
};

TProfileFiles& profileFiles() {
    static TProfileFiles files;
    return files;
}

TRenewWindow& renewWindow() {
    static TRenewWindow window;
    return window;
}

// Runs the main loop until the editor has been drawn once more.
void waitForDraw(Gtk::Widget& editor) {
    bool drawn = false;
    sigc::connection watch = editor.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            drawn = true;
            return false;
        },
        false);
    editor.queue_draw();
    gui::runUntil([&] { return drawn; }, std::chrono::seconds{60});
    watch.disconnect();
}

void ProfileLoadedIntoTheEditor(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    TRenewWindow& renew = renewWindow();
    const std::string file = profileFiles().file(size);
    auto& load = renew.window().control<Gtk::Button>("btnLoadProfile");
    auto& editor = renew.window().control<Gtk::TextView>("renewMemo");
    std::size_t length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        renew.window().setEditorText(TEditor::renewMemo, "");
        gui::drainEvents();
        renew.path = file;
        state.ResumeTiming();

        load.clicked();
        if (state.range(1) == 1) {
            waitForDraw(editor);
        } else if (state.range(1) == 2) {
            gui::drainEvents();
        }
        length = renew.window().editorText(TEditor::renewMemo).size();
    }
    if (length < size || !renew.error().empty()) {
        state.SkipWithError(renew.error().empty() ? "the editor holds no profile" : renew.error().c_str());
    }
    state.counters["profile_bytes"] = static_cast<double>(length);
}
BENCHMARK(ProfileLoadedIntoTheEditor)
    ->ArgNames({"bytes", "drawn"})
    ->ArgsProduct({{1 << 20, 10 << 20}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same file read and converted to editor text without the window.
void ProfileReadWithoutTheWindow(benchmark::State& state) {
    const std::string file = profileFiles().file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(readProfileFile(file));
    }
}
BENCHMARK(ProfileReadWithoutTheWindow)->ArgName("bytes")->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
