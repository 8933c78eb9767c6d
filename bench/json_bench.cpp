// Reading and printing service documents, with RapidJSON's reader in the same run as the yardstick.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <string>

#include "provider/json/json_document.h"

namespace {

// A service document shaped like a provider's, with `gateways` gateways: about 330 bytes each,
// so 300 gateways make the usual document and 30,000 one of about 10 MB.
std::string serviceDocument(int gateways) {
    std::string text =
        "{\n  \"serial\": 3,\n  \"version\": 3,\n"
        "  \"locations\": {\"ams\": {\"country_code\": \"NL\", \"hemisphere\": \"N\", \"name\": \"Amsterdam\", "
        "\"timezone\": \"+1\"}},\n"
        "  \"openvpn_configuration\": {\"auth\": \"SHA256\", \"cipher\": \"AES-256-GCM\", \"dev\": \"tun\", "
        "\"keepalive\": \"10 30\", \"tls-cipher\": \"TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384\", "
        "\"tls-version-min\": \"1.2\", \"verb\": 3},\n"
        "  \"gateways\": [\n";
    for (int i = 0; i < gateways; ++i) {
        const std::string n = std::to_string(i);
        text +=
            "    {\"capabilities\": {\"adblock\": false, \"filter_dns\": false, \"limited\": false, "
            "\"ports\": [\"53\", \"80\", \"1194\"], \"protocols\": [\"tcp\", \"udp\"], "
            "\"transport\": [{\"type\": \"openvpn\", \"ports\": [\"1194\"], \"protocols\": [\"tcp\", \"udp\"]}]}, "
            "\"host\": \"gw" +
            n + ".velmor.net\", \"ip_address\": \"127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
            "\", \"location\": \"ams\", \"weight\": " + std::to_string(i % 7) + ".25, \"user_ips\": null}";
        text += i + 1 < gateways ? ",\n" : "\n";
    }
    text += "  ]\n}\n";
    return text;
}

const std::string& documentWith(int gateways) {
    static const std::string usual = serviceDocument(300);
    static const std::string large = serviceDocument(30'000);
    return gateways == 300 ? usual : large;
}

void parseVelmor(benchmark::State& state) {
    const std::string& text = documentWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto document = parseJsonDocument(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parseRapidJson(benchmark::State& state) {
    const std::string& text = documentWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        if (document.HasParseError()) {
            state.SkipWithError("RapidJSON could not read the document");
        }
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Bytes processed count the input document, so the figure compares directly with the parse rows.
void formatVelmor(benchmark::State& state) {
    const std::string& text = documentWith(static_cast<int>(state.range(0)));
    const auto document = parseJsonDocument(text);
    std::size_t printedSize = 0;
    for (auto _ : state) {
        std::string printed = formatJsonDocument(*document, 2);
        printedSize = printed.size();
        benchmark::DoNotOptimize(printed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["printed_bytes"] = static_cast<double>(printedSize);
}

// RapidJSON's pretty printer with the same indent, as the yardstick for formatVelmor.
void formatRapidJson(benchmark::State& state) {
    const std::string& text = documentWith(static_cast<int>(state.range(0)));
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    std::size_t printedSize = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer printed;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(printed);
        writer.SetIndent(' ', 2);
        document.Accept(writer);
        printedSize = printed.GetSize();
        benchmark::DoNotOptimize(printed.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["printed_bytes"] = static_cast<double>(printedSize);
}

// Heap bytes in use, small and large (separately mapped) blocks together.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The heap a parsed document holds while it lives, against RapidJSON's document of the same
// text measured the same way (its pool's chunks, which are most of it, and its allocator).
void treeMemoryVelmor(benchmark::State& state) {
    const std::string& text = documentWith(static_cast<int>(state.range(0)));
    std::size_t treeBytes = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto document = parseJsonDocument(text);
        treeBytes = heapInUse() - before;
        benchmark::DoNotOptimize(document);
    }
    state.counters["tree_bytes"] = static_cast<double>(treeBytes);
}

void treeMemoryRapidJson(benchmark::State& state) {
    const std::string& text = documentWith(static_cast<int>(state.range(0)));
    std::size_t treeBytes = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        treeBytes = heapInUse() - before;
        benchmark::DoNotOptimize(document);
    }
    state.counters["tree_bytes"] = static_cast<double>(treeBytes);
}

}  // namespace

BENCHMARK(treeMemoryVelmor)->Arg(300)->Arg(30'000)->Iterations(3);
BENCHMARK(treeMemoryRapidJson)->Arg(300)->Arg(30'000)->Iterations(3);
BENCHMARK(parseVelmor)->Arg(300)->Arg(30'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseRapidJson)->Arg(300)->Arg(30'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(formatVelmor)->Arg(300)->Arg(30'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(formatRapidJson)->Arg(300)->Arg(30'000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
