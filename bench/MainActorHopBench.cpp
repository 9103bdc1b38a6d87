// The cost of a main → worker → main hop through the task layer, against a bare GLib
// round trip (a worker thread posts back with g_idle_add) measured in the same run.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "BenchSupport.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace {

using namespace quill;

// Runs the default main context until *flag is set.
void iterateUntil(const bool& flag) {
    while (!flag) g_main_context_iteration(nullptr, TRUE);
}

void BM_BareIdleRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        bool done = false;
        // Same shape as the task hop: a job on a pool thread, then a callback on the loop.
        workerPool().post([&done] {
            g_idle_add(
                [](gpointer p) {
                    *static_cast<bool*>(p) = true;
                    return G_SOURCE_REMOVE;
                },
                &done);
        });
        iterateUntil(done);
    }
}

Task<int> hop() { co_return co_await onWorker([] { return 1; }); }

void BM_TaskHop(benchmark::State& state) {
    for (auto _ : state) {
        bool done = false;
        auto ctx = detail::makeChain(&mainActor());
        detail::launch<int>(hop(), ctx, [&done](Outcome<int> o) {
            benchmark::DoNotOptimize(o.get());
            done = true;
        });
        iterateUntil(done);
    }
}

BENCHMARK(BM_BareIdleRoundTrip);
BENCHMARK(BM_TaskHop);

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    benchmark::Initialize(&argc, argv);
    quill::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double bare = reporter.times["BM_BareIdleRoundTrip"], task = reporter.times["BM_TaskHop"];
    if (bare > 0 && task > 0)
        std::printf("ratio: task hop main->worker->main / bare g_idle_add round trip = %.2f\n", task / bare);
    benchmark::Shutdown();
    return 0;
}
