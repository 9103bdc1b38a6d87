// Resolving one page of a thread list against the bare indexed store query, in the same run:
// - a page of 50 listed inbox ids turned into rows (ids matched through the thread-id index,
//   the list's condition and the Trash check on those rows only) against the newest 50 inbox
//   threads by the date index;
// - the first page of a rare label (1 thread in 1,000 carries it) against the inbox page;
// - the inbox page read with what its copy-code buttons need, five codes on offer on the page,
//   against the page alone;
// - a shown inbox list after a change notice for one of its threads: from the save until the
//   list has read its page again, against the page read alone, and how many rows it binds
//   again (one, and no reload of the whole list).
// 100k threads in one account; QUILLPOST_BENCH_SMOKE=1 shrinks the store to 10k.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "BenchSupport.hpp"
#include "TemporaryMailStore.hpp"
#include "AutoFill/VerificationCodeAutoFill.hpp"
#include "Data/Account.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Inbox/RecordingThreadListEnvironment.hpp"
#include "Inbox/ScriptedThreadListEngine.hpp"
#include "Inbox/ThreadListModel.hpp"
#include "Inbox/ThreadListQuery.hpp"
#include "Inbox/ThreadPageReader.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "support/MainLoopHarness.hpp"

namespace {

using namespace quill;

struct Fixture : bench::TemporaryMailStore {
    std::vector<std::string> inboxPage;
    std::vector<std::string> rarePage;
    std::set<std::string> offeredMessageIds;

    Fixture() {
        Account account("me@x.test", "Me", std::nullopt, true);
        context->insert(account);
        const int count = bench::smoke() ? 10'000 : 100'000;
        for (int i = 0; i < count; ++i) {
            std::string id = "thread-" + std::to_string(i);
            GmailThread thread(id, "snippet", Date(std::chrono::seconds(i)), i % 2 == 0, false, "[]");
            thread.account = account.id;
            thread.setLabelIds(i % 1000 == 0 ? std::vector<std::string>{"INBOX", "Label_rare"}
                                             : std::vector<std::string>{"INBOX", "Label_common"});
            context->insert(thread);
            // Two messages a thread, the newer one unread.
            for (int m = 0; m < 2; ++m) {
                GmailMessage message("message-" + std::to_string(i) + "-" + std::to_string(m), id, "Subject",
                                     "Sender", "sender@x.test", "[]", std::nullopt, Date(std::chrono::seconds(i)),
                                     std::string(400, 'b'), std::nullopt, m == 0, false, "[]", std::nullopt,
                                     std::nullopt, std::nullopt);
                message.setLabelIds(m == 1 ? std::vector<std::string>{"INBOX", "UNREAD"}
                                           : std::vector<std::string>{"INBOX"});
                message.account = account.id;
                message.thread = thread.id;
                context->insert(message);
            }
            // Codes on offer in five of the page's threads.
            if (i >= count - 50 && i % 10 == 0) offeredMessageIds.insert("message-" + std::to_string(i) + "-1");
            // The pages as the server lists them, newest first.
            if (i >= count - 50) inboxPage.insert(inboxPage.begin(), id);
        }
        context->save();
        for (int i = count - 1000; i >= 0 && rarePage.size() < 50; i -= 1000)
            rarePage.push_back("thread-" + std::to_string(i));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_BareIndexedInboxPage(benchmark::State& state) {
    auto& f = fixture();
    Predicate inbox = ThreadListQuery::threads("INBOX", "me@x.test");
    for (auto _ : state) {
        auto rows = f.context->fetch<GmailThread>(
            {.predicate = inbox, .sortBy = {{"\"lastMessageDate\"", false}}, .fetchLimit = 50});
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ResolveInboxPage(benchmark::State& state) {
    auto& f = fixture();
    Predicate inbox = ThreadListQuery::threads("INBOX", "me@x.test");
    for (auto _ : state) {
        auto rows = ThreadPageReader::readThreads(*f.context, f.inboxPage, inbox);
        if (rows.size() != 50) state.SkipWithError("the page did not resolve");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ResolveRareLabelPage(benchmark::State& state) {
    auto& f = fixture();
    Predicate rare = ThreadListQuery::threads("Label_rare", "me@x.test");
    for (auto _ : state) {
        auto rows = ThreadPageReader::readThreads(*f.context, f.rarePage, rare);
        if (rows.size() != f.rarePage.size()) state.SkipWithError("the page did not resolve");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ResolveInboxPageWithOfferedCodes(benchmark::State& state) {
    auto& f = fixture();
    Predicate inbox = ThreadListQuery::threads("INBOX", "me@x.test");
    for (auto _ : state) {
        auto rows = ThreadPageReader::readThreads(*f.context, f.inboxPage, inbox);
        auto sources = VerificationCodeAutoFill::loadOfferedCodeSources(*f.context, rows, f.offeredMessageIds);
        if (rows.size() != 50 || sources.size() != 5) state.SkipWithError("the page did not resolve");
        benchmark::DoNotOptimize(sources);
    }
}

// What a shown list does when the engine changes one of its threads in the store.
struct ChangeTally {
    std::size_t updates = 0, rowsBound = 0, reloads = 0;
} changeTally;

void BM_ReresolveAfterOneThreadChanged(benchmark::State& state) {
    auto& f = fixture();
    test::ScriptedThreadListEngine engine;
    engine.pageMap["INBOX"] = {f.inboxPage};
    test::RecordingThreadListEnvironment environment;  // signed in as me@x.test
    ThreadListServices services{.environment = environment, .engine = &engine};
    services.pageReader = std::make_shared<ThreadPageReader>(f.container);
    ThreadListModel model(f.container, {.labelId = "INBOX", .title = "Inbox", .accountEmail = "me@x.test"}, services);
    std::size_t updates = 0;
    auto subscription = model.observeRows([&](const ThreadListModel::RowsUpdate& update) {
        ++updates;
        changeTally.updates += 1;
        changeTally.rowsBound += update.structural ? model.displayedThreads().size() : update.changed.size();
        changeTally.reloads += update.structural;
    });
    model.appear();
    test::runMainLoopUntil([&] { return model.displayedThreads().size() == 50 && !model.isResolving(); });
    changeTally = {};

    auto changed = f.context->fetch<GmailThread>({.predicate = Predicate("\"threadId\" = ?", f.inboxPage[7])}).at(0);
    static int round = 0;  // the benchmark runs more than once: every subject is new
    for (auto _ : state) {
        changed.subject = "Changed " + std::to_string(++round);
        f.context->update(changed);
        std::size_t before = updates;
        auto start = std::chrono::steady_clock::now();
        f.context->save();
        test::runMainLoopUntil([&] { return updates > before && !model.isResolving(); });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    subscription.reset();
}

BENCHMARK(BM_BareIndexedInboxPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveInboxPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveRareLabelPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveInboxPageWithOfferedCodes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReresolveAfterOneThreadChanged)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_ResolveInboxPage", "BM_BareIndexedInboxPage",
                        "page of 50 ids resolved / bare indexed inbox page (goal <= 2)");
    reporter.printRatio("BM_ResolveRareLabelPage", "BM_ResolveInboxPage", "rare label page / inbox page (goal <= 3)");
    reporter.printRatio("BM_ResolveInboxPageWithOfferedCodes", "BM_ResolveInboxPage",
                        "inbox page with five codes on offer / inbox page (goal <= 1.25)");
    reporter.printRatio("BM_ReresolveAfterOneThreadChanged/manual_time", "BM_ResolveInboxPage",
                        "shown inbox list, save of a one-thread change until read again / inbox page");
    if (changeTally.updates)
        std::printf("rows bound again per one-thread change: %.2f of 50, whole-list reloads: %zu (goal: 1 and 0)\n",
                    double(changeTally.rowsBound) / double(changeTally.updates), changeTally.reloads);
    benchmark::Shutdown();
    return 0;
}
