// Work on hostile mail content against ordinary content of the same size.
//
// Reading a stored body for find and its height (StoredBodyText): 1 MB bodies of thousands
// of empty or never-closed elements whose content goes unread, against a balanced newsletter
// of the same size; goal: within 3x of it.
//
// Then the store: how long the user's archive waits while the persistence actor stores a
// message whose document is slow to make (one tag with tens of thousands of attributes,
// joined with a plain footer), against the same archive on an idle store; goal: under
// 100 ms, one frame (16.7 ms) at best.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Data/Account.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Shared/Base64URL.hpp"
#include "Sync/BackgroundPersistence.hpp"
#include "Sync/OptimisticThreadStore.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace quill;
using quill::bench::repeatedTo;
using Clock = std::chrono::steady_clock;

constexpr const char* kAccount = "bench@example.com";

// All the bodies are grown to at least this size, so their times can be compared directly.
std::size_t bodySize() { return quill::bench::smoke() ? 64 * 1024 : 1024 * 1024; }
std::size_t hostileAttributes() { return quill::bench::smoke() ? 2000 : 30000; }

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// MARK: stored bodies

const std::string& balanced() {
    // Built once and never changed, so the address main hands to the benchmark stays valid for the
    // whole run.
    static const std::string body =
        "<html><head><style>p{margin:0}</style></head><body>" +
        repeatedTo("<table role=\"presentation\"><tr><td style=\"padding:12px\"><h2>This week&rsquo;s news</h2>"
                   "<p>Hello &amp; welcome to our <a href=\"https://example.com/n?id=1\">newsletter</a> &mdash; "
                   "read the story or write to us.</p><img src=\"https://cdn.example.com/i.png\" height=\"40\">"
                   "</td></tr></table>\n",
                   bodySize()) +
        "</body></html>";
    return body;
}

// The name is used twice in main: to register the benchmark and to find its time again for the
// ratio.
struct HostileBody {
    const char* name;
    std::string html;
};

const std::vector<HostileBody>& hostileBodies() {
    // The short pieces make for huge element counts: "<style></style>" is 15 bytes, so 1 MB holds
    // 69,906 of them, and the 7-byte "<title>" fits 149,797 times, with none of them closed.
    static const std::vector<HostileBody> bodies{
        {"empty-styles", repeatedTo("<style></style>", bodySize())},
        {"open-titles", repeatedTo("<title>", bodySize())},
        {"open-mixed-case", repeatedTo("<TiTlE><sCrIpT x=1>a</ScRiPt", bodySize())},
        {"closed-far-away", repeatedTo("<textarea>x", bodySize()) + "</textarea>"},
        {"styles-between-text", repeatedTo("word <style>.a{}</style> <p>more words</p>", bodySize())},
    };
    return bodies;
}

void readStored(benchmark::State& state, const std::string* html) {
    // The reader is made anew in each iteration, so its construction is timed together with the
    // search and nothing is carried over. The balanced body does not contain "word", so no early
    // match shortens its search.
    for (auto _ : state) benchmark::DoNotOptimize(StoredBodyText(*html).find("word", 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html->size()));
}

// MARK: the archive while a hostile message is stored

nlohmann::json part(const std::string& mimeType, const std::string& text) {
    // The size is that of the text before encoding, as the service counts it: "Hello" has size 5,
    // though its base64url form is longer.
    return {{"mimeType", mimeType},
            {"headers", {{{"name", "Content-Type"}, {"value", mimeType + "; charset=UTF-8"}}}},
            {"body", {{"size", text.size()}, {"data", base64URLEncodedString(text)}}}};
}

ThreadDTO threadOf(const std::string& id, nlohmann::json payload) {
    nlohmann::json message{{"id", id + "-m"},
                           {"threadId", id},
                           {"labelIds", {"INBOX", "UNREAD"}},
                           {"internalDate", "1700000000000"},
                           {"payload", std::move(payload)}};
    // Replaces whatever headers the payload came with, including the Content-Type that part()
    // wrote. The MIME type remains in the payload's own `mimeType` field.
    message["payload"]["headers"] = {{{"name", "From"}, {"value", "Sender <s@example.com>"}},
                                     {{"name", "Subject"}, {"value", "Thread " + id}}};
    return ThreadDTO::fromJSON({{"id", id}, {"historyId", "10"}, {"messages", {message}}});
}

ThreadDTO hostileThread() {
    // The tag reads <b a0="" a1="" a2="" and so on. The names all differ, so no attribute can be
    // dismissed as a repeat of an earlier one.
    std::string tag = "<b";
    for (std::size_t i = 0; i < hostileAttributes(); ++i) tag += " a" + std::to_string(i) + "=\"\"";
    tag += ">bold</b>";
    // The footer is a text part of its own, so the document has to be put together from both parts
    // and the long tag cannot simply be passed on alone.
    return threadOf("hostile", {{"mimeType", "multipart/mixed"},
                                {"parts", {part("text/html", tag), part("text/plain", "-- \nSent from a phone")}}});
}

// `failure` stays empty as long as each change succeeds; otherwise it holds the latest failure,
// which main prints beside the times.
struct ArchiveWait {
    double idleMs = 0;
    double busyMs = 0;
    double storingMs = 0;
    std::string failure;
};

ArchiveWait archiveWhileAHostileMessageIsStored() {
    test::TempDir dir;
    auto container = ModelContainer::open(dir / "store.sqlite", mailStoreSchema());
    // The account is saved before any thread is persisted under its address.
    Account account(kAccount, kAccount, std::nullopt, true);
    container->mainContext().insert(account);
    container->mainContext().save();
    OptimisticThreadStore optimistic(container);
    // As the engine makes it.
    BackgroundPersistence persistence(container, {}, optimistic.unconfirmedChanges());
    // The thread to be archived has to be in the store before the first change to it.
    test::runTask(persistence.persistThreads({threadOf("mine", part("text/plain", "Hello"))}, {}, kAccount));

    ArchiveWait wait;
    // Runs the main loop until the change has been applied and returns the wall time, so any wait
    // for the store is included. The batch has a single change, so looking at its first entry is
    // enough.
    auto archive = [&](OptimisticThreadStore::Change change) {
        auto started = Clock::now();
        auto batch = test::runTask(optimistic.apply({std::move(change)}, {}));
        if (!batch.changes.empty() && !batch.changes[0].failure.empty()) wait.failure = batch.changes[0].failure;
        return milliseconds(Clock::now() - started);
    };
    // The first change opens the executor's store connection: not counted.
    archive({"mine", {}, {"INBOX"}});
    // The calls alternate between the two label lists, each undoing the one before, so each finds
    // something to change. This one puts back what the uncounted call took away, and the busy one
    // takes it away again.
    wait.idleMs = archive({"mine", {"INBOX"}, {}});

    // The spawned task refers to `persistence` and `stored` in this function, so the function may
    // not return before the task has finished.
    TaskScope scope;
    bool stored = false;
    auto storing = Clock::now();
    scope.spawn([&]() -> Task<void> {
        co_await persistence.persistThreads({hostileThread()}, {}, kAccount);
        stored = true;
    });
    // The user acts a moment after the listing began storing.
    auto acts = Clock::now() + std::chrono::milliseconds(20);
    // Turns the main loop during the 20 ms where a sleep would block it, so the spawned task can
    // get under way.
    test::runMainLoopUntil([&] { return Clock::now() >= acts; });
    // This overlaps the storing only if that takes longer than the 20 ms head start. The storing
    // time is reported as well, so a reader can tell whether the two met.
    wait.busyMs = archive({"mine", {}, {"INBOX"}});
    // Storing the long tag may take far longer than ordinary work, so the wait is given a limit of
    // 600 seconds.
    test::runMainLoopUntil([&] { return stored; }, nullptr, std::chrono::seconds(600));
    // Counted from before the spawn, so it includes the 20 ms head start and the archive made in
    // between.
    wait.storingMs = milliseconds(Clock::now() - storing);
    return wait;
}

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    // Registered under the name that the ratios below use as their divisor; renaming it here alone
    // would make them disappear without an error.
    benchmark::RegisterBenchmark("StoredBodyText/balanced", readStored, &balanced())->Unit(benchmark::kMillisecond);
    // The benchmarks keep pointers into the static vector, which is never changed after it is
    // built, so the pointers hold until the run ends.
    for (const auto& body : hostileBodies())
        benchmark::RegisterBenchmark((std::string("StoredBodyText/") + body.name).c_str(), readStored, &body.html)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    quill::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nstored body size %zu bytes\n", bodySize());
    // A body whose benchmark was filtered out or failed has no recorded time, and printRatio then
    // prints nothing for it.
    for (const auto& body : hostileBodies())
        reporter.printRatio(std::string("StoredBodyText/") + body.name, "StoredBodyText/balanced",
                            (std::string("stored body read, ") + body.name + " / balanced (goal <= 3)").c_str());

    // Runs once, after the library's benchmarks and timed by its own clock, so a benchmark filter
    // does not skip it.
    ArchiveWait wait = archiveWhileAHostileMessageIsStored();
    std::printf("archive while a message of one tag with %zu attributes is stored: %.1f ms (goal < 100 ms, one frame "
                "16.7 ms); the same archive on an idle store: %.1f ms; storing the message took %.1f ms%s%s\n",
                hostileAttributes(), wait.busyMs, wait.idleMs, wait.storingMs,
                wait.failure.empty() ? "" : "; the archive failed: ", wait.failure.c_str());
    // With an idle time of 5 ms and a busy one of 20 ms this prints 4.00. The check keeps a zero
    // idle time from being divided by.
    if (wait.idleMs > 0)
        std::printf("ratio: archive while a hostile message is stored / on an idle store = %.2f\n",
                    wait.busyMs / wait.idleMs);
    benchmark::Shutdown();
    return 0;
}
