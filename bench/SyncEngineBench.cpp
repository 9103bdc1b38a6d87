// The sync engine against the local fake Gmail server answering every request after 20 ms.
//
// Full sync: a fresh store file each round and a mailbox of 500 inbox threads (the first page
// of 50 is listed and fetched). The wall time is set against the ideal bound of all requests
// sent five at a time, (requests / 5) x latency, and against the bound that also counts the
// steps that must wait for one another (profile, labels, history id, listing, drafts list) as
// one round trip each. The most requests the server saw at once is printed too.
//
// Incremental sync with nothing changed: the requests made (goal: the label list and the
// history feed only) and the wall time against those requests sent one after another.
//
// Full sync again with nothing changed (the window shown again, or a restart, over the same
// store): the requests made and how many of them fetch a whole thread (goal: none; every
// listed thread is stored as listed), with the wall time against the full sync of a fresh store.
//
// Needs the Secret Service (the token provider stores the account's tokens there); the
// headless session of scripts/test provides one.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "API/GmailAPIClient.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "BenchSupport.hpp"
#include "Data/Account.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Sync/SyncEngine.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace quill;
using namespace std::chrono_literals;

constexpr std::size_t kWindow = 5;
constexpr auto kLatency = 20ms;
// Requests of a full sync that each wait for the one before.
constexpr std::size_t kSerialSteps = 5;

std::size_t inboxThreads() { return quill::bench::smoke() ? 60 : 500; }

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
double latencySeconds() { return std::chrono::duration<double>(kLatency).count(); }

// A mailbox at the fake server with slow replies and the account's tokens in the keyring.
struct Mailbox {
    Mailbox() : email("bench." + std::to_string(::getpid()) + "@example.com") {
        server.addAccount(email, "Bench");
        server.addSyntheticThreads(email, inboxThreads(), {"INBOX", "UNREAD"});
        test::ScriptedReply slow;
        slow.latency = kLatency;
        server.scriptEvery("*", "/gmail/v1/users/me/*", slow);
        tokens = server.issueTokens(email);
    }
    ~Mailbox() {
        for (const auto& key : {TokenProvider::Keys::accessToken(email), TokenProvider::Keys::refreshToken(email),
                                TokenProvider::Keys::tokenExpiry(email)}) {
            try {
                KeychainHelper::remove(key);
            } catch (...) {
            }
        }
    }

    std::string email;
    test::FakeGmailServer server;
    test::IssuedTokens tokens;
    AppInfo appInfo = server.appInfo();
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
};

// One client and engine over a fresh store file holding the mailbox's account.
struct Session {
    explicit Session(Mailbox& mailbox)
        : provider(mailbox.defaults, mailbox.appInfo, transport),
          client(provider, transport, mailbox.appInfo),
          container(ModelContainer::open(dir / "mail.sqlite", mailStoreSchema())),
          engine(client, container) {
        test::runTask(provider.storeTokens(mailbox.tokens.accessToken, mailbox.tokens.refreshToken, 3600, mailbox.email));
        Account account(mailbox.email, "Bench", std::nullopt, true);
        container->mainContext().insert(account);
        container->mainContext().save();
    }

    test::TempDir dir;
    CurlHttpTransport transport;
    TokenProvider provider;
    GmailAPIClient client;
    std::shared_ptr<ModelContainer> container;
    SyncEngine engine;
};

struct FullSyncResults {
    double wallSeconds = 0;
    std::size_t requests = 0;
    int peak = 0;
} fullSync;

struct RepeatResults {
    double wallSeconds = 0;
    std::size_t requests = 0;
    std::size_t threadFetches = 0;
} repeatSync;

struct IncrementalResults {
    double wallSeconds = 0;
    std::size_t requests = 0;
    std::size_t labelAndHistoryRequests = 0;
} incremental;

void BM_FullSync(benchmark::State& state) {
    Mailbox mailbox;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<Session>(mailbox);
        mailbox.server.resetCounters();
        mailbox.server.clearRequests();
        state.ResumeTiming();

        auto started = std::chrono::steady_clock::now();
        test::runTask(session->engine.performFullSync());
        fullSync.wallSeconds = seconds(std::chrono::steady_clock::now() - started);

        state.PauseTiming();
        if (session->engine.lastError()) state.SkipWithError(session->engine.lastErrorDescription().c_str());
        if (session->engine.threadPages().at(SyncEngine::kInboxKey).at(0).size() != 50)
            state.SkipWithError("the first inbox page was not listed");
        fullSync.requests = mailbox.server.requests().size();
        fullSync.peak = mailbox.server.peakConcurrency();
        session.reset();
        state.ResumeTiming();
    }
    state.counters["requests"] = static_cast<double>(fullSync.requests);
    state.counters["peak"] = fullSync.peak;
}

// Times `step` over and over on one session whose store holds the mailbox after a first full
// sync; `record` reads the server's request log after each run, `prepare` runs untimed before it.
template <class Prepare, class Step, class Record>
void afterAFullSync(benchmark::State& state, Prepare prepare, Step step, Record record) {
    Mailbox mailbox;
    Session session(mailbox);
    test::runTask(session.engine.performFullSync());
    if (session.engine.lastError()) state.SkipWithError(session.engine.lastErrorDescription().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        prepare(session);
        mailbox.server.clearRequests();
        state.ResumeTiming();

        auto started = std::chrono::steady_clock::now();
        test::runTask(step(session, mailbox));
        double wall = seconds(std::chrono::steady_clock::now() - started);

        state.PauseTiming();
        record(mailbox.server, wall);
        state.ResumeTiming();
    }
    if (session.engine.lastError()) state.SkipWithError(session.engine.lastErrorDescription().c_str());
}

void BM_IncrementalSyncNothingChanged(benchmark::State& state) {
    afterAFullSync(
        state, [](Session&) {},
        [](Session& session, Mailbox& mailbox) { return session.engine.performPartialSync(mailbox.email); },
        [](const test::FakeGmailServer& server, double wall) {
            incremental.wallSeconds = wall;
            incremental.requests = server.requests().size();
            incremental.labelAndHistoryRequests = server.requestCount("GET", "/gmail/v1/users/me/labels") +
                                                  server.requestCount("GET", "/gmail/v1/users/me/history");
        });
    state.counters["requests"] = static_cast<double>(incremental.requests);
}

void BM_FullSyncAgainNothingChanged(benchmark::State& state) {
    afterAFullSync(
        state, [](Session& session) { session.engine.resetSessionCaches(); },
        [](Session& session, Mailbox&) { return session.engine.performFullSync(); },
        [](const test::FakeGmailServer& server, double wall) {
            repeatSync.wallSeconds = wall;
            repeatSync.requests = server.requests().size();
            repeatSync.threadFetches = server.requestCount("GET", "/gmail/v1/users/me/threads/*");
        });
    state.counters["requests"] = static_cast<double>(repeatSync.requests);
    state.counters["threadFetches"] = static_cast<double>(repeatSync.threadFetches);
}

BENCHMARK(BM_FullSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullSyncAgainNothingChanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IncrementalSyncNothingChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    benchmark::Initialize(&argc, argv);
    quill::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    long long latencyMs = static_cast<long long>(kLatency.count());
    if (fullSync.requests > 0) {
        double ideal = static_cast<double>(fullSync.requests) / kWindow * latencySeconds();
        std::size_t parallel = fullSync.requests > kSerialSteps ? fullSync.requests - kSerialSteps : 0;
        double serialAware =
            (static_cast<double>(kSerialSteps) + static_cast<double>((parallel + kWindow - 1) / kWindow)) * latencySeconds();
        std::printf("ratio: full sync of %zu inbox threads, %zu requests / ideal (%zu / %zu) x %lld ms = %.2f (goal <= 1.3)\n",
                    inboxThreads(), fullSync.requests, fullSync.requests, kWindow, latencyMs,
                    fullSync.wallSeconds / ideal);
        std::printf("ratio: full sync / bound with its %zu dependent steps one round trip each (%.0f ms) = %.2f\n",
                    kSerialSteps, serialAware * 1000, fullSync.wallSeconds / serialAware);
        std::printf("peak requests in flight at the server: %d (goal <= %zu)\n", fullSync.peak, kWindow);
    }
    if (repeatSync.requests > 0 && fullSync.requests > 0)
        std::printf("full sync again with nothing changed: %zu requests, %zu of them whole threads (goal 0); "
                    "%.1f ms / first full sync %.1f ms = %.2f\n",
                    repeatSync.requests, repeatSync.threadFetches, repeatSync.wallSeconds * 1000,
                    fullSync.wallSeconds * 1000, repeatSync.wallSeconds / fullSync.wallSeconds);
    if (incremental.requests > 0) {
        double ideal = static_cast<double>(incremental.requests) * latencySeconds();
        std::printf("incremental sync with nothing changed: %zu requests, %zu of them labels and history (goal: only "
                    "those two); %.1f ms / %zu x %lld ms one after another = %.2f\n",
                    incremental.requests, incremental.labelAndHistoryRequests, incremental.wallSeconds * 1000,
                    incremental.requests, latencyMs, incremental.wallSeconds / ideal);
    }
    benchmark::Shutdown();
    return 0;
}
