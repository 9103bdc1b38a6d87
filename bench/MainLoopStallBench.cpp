// The longest main-loop stall, measured by a tick every millisecond on the main loop; the
// goal is a longest gap under 16 ms (one frame).
// - While the main actor saves and an actor's context holds the store's write lock for 2 s,
//   against the same save and the same 2 s of actor work outside the transaction.
// - While an account of 10,000 threads (two messages each, an attachment per message) is
//   removed on the persistence actor, until its change notice has reached the main loop,
//   against the same removal as one transaction on the main thread.
// QUILLPOST_BENCH_SMOKE=1 shortens the hold to 200 ms and the account to 1,000 threads.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "BenchSupport.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Sync/BackgroundPersistence.hpp"
#include "support/AccountMail.hpp"
#include "support/MainLoopStallMeter.hpp"

namespace quill {
namespace {
struct Folder {
    PersistentID<Folder> id;
    std::string name;
};
}  // namespace

template <>
struct ModelTraits<Folder> {
    static constexpr std::string_view entityName = "Folder";
    static constexpr auto fields = std::make_tuple(field("name", &Folder::name));
    static EntityOptions options() { return {}; }
};
}  // namespace quill

namespace {

using namespace quill;
std::chrono::milliseconds holdTime() { return quill::bench::smoke() ? std::chrono::milliseconds(200) : std::chrono::seconds(2); }

Task<void> mainSave(ModelContext& context) {
    co_await context.beginWriting();
    Folder folder{{}, "main"};
    context.insert(folder);
    context.save();
}

// The longest stall (ms) of the main loop from the start of the main actor's save until
// both it and the actor's work (`hold` long, inside its transaction when `contended`) have
// ended.
double longestStall(std::chrono::milliseconds hold, bool contended) {
    char pattern[] = "/tmp/quillpost-stall-bench.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    std::filesystem::path dir = pattern;
    double longest = 0;
    {
        auto container = ModelContainer::open(dir / "store.sqlite", StoreSchema::make<Folder>(1, 0, 0));
        SerialExecutor actor("persistence");
        std::atomic<bool> holding{false}, actorDone{false};
        actor.post([&] {
            ModelContext context(*container);
            Folder folder{{}, "actor"};
            if (contended) context.insert(folder);  // takes the write lock
            holding = true;
            std::this_thread::sleep_for(hold);  // stands for long work on the actor
            if (!contended) context.insert(folder);
            context.save();
            actorDone = true;
        });
        while (!holding) std::this_thread::yield();

        ModelContext& main = container->mainContext();
        test::MainLoopStallMeter meter;
        bool saved = false;
        auto ctx = detail::makeChain(&mainActor());
        detail::launch<void>(mainSave(main), ctx, [&saved](Outcome<void> o) {
            o.get();
            saved = true;
        });
        while (!saved || !actorDone) g_main_context_iteration(nullptr, TRUE);
        meter.awaitNextTick();
        longest = meter.longestMilliseconds();
        if (main.fetchCount<Folder>() != 2) throw std::runtime_error("a save was lost");
    }
    std::filesystem::remove_all(dir);
    return longest;
}

int removedThreads() { return quill::bench::smoke() ? 1'000 : 10'000; }

// A store holding one account's mail, in a folder of its own.
struct AccountStore {
    std::filesystem::path dir;
    std::shared_ptr<ModelContainer> container;
    const std::string email = "removed@example.com";

    explicit AccountStore(int threads) {
        char pattern[] = "/tmp/quillpost-removal-bench.XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
        dir = pattern;
        container = ModelContainer::open(dir / "mail.sqlite", mailStoreSchema());
        ModelContext context(*container);
        Account account(email, "Removed", std::nullopt, false);
        context.insert(account);
        test::storeAccountMail(context, account, threads);
    }
    ~AccountStore() {
        container->close();
        std::filesystem::remove_all(dir);
    }
};

// The removal as it was: one transaction on the main thread's context.
Task<void> removeOnTheMainThread(ModelContext& context, std::string email) {
    co_await context.beginWriting();
    FetchDescriptor<Account> descriptor{Account::withEmailAddress(email), {}, 1};
    for (const Account& account : context.fetch(descriptor)) context.remove(account);
    context.save();
}

// The longest stall (ms) from the start of the removal until it has ended and its change
// notice has reached the main loop's observers.
double longestRemovalStall(bool onPersistenceActor) {
    AccountStore store(removedThreads());
    BackgroundPersistence persistence(store.container);
    bool noticed = false;
    Subscription observer = store.container->observeChanges([&](const StoreChanges& changes) {
        if (changes.contains(ModelTraits<Account>::entityName)) noticed = true;
    });
    test::MainLoopStallMeter meter;
    bool removed = false;
    Task<void> removal = onPersistenceActor ? persistence.removeAccount(store.email)
                                            : removeOnTheMainThread(store.container->mainContext(), store.email);
    auto ctx = detail::makeChain(&mainActor());
    detail::launch<void>(std::move(removal), ctx, [&removed](Outcome<void> o) {
        o.get();
        removed = true;
    });
    while (!removed || !noticed) g_main_context_iteration(nullptr, TRUE);
    meter.awaitNextTick();
    double longest = meter.longestMilliseconds();
    if (store.container->mainContext().fetchCount<GmailThread>() != 0) throw std::runtime_error("threads were left");
    return longest;
}

void BM_RemoveAccountOnTheMainThread(benchmark::State& state) {
    for (auto _ : state) state.counters["longest_stall_ms"] = longestRemovalStall(false);
}

void BM_RemoveAccountOnThePersistenceActor(benchmark::State& state) {
    for (auto _ : state) state.counters["longest_stall_ms"] = longestRemovalStall(true);
}

void BM_SaveWithTheActorOutsideItsTransaction(benchmark::State& state) {
    for (auto _ : state) state.counters["longest_stall_ms"] = longestStall(holdTime(), false);
}

void BM_SaveWhileAnActorHoldsTheWriteLock(benchmark::State& state) {
    for (auto _ : state) state.counters["longest_stall_ms"] = longestStall(holdTime(), true);
}

BENCHMARK(BM_SaveWithTheActorOutsideItsTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWhileAnActorHoldsTheWriteLock)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveAccountOnTheMainThread)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveAccountOnThePersistenceActor)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's longest-stall counter for the summary.
class StallReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto found = run.counters.find("longest_stall_ms");
            if (!run.error_occurred && found != run.counters.end())
                stalls[run.run_name.function_name] = found->second.value;
        }
    }
    std::map<std::string, double> stalls;
};

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    benchmark::Initialize(&argc, argv);
    StallReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double idle = reporter.stalls["BM_SaveWithTheActorOutsideItsTransaction"];
    double held = reporter.stalls["BM_SaveWhileAnActorHoldsTheWriteLock"];
    std::printf("longest main-loop stall while an actor holds the write lock for %lld ms: %.2f ms (goal < 16 ms)\n",
                static_cast<long long>(holdTime().count()), held);
    if (idle > 0) std::printf("ratio: longest stall with the lock held / with the lock free = %.2f\n", held / idle);
    double mainRemoval = reporter.stalls["BM_RemoveAccountOnTheMainThread"];
    double actorRemoval = reporter.stalls["BM_RemoveAccountOnThePersistenceActor"];
    std::printf("longest main-loop stall while a %d-thread account is removed: %.2f ms (goal < 16 ms); "
                "the same removal on the main thread: %.2f ms\n",
                removedThreads(), actorRemoval, mainRemoval);
    if (mainRemoval > 0)
        std::printf("ratio: longest stall removing on the persistence actor / on the main thread = %.2f\n",
                    actorRemoval / mainRemoval);
    benchmark::Shutdown();
    return 0;
}
