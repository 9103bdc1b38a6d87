// Archiving one thread of a store holding 10,000 threads while the local fake Gmail server
// holds the modify request: the time from the call until the loaded inbox page no longer lists
// the thread, against one frame at 60 Hz, and how many of the requests had reached the server
// by then (the local change lands before the request leaves).
//
// Needs the Secret Service (the token provider stores the account's tokens there); the
// headless session of scripts/test provides one.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "API/GmailAPIClient.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "BenchSupport.hpp"
#include "Data/Account.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Sync/SyncEngine.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace quill;
using Clock = std::chrono::steady_clock;

// The brief run stores 500 threads instead. The closing report calls this again, so the size it
// prints is the one the store was filled with.
std::size_t storedThreads() { return quill::bench::smoke() ? 500 : 10000; }

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Looks through the loaded pages under the inbox key one by one. No entry under that key counts as
// not listed, so before a first sync the answer is false for any thread.
bool lists(const SyncEngine& engine, const std::string& threadId) {
    auto it = engine.threadPages().find(SyncEngine::kInboxKey);
    if (it == engine.threadPages().end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const SyncEngine::Page& page) {
        return std::find(page.begin(), page.end(), threadId) != page.end();
    });
}

// Carries the figures from the benchmark function to main, which prints them once the library has
// finished. The zeros stand until a run reaches its end, and a later run overwrites an earlier
// one.
struct Results {
    double localChangeMs = 0;
    double roundTripMs = 0;
    std::size_t arrivedBeforeChange = 0;
} results;

void BM_ArchiveThreadHeld(benchmark::State& state) {
    // The process id keeps the token entries of two runs at the same time apart in the Secret
    // Service.
    const std::string email = "bench." + std::to_string(::getpid()) + "@example.com";
    test::FakeGmailServer server;
    server.addAccount(email, "Bench");
    std::vector<std::string> inbox = server.addSyntheticThreads(email, 50, {"INBOX"});
    test::IssuedTokens tokens = server.issueTokens(email);
    AppInfo appInfo = server.appInfo();
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    CurlHttpTransport transport;
    TokenProvider provider(defaults, appInfo, transport);
    GmailAPIClient client(provider, transport, appInfo);
    test::runTask(provider.storeTokens(tokens.accessToken, tokens.refreshToken, 3600, email));
    auto container = ModelContainer::open(dir / "mail.sqlite", mailStoreSchema());
    {
        ModelContext& context = container->mainContext();
        Account account(email, "Bench", std::nullopt, true);
        context.insert(account);
        // Older mail beside the listed page, so that every store lookup meets a full table.
        for (std::size_t i = 0; i < storedThreads(); ++i) {
            // Each date is one millisecond after the one before, so no two of the old threads
            // share a date.
            GmailThread thread("old-" + std::to_string(i), "", dateFromMilliseconds(1000000000000LL + static_cast<long long>(i)),
                               true, false, "[\"INBOX\"]");
            thread.account = account.id;
            context.insert(thread);
        }
        context.save();
    }
    SyncEngine engine(client, container);
    // Fills the inbox page that the rounds watch. It needs the tokens and the account stored
    // above.
    test::runTask(engine.syncThreads(email));
    // An error set here makes the loop below run no rounds, which is why the mean further down
    // guards against dividing by zero.
    if (engine.lastError()) state.SkipWithError(engine.lastErrorDescription().c_str());

    std::size_t next = 0, rounds = 0, arrivedBeforeChange = 0;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The first round takes inbox[0], the next inbox[1]; with 50 ids, a 51st round would start
        // again at inbox[0].
        const std::string threadId = inbox[next++ % inbox.size()];
        // The thread has to be on the page before the clock starts: if it were missing already,
        // the observer would take the first page change of any kind for the archive.
        if (!lists(engine, threadId)) test::runTask(engine.syncThreads(email));
        // The gate has to be in place before the archive is spawned, or the request could pass the
        // server unheld.
        auto gate = server.gate("POST", "/gmail/v1/users/me/threads/" + threadId + "/modify");
        std::optional<Clock::time_point> gone;
        // Only the first change that drops the thread counts. Once `gone` is set, later page
        // changes, such as the one from putting the thread back, move neither the time nor the
        // count of arrived requests.
        auto subscription = engine.observeThreadPages([&](const SyncEngine::PageMap&) {
            if (gone || lists(engine, threadId)) return;
            gone = Clock::now();
            arrivedBeforeChange += gate->arrivedCount();
        });
        TaskScope scope;
        std::optional<bool> archived;
        state.ResumeTiming();

        auto started = Clock::now();
        scope.spawn([&]() -> Task<void> { archived = co_await engine.archiveThread(threadId); });
        test::runMainLoopUntil([&] { return gone.has_value(); });
        // Uses the time noted inside the observer, so the main loop's way back to this function is
        // left out of the mean.
        total += milliseconds(*gone - started);
        ++rounds;

        state.PauseTiming();
        // The archive waits for the server's answer, so the gate must open before the wait for
        // `archived`, which would otherwise not end.
        gate->release();
        test::runMainLoopUntil([&] { return archived.has_value(); });
        if (!*archived) state.SkipWithError("the archive was refused");
        // The thread goes back to the inbox for a later round.
        test::runTask(engine.modifyThreadLabels(threadId, {"INBOX"}, {}));
        // The library expects a running timer when a round ends, so the pause around the clean-up
        // is closed here.
        state.ResumeTiming();
    }
    results.localChangeMs = rounds ? total / static_cast<double>(rounds) : 0;
    results.arrivedBeforeChange = arrivedBeforeChange;
    state.counters["local_ms"] = results.localChangeMs;

    // One round trip to the same server, as the baseline.
    auto started = Clock::now();
    test::runTask(client.request<ProfileDTO>(APIEndpoint::getProfile(), email));
    results.roundTripMs = milliseconds(Clock::now() - started);
    // Takes this run's three entries out of the Secret Service again. A failed removal is
    // swallowed, so the remaining keys are still tried and the figures still get printed.
    for (const auto& key : {TokenProvider::Keys::accessToken(email), TokenProvider::Keys::refreshToken(email),
                            TokenProvider::Keys::tokenExpiry(email)}) {
        try {
            KeychainHelper::remove(key);
        } catch (...) {
        }
    }
}

// Wall time, because the work is spread over the main loop and other threads. Twenty rounds stay
// below the 50 listed threads, so no thread is archived twice.
BENCHMARK(BM_ArchiveThreadHeld)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    benchmark::Initialize(&argc, argv);
    quill::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The round trip is measured last, so a value above zero means the other figures have been
    // filled in too.
    if (results.roundTripMs > 0) {
        // One frame is 1000 / 60 = 16.67 ms, so a mean of 5 ms prints a ratio of 0.30.
        std::printf("ratio: archive on a %zu-thread store, page changed after %.2f ms (mean) / one frame at 60 Hz "
                    "(16.7 ms) = %.2f (goal well under 1)\n",
                    storedThreads(), results.localChangeMs, results.localChangeMs / (1000.0 / 60));
        std::printf("archive requests that had reached the server when the page changed: %zu (goal 0); one round "
                    "trip to the local server for scale: %.2f ms\n",
                    results.arrivedBeforeChange, results.roundTripMs);
    }
    benchmark::Shutdown();
    return 0;
}
