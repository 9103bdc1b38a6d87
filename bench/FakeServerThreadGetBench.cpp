// The local fake server's answer to a thread GET, in a mailbox of 1,000 threads and in one of
// 10,000 (each thread one message): a thread is found through the server's index, so the
// larger mailbox costs no more per GET. Without the index each GET scanned every message.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "BenchSupport.hpp"
#include "support/FakeGmailServer/FakeMailbox.hpp"

namespace {

using quill::test::fake::FakeMailbox;

constexpr const char* kEmail = "bench@example.com";

void BM_ThreadGet(benchmark::State& state) {
    FakeMailbox mailbox;
    mailbox.addAccount(kEmail, "Bench");
    auto threads = static_cast<std::size_t>(state.range(0));
    if (quill::bench::smoke()) threads /= 10;
    std::vector<std::string> ids = mailbox.addSyntheticThreads(kEmail, threads, {"INBOX"});
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& id = ids[next++ % ids.size()];
        auto reply = mailbox.gmail(kEmail, "GET", {"threads", id}, {{"format", "full"}}, "");
        if (reply.status != 200) state.SkipWithError("a thread GET failed");
        benchmark::DoNotOptimize(reply.body.data());
    }
}

BENCHMARK(BM_ThreadGet)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    quill::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_ThreadGet/10000", "BM_ThreadGet/1000",
                        "thread GET at 10,000 threads / at 1,000 threads (goal <= 1.5)");
    benchmark::Shutdown();
    return 0;
}
