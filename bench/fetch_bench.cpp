#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "provider/fetch/fetch_document.h"
#include "support/test_http_server.h"
#include "support/test_pki.h"

// Wall time of one fetch of a 1 KB and a 50 MB document from a local HTTPS server, by the
// program's fetchDocument and by curl (trusting the same test CA, writing to /dev/null and to a
// file), in the same run.
// bench/fetch_vs_curl.sh turns the figures into a table with the ratios.

namespace {

extern "C" char** environ;

std::string document(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
    return text;
}

// One HTTPS server for every benchmark, run in a child process so that it does not share an
// address space (and its page-fault lock) with the fetching thread: curl gets the same server
// in a process of its own. The CA is also written to a file for curl.
class TBenchSite {
public:
    TBenchSite() : certificate_(ca_.issueServer()) {
        char path[] = "/tmp/fetch-bench-ca-XXXXXX";
        const int fd = ::mkstemp(path);
        ::close(fd);
        caFile_ = path;
        std::ofstream(caFile_) << ca_.certificatePem();

        int portPipe[2];
        int lifePipe[2];
        if (::pipe(portPipe) != 0 || ::pipe(lifePipe) != 0) std::abort();
        server_ = ::fork();
        if (server_ == 0) {
            ::close(portPipe[0]);
            ::close(lifePipe[1]);
            serveUntilParentCloses(portPipe[1], lifePipe[0]);
        }
        ::close(portPipe[1]);
        ::close(lifePipe[0]);
        serverLife_ = lifePipe[1];
        if (::read(portPipe[0], &port_, sizeof port_) != sizeof port_) std::abort();
        ::close(portPipe[0]);
    }

    ~TBenchSite() {
        ::close(serverLife_);  // the server ends when this pipe closes, also if this process dies
        ::waitpid(server_, nullptr, 0);
        std::remove(caFile_.c_str());
    }

    const std::string& caPem() const { return ca_.certificatePem(); }
    const std::string& caFile() const { return caFile_; }
    std::string url(std::size_t size) const {
        return "https://127.0.0.1:" + std::to_string(port_) + (size > 1024 ? "/large" : "/small");
    }

private:
    [[noreturn]] void serveUntilParentCloses(int portOut, int lifeIn) {
        {
            const std::string smallResponse = TTestHttpServer::okResponse(document(1024));
            const std::string largeResponse = TTestHttpServer::okResponse(document(50 * 1024 * 1024));
            TTestHttpServer server(
                [&](const TTestHttpRequest& request) {
                    return request.target == "/large" ? largeResponse : smallResponse;
                },
                {certificate_.certificatePem, certificate_.privateKeyPem});
            const std::uint16_t port = server.port();
            if (::write(portOut, &port, sizeof port) != sizeof port) std::abort();
            char byte = 0;
            while (::read(lifeIn, &byte, 1) > 0) {
            }
        }
        ::_exit(0);
    }

    TTestCa ca_;
    TIssuedCertificate certificate_;
    std::string caFile_;
    pid_t server_ = -1;
    int serverLife_ = -1;
    std::uint16_t port_ = 0;
};

TBenchSite& site() {
    static TBenchSite instance;
    return instance;
}

void withFetchDocument(benchmark::State& state, std::size_t size) {
    TFetchOptions options;
    options.trustAnchorsPem = site().caPem();
    const std::string url = site().url(size);
    for (auto _ : state) {
        const std::string body = fetchDocument(url, options);
        if (body.size() != size) state.SkipWithError("the body has the wrong size");
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// curl writing to /dev/null does the least work curl can do; writing to a file is how a user
// would fetch a document with it. Both are measured.
void runCurl(benchmark::State& state, std::size_t size, const std::string& output) {
    const std::string url = site().url(size);
    std::vector<std::string> arguments{"curl", "-sS", "--fail", "--cacert", site().caFile(), "-o", output, url};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (::posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void withCurl(benchmark::State& state, std::size_t size) { runCurl(state, size, "/dev/null"); }

void withCurlToFile(benchmark::State& state, std::size_t size) {
    char path[] = "/tmp/fetch-bench-body-XXXXXX";
    ::close(::mkstemp(path));
    runCurl(state, size, path);
    std::remove(path);
}

constexpr std::size_t smallSize = 1024;
constexpr std::size_t largeSize = 50 * 1024 * 1024;

BENCHMARK_CAPTURE(withFetchDocument, 1KB, smallSize)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(withCurl, 1KB, smallSize)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(withCurlToFile, 1KB, smallSize)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(withFetchDocument, 50MB, largeSize)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(withCurl, 50MB, largeSize)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(withCurlToFile, 50MB, largeSize)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
