// What an open conversation costs when the store changes around it, in the same run:
// - a change to another thread of the account (its row starred and unstarred), from the save
//   until the open conversation has looked at the notice, against the same change with no
//   conversation open: the open conversation should add nothing (ratio about 1) and read
//   nothing again (0 reads per change);
// - a change to the shown thread itself, which the conversation does read again, for scale.
// 2,000 threads of three messages, the open one of 30 messages with 20 kB bodies;
// QUILLPOST_BENCH_SMOKE=1 shrinks the store to 200 threads.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "BenchSupport.hpp"
#include "TemporaryMailStore.hpp"
#include "Data/Account.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "ThreadDetail/Conversation/RecordingThreadEnvironment.hpp"
#include "ThreadDetail/Conversation/ThreadDetailModel.hpp"
#include "support/MainLoopHarness.hpp"

namespace {

using namespace quill;

constexpr const char* kMe = "me@x.test";

struct Fixture : bench::TemporaryMailStore {
    GmailThread shown, other;

    Fixture() {
        Account account(kMe, "Me", std::nullopt, true);
        context->insert(account);
        const int count = bench::smoke() ? 200 : 2'000;
        const std::string body = bench::repeatedTo("<p>A paragraph of a long conversation, quoted again.</p>", 20'000);
        for (int i = 0; i < count; ++i) {
            std::string id = "thread-" + std::to_string(i);
            GmailThread thread(id, "snippet", Date(std::chrono::seconds(i)), false, false, "[]");
            thread.account = account.id;
            thread.setLabelIds({"INBOX"});
            context->insert(thread);
            int messages = i == 0 ? 30 : 3;
            for (int m = 0; m < messages; ++m) {
                GmailMessage message("message-" + std::to_string(i) + "-" + std::to_string(m), id, "Subject",
                                     "Sender", "sender@x.test", "[]", std::nullopt, Date(std::chrono::seconds(i * 100 + m)),
                                     std::nullopt, body, false, false, "[]", std::nullopt, std::nullopt, std::nullopt);
                message.setLabelIds({"INBOX"});
                message.account = account.id;
                message.thread = thread.id;
                context->insert(message);
            }
            if (i == 0) shown = thread;
            if (i == count / 2) other = thread;
        }
        context->save();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct Tally {
    std::size_t changes = 0, reads = 0;
};
Tally otherTally, shownTally;

// Stars and unstars `thread` once per iteration; with `open`, the shown thread's conversation
// is open meanwhile, and each iteration ends when it has looked at the notice.
void run(benchmark::State& state, GmailThread& thread, bool open, Tally* tally) {
    auto& f = fixture();
    test::RecordingEnvironment environment;
    std::unique_ptr<ThreadDetailModel> model;
    if (open) {
        model = std::make_unique<ThreadDetailModel>(f.shown.threadId, kMe, f.container, environment);
        test::runMainLoopUntil([&] { return model->hasRead() && !model->isReading(); });
    }
    bool noticed = false;
    auto watch = f.container->observeChanges([&](const StoreChanges&) { noticed = true; });
    std::size_t readsBefore = model ? model->conversationReadCount() : 0;
    for (auto _ : state) {
        thread.isStarred = !thread.isStarred;
        f.context->update(thread);
        noticed = false;
        auto start = std::chrono::steady_clock::now();
        f.context->save();
        test::runMainLoopUntil([&] { return noticed && (!model || !model->isReading()); });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (tally) ++tally->changes;
    }
    if (tally && model) tally->reads += model->conversationReadCount() - readsBefore;
}

void BM_ChangeToAThreadWithNoConversationOpen(benchmark::State& state) {
    run(state, fixture().other, false, nullptr);
}
void BM_ChangeToAnotherThreadWithAConversationOpen(benchmark::State& state) {
    run(state, fixture().other, true, &otherTally);
}
void BM_ChangeToTheShownThread(benchmark::State& state) { run(state, fixture().shown, true, &shownTally); }

// Medians of several runs: a save's own time varies with the store's log.
BENCHMARK(BM_ChangeToAThreadWithNoConversationOpen)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ChangeToAnotherThreadWithAConversationOpen)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ChangeToTheShownThread)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_ChangeToAnotherThreadWithAConversationOpen/repeats:5/manual_time_median",
                        "BM_ChangeToAThreadWithNoConversationOpen/repeats:5/manual_time_median",
                        "change to another thread, conversation open / none open (goal <= 1.2)");
    reporter.printRatio("BM_ChangeToTheShownThread/repeats:5/manual_time_median",
                        "BM_ChangeToAThreadWithNoConversationOpen/repeats:5/manual_time_median",
                        "change to the shown thread (read again) / none open");
    auto perChange = [](const Tally& t) { return t.changes ? double(t.reads) / double(t.changes) : 0.0; };
    if (otherTally.changes)
        std::printf("conversation reads per change to another thread: %.2f (goal: 0); to the shown thread: %.2f\n",
                    perChange(otherTally), perChange(shownTally));
    benchmark::Shutdown();
    return 0;
}
