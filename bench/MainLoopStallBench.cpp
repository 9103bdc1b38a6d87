// The longest main-loop stall while the main actor saves and an actor's context holds the
// store's write lock for 2 s, against the same save and the same 2 s of actor work outside
// the transaction, measured in the same run. A tick every millisecond on the main loop measures the gaps; the goal is a longest
// gap under 16 ms (one frame) however long the actor holds the lock.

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
#include "MainLoopStallMeter.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"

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
        bench::MainLoopStallMeter meter;
        bool saved = false;
        auto ctx = detail::makeChain(&mainActor());
        detail::launch<void>(mainSave(main), ctx, [&saved](Outcome<void> o) {
            o.get();
            saved = true;
        });
        while (!saved || !actorDone) g_main_context_iteration(nullptr, TRUE);
        longest = meter.longestMilliseconds();
        if (main.fetchCount<Folder>() != 2) throw std::runtime_error("a save was lost");
    }
    std::filesystem::remove_all(dir);
    return longest;
}

void BM_SaveWithTheActorOutsideItsTransaction(benchmark::State& state) {
    for (auto _ : state) state.counters["longest_stall_ms"] = longestStall(holdTime(), false);
}

void BM_SaveWhileAnActorHoldsTheWriteLock(benchmark::State& state) {
    for (auto _ : state) state.counters["longest_stall_ms"] = longestStall(holdTime(), true);
}

BENCHMARK(BM_SaveWithTheActorOutsideItsTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWhileAnActorHoldsTheWriteLock)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    benchmark::Shutdown();
    return 0;
}
