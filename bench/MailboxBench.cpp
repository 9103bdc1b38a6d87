// The mailbox browser at scale, in one run:
// - switching the detail column to the Inbox on a store of 100k threads: from the selection
//   until the new list's first page of 50 rows is resolved (the list built as the main view
//   builds it, its rows read on its store actor), against the single indexed store query of
//   one inbox page;
// - the first rows after a restart with the server out of reach: a new engine with no pages
//   (its full sync started against a network that fails), the inbox list coming on screen,
//   until the list shows its first 50 stored threads; against one frame at 60 Hz;
// - building the sidebar's label tree (filter, sort, parents, visible rows) for 2,000 labels,
//   against one frame at 60 Hz.
// QUILLPOST_BENCH_SMOKE=1 shrinks the store to 10k threads and the labels to 200.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "API/AccessTokenSource.hpp"
#include "API/GmailAPIClient.hpp"
#include "BenchSupport.hpp"
#include "Data/Account.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Inbox/MainTabModel.hpp"
#include "Inbox/RecordingMailbox.hpp"
#include "Inbox/ScriptedThreadListEngine.hpp"
#include "Inbox/SyncThreadListEngine.hpp"
#include "Inbox/ThreadListQuery.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/HttpTransport.hpp"
#include "Platform/Http/TransportError.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Sync/SyncEngine.hpp"
#include "support/MainLoopHarness.hpp"

namespace {

using namespace quill;

struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<ModelContext> context;
    test::ScriptedThreadListEngine engine;
    // Signed in as me@x.test.
    test::RecordingMailbox mailbox;
    std::shared_ptr<ThreadPageReader> pageReader;  // as the application keeps one per mailbox

    Fixture() {
        char pattern[] = "/tmp/quillpost-bench-mailbox-XXXXXX";
        dir = mkdtemp(pattern);
        container = ModelContainer::open(dir / "mail.sqlite", mailStoreSchema());
        context = std::make_unique<ModelContext>(*container);
        Account account("me@x.test", "Me", std::nullopt, true);
        context->insert(account);
        const int count = bench::smoke() ? 10'000 : 100'000;
        std::vector<std::string> inbox, sent;
        for (int i = 0; i < count; ++i) {
            std::string id = "thread-" + std::to_string(i);
            GmailThread thread(id, "snippet", Date(std::chrono::seconds(i)), i % 2 == 0, false, "[]");
            thread.account = account.id;
            thread.setLabelIds(i % 10 == 0 ? std::vector<std::string>{"SENT"} : std::vector<std::string>{"INBOX"});
            context->insert(thread);
        }
        context->save();
        // The pages as the server lists them, newest first.
        for (int i = count - 1; i >= 0 && (inbox.size() < 50 || sent.size() < 50); --i)
            (i % 10 == 0 ? sent : inbox).push_back("thread-" + std::to_string(i));
        inbox.resize(50);
        sent.resize(50);
        engine.pageMap["INBOX"] = {inbox};
        engine.pageMap["SENT"] = {sent};
        pageReader = std::make_shared<ThreadPageReader>(container);
    }
    ~Fixture() {
        pageReader.reset();
        context.reset();
        container.reset();
        std::filesystem::remove_all(dir);
    }

    MailboxServices services() {
        MailboxServices s = mailbox.services();
        s.container = container;
        s.pageReader = pageReader;
        s.engine = &engine;
        return s;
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
        if (rows.size() != 50) state.SkipWithError("the page did not load");
        benchmark::DoNotOptimize(rows);
    }
}

// What the main view does on a new destination: the route, a new list over it, its appearance.
std::shared_ptr<ThreadListModel> showRoute(MainTabModel& model, const MailboxServices& services) {
    auto route = model.route();
    auto list = std::make_shared<ThreadListModel>(
        services.container,
        ThreadListConfiguration{.labelId = route.labelId, .title = route.title, .accountEmail = route.accountEmail},
        services.threadListServices());
    list->appear();
    return list;
}

void BM_SwitchToInbox(benchmark::State& state) {
    auto& f = fixture();
    auto services = f.services();
    MainTabModel model(services, false);
    for (auto _ : state) {
        state.PauseTiming();
        model.select(SidebarDestination::label("SENT", "Sent"));
        auto sent = showRoute(model, services);
        test::runMainLoopUntil([&] { return sent->displayedThreads().size() == 50 && !sent->isResolving(); });
        state.ResumeTiming();

        model.select(SidebarDestination::inbox());
        auto inbox = showRoute(model, services);
        sent.reset();
        test::runMainLoopUntil([&] { return inbox->displayedThreads().size() == 50 && !inbox->isResolving(); });
        benchmark::DoNotOptimize(inbox);
    }
}

// A machine without a network: every request fails at once as unreachable.
struct OfflineNetwork final : AccessTokenSource, HttpTransport {
    Task<std::string> validAccessToken() override { co_return "token"; }
    Task<std::string> validAccessToken(std::string) override { co_return "token"; }
    Task<std::string> renewRejectedToken(std::optional<std::string>, std::string) override { co_return "token"; }
    Task<HttpResponse> send(HttpRequest) override {
        throw TransportError(TransportError::Code::cannotConnectToHost, "offline");
        co_return HttpResponse{};
    }
};

void BM_FirstRowsAfterRestartOffline(benchmark::State& state) {
    auto& f = fixture();
    OfflineNetwork network;
    FakeClock clock;  // a wait between resends never ends: nothing reaches a network
    GmailAPIClient client(network, network, AppInfo::shared(), &clock);
    for (auto _ : state) {
        state.PauseTiming();
        // A restart: a new engine, whose session has listed nothing yet.
        auto engine = std::make_unique<SyncEngine>(client, f.container);
        SyncThreadListEngine adapter(*engine);
        auto services = f.services();
        services.engine = &adapter;
        TaskScope sync;
        state.ResumeTiming();

        // What the main view does when the window shows: the full sync, and the inbox list.
        sync.spawn([&]() -> Task<void> { co_await engine->performFullSync(); });
        auto inbox = std::make_shared<ThreadListModel>(
            services.container, ThreadListConfiguration{.labelId = "INBOX", .title = "Inbox", .accountEmail = "me@x.test"},
            services.threadListServices());
        inbox->appear();
        test::runMainLoopUntil([&] { return inbox->displayedThreads().size() == 50 && !inbox->isResolving(); });

        state.PauseTiming();
        inbox.reset();
        sync.cancelAll();
        engine.reset();
        state.ResumeTiming();
    }
}

std::vector<SidebarLabelTree::Entry> manyLabels(int count) {
    std::vector<SidebarLabelTree::Entry> entries;
    for (int i = 0; i < count; ++i) {
        // Ten top levels, each with nested children two and three levels deep.
        std::string name = "Project " + std::to_string(i % 10);
        if (i >= 10) name += "/Team " + std::to_string(i % 97);
        if (i >= 500) name += "/Topic " + std::to_string(i);
        GmailLabel label("Label_" + std::to_string(i), name, "user", i % 7, 100, "labelShow");
        entries.push_back({std::move(label), std::string("me@x.test")});
    }
    // A few of another account and some system labels, which the tree leaves out.
    entries.push_back({GmailLabel("INBOX", "INBOX", "system", 3, 10, "labelShow"), std::string("me@x.test")});
    entries.push_back({GmailLabel("Label_other", "Other", "user", 0, 0, "labelShow"), std::string("you@x.test")});
    return entries;
}

void BM_LabelTreeBuild(benchmark::State& state) {
    auto entries = manyLabels(bench::smoke() ? 200 : 2000);
    for (auto _ : state) {
        SidebarLabelTree tree;
        auto user = SidebarLabelTree::userLabels(entries, std::string("me@x.test"));
        tree.initializeCollapsed(user);
        tree.toggleCollapse("Project 3");
        auto rows = tree.rows(user);
        benchmark::DoNotOptimize(rows);
    }
}

BENCHMARK(BM_BareIndexedInboxPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwitchToInbox)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstRowsAfterRestartOffline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelTreeBuild)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_SwitchToInbox", "BM_BareIndexedInboxPage",
                        "destination switch until rows / bare indexed inbox page (goal <= 3)");
    auto& t = reporter.times;
    if (t.count("BM_FirstRowsAfterRestartOffline"))
        std::printf("ratio: first rows after a restart, offline / one 60 Hz frame (goal <= 1) = %.3f\n",
                    t["BM_FirstRowsAfterRestartOffline"] / (1e6 / 60.0));
    if (t.count("BM_LabelTreeBuild"))
        std::printf("ratio: label tree build / one 60 Hz frame (goal well under 1) = %.3f\n",
                    t["BM_LabelTreeBuild"] / (1e6 / 60.0));
    benchmark::Shutdown();
    return 0;
}
