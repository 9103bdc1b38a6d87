// Fifty thread fetches through the sync engine's window of five, against the local fake
// server answering each request after 20 ms: the wall time against the ideal of ten
// back-to-back rounds, the most requests the server saw at once, and the TCP connections it
// accepted (one transport per run, so connection set-up is counted).
//
// Needs the Secret Service (the token provider stores the account's tokens there); the
// headless session of scripts/test provides one.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "API/GmailAPIClient.hpp"
#include "API/ThreadDTO.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "BenchSupport.hpp"
#include "Platform/Concurrency/SlidingWindow.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace quill;
using namespace std::chrono_literals;

// This value is both the window the fetches run through and the divisor of the ideal time, so the
// two stay in step. The goals main prints for peak and connections are literal text and must be
// edited by hand if it changes.
constexpr std::size_t kWindow = 5;
// Keep this in milliseconds: main prints its bare count with "ms" after it.
constexpr auto kLatency = 20ms;

std::size_t fetchCount() { return quill::bench::smoke() ? 20 : 50; }

struct Results {
    double wallSeconds = 0;
    int peak = 0;
    std::size_t connections = 0;
    std::size_t fetches = 0;
};
// Each iteration overwrites this, so main reports the last one, not an average. If a filter leaves
// the benchmark out, fetches stays 0 and main prints no ratio.
Results lastRun;

void BM_ThreadFetchWindow(benchmark::State& state) {
    test::FakeGmailServer server;
    // The process id keeps the keyring entries of two runs at the same time apart.
    const std::string email = "bench." + std::to_string(::getpid()) + "@example.com";
    server.addAccount(email);
    std::vector<std::string> ids = server.addSyntheticThreads(email, fetchCount());
    test::ScriptedReply slow;
    slow.latency = kLatency;
    server.scriptEvery("GET", "/gmail/v1/users/me/threads/*", slow);
    test::IssuedTokens tokens = server.issueTokens(email);
    AppInfo appInfo = server.appInfo();
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");

    for (auto _ : state) {
        // Building the client and storing its tokens stay untimed, and the counters are reset only
        // after that.
        state.PauseTiming();
        CurlHttpTransport transport;
        TokenProvider provider(defaults, appInfo, transport);
        GmailAPIClient client(provider, transport, appInfo);
        test::runTask(provider.storeTokens(tokens.accessToken, tokens.refreshToken, 3600, email));
        server.resetCounters();
        state.ResumeTiming();

        auto started = std::chrono::steady_clock::now();
        // The id comes by reference and the client through the capture, so the string, the closure
        // and the client must all outlive the request.
        auto fetch = [&client](std::string& id) -> Task<std::string> {
            ThreadDTO thread = co_await client.request<ThreadDTO>(APIEndpoint::getThread(id, MessageFormat::full), std::nullopt);
            co_return thread.id;
        };
        // The ids are not moved, since the size check below and the next iteration still need
        // them.
        auto fetched = test::runTask(slidingWindow(kWindow, ids, std::move(fetch)));
        lastRun.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        state.PauseTiming();
        if (fetched.size() != ids.size()) state.SkipWithError("not every thread was fetched");
        lastRun.peak = server.peakConcurrency();
        lastRun.connections = server.connectionsAccepted();
        lastRun.fetches = fetched.size();
        // The client, provider and transport are destroyed after this, so their teardown counts in
        // the benchmark's own time but not in wallSeconds.
        state.ResumeTiming();
    }
    state.counters["peak"] = lastRun.peak;
    state.counters["connections"] = static_cast<double>(lastRun.connections);
    // The keyring outlives the process, unlike the temporary folder, so the entries are removed
    // one by one; a failed removal does not stop the others.
    for (const auto& key : {TokenProvider::Keys::accessToken(email), TokenProvider::Keys::refreshToken(email),
                            TokenProvider::Keys::tokenExpiry(email)}) {
        try {
            KeychainHelper::remove(key);
        } catch (...) {
        }
    }
}

// The run mostly waits for replies, which CPU time would hardly show.
BENCHMARK(BM_ThreadFetchWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    benchmark::Initialize(&argc, argv);
    quill::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (lastRun.fetches > 0) {
        // Integer division rounds up to whole rounds: 50 fetches give 54 / 5 = 10 rounds, an ideal
        // of 0.2 s, so a run of 0.23 s prints 1.15.
        double rounds = static_cast<double>((lastRun.fetches + kWindow - 1) / kWindow);
        double ideal = rounds * std::chrono::duration<double>(kLatency).count();
        std::printf("ratio: %zu thread fetches through a window of %zu / ideal %.0f x %lld ms = %.2f (goal <= 1.2)\n",
                    lastRun.fetches, kWindow, rounds, static_cast<long long>(kLatency.count()), lastRun.wallSeconds / ideal);
        std::printf("peak concurrency at the server: %d (goal 5); TCP connections accepted: %zu (goal <= 5)\n", lastRun.peak,
                    lastRun.connections);
    }
    benchmark::Shutdown();
    return 0;
}
