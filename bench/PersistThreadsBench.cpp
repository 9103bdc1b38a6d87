// The persistence actor storing one page of 50 fetched threads (5 messages each, plain and
// HTML bodies of ordinary size, an attachment on every third message) into a fresh store file,
// against the same rows copied into a fresh store with raw prepared SQLite statements in one
// transaction. Then the longest stall of the main loop while a page persists.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Data/Account.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Shared/Base64URL.hpp"
#include "Sync/BackgroundPersistence.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/MainLoopStallMeter.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace quill;

constexpr const char* kAccount = "bench@example.com";

// A smoke run shrinks the page to 5 threads, or 25 messages instead of 250. The printed ratio and
// stall lines take their thread count from here too, so they report the size that really ran.
std::size_t threadCount() { return quill::bench::smoke() ? 5 : 50; }

// The message number goes into the repeated line so that no two messages of the page carry the
// same body text.
std::string plainBody(std::size_t n) {
    return quill::bench::repeatedTo("Hello team, here are the notes from today's meeting about item " +
                                        std::to_string(n) + ". Please review before Friday.\n",
                                    2000);
}

std::string htmlBody(std::size_t n) {
    return "<html><body><table width=\"600\">" +
           quill::bench::repeatedTo("<tr><td style=\"font-family:Arial;color:#333\"><p>Item " + std::to_string(n) +
                                        " &amp; notes from the meeting, <a href=\"https://example.com/x\">link</a></p>"
                                        "</td></tr>",
                                    10000) +
           "</table></body></html>";
}

// Builds the page as API-shaped JSON and parses it with ThreadDTO::fromJSON, so the input takes
// the route of a fetched thread. It is slow next to the work being measured, hence main calls it
// once, ahead of the benchmarks.
std::vector<ThreadDTO> page() {
    std::vector<ThreadDTO> threads;
    for (std::size_t t = 0; t < threadCount(); ++t) {
        nlohmann::json thread{{"id", "thread" + std::to_string(t)}, {"snippet", "Notes &amp; more"}};
        for (std::size_t m = 0; m < 5; ++m) {
            // n numbers messages across the whole page and keeps their ids unique: thread 3,
            // message 2 gives n = 17, "msg17".
            std::size_t n = t * 5 + m;
            std::string plain = plainBody(n), html = htmlBody(n);
            // json::array forces an array even for a single element, so the attachment below can
            // be appended as a sibling of the multipart/alternative part.
            nlohmann::json parts = nlohmann::json::array(
                {{{"mimeType", "multipart/alternative"},
                  {"parts",
                   {{{"mimeType", "text/plain"},
                     {"headers", {{{"name", "Content-Type"}, {"value", "text/plain; charset=UTF-8"}}}},
                     {"body", {{"size", plain.size()}, {"data", base64URLEncodedString(plain)}}}},
                    {{"mimeType", "text/html"},
                     {"headers", {{{"name", "Content-Type"}, {"value", "text/html; charset=UTF-8"}}}},
                     {"body", {{"size", html.size()}, {"data", base64URLEncodedString(html)}}}}}}}});
            // Counted by n, not m, so attachments fall at different places in each thread: n = 0,
            // 3, 6 and so on, 84 in the full page. Such a part carries a size and an attachmentId
            // but no data.
            if (n % 3 == 0)
                parts.push_back({{"mimeType", "application/pdf"},
                                 {"filename", "notes-" + std::to_string(n) + ".pdf"},
                                 {"headers", {{{"name", "Content-Disposition"}, {"value", "attachment"}}}},
                                 {"body", {{"size", 48213}, {"attachmentId", "att" + std::to_string(n)}}}});
            // The first push_back turns the missing "messages" value into an array. Only the last
            // message of a thread (m == 4) is unread, and internalDate grows by 60000 per n, so
            // date order matches id number order: n = 17 gives 1700001020000.
            thread["messages"].push_back(
                {{"id", "msg" + std::to_string(n)},
                 {"threadId", "thread" + std::to_string(t)},
                 {"labelIds", m == 4 ? nlohmann::json{"INBOX", "UNREAD"} : nlohmann::json{"INBOX"}},
                 {"internalDate", std::to_string(1700000000000LL + static_cast<long long>(n) * 60000)},
                 {"payload",
                  {{"mimeType", "multipart/mixed"},
                   {"headers",
                    {{{"name", "From"}, {"value", "\"Person " + std::to_string(m) + "\" <p" + std::to_string(m) + "@example.com>"}},
                     {{"name", "To"}, {"value", "bench@example.com, \"Team, All\" <team@example.com>"}},
                     {{"name", "Subject"}, {"value", "Meeting notes " + std::to_string(t)}},
                     {{"name", "Message-ID"}, {"value", "<" + std::to_string(n) + "@example.com>"}}}},
                   {"parts", parts}}}});
        }
        threads.push_back(ThreadDTO::fromJSON(thread));
    }
    return threads;
}

// n names the store file, so a value must not repeat within one directory; callers take it from
// gStore++. The account row is saved before the container is handed out, so a second connection to
// the file finds it as well.
std::shared_ptr<ModelContainer> freshStore(const test::TempDir& dir, int n) {
    auto container = ModelContainer::open(dir / ("store" + std::to_string(n) + ".sqlite"), mailStoreSchema());
    Account account(kAccount, kAccount, std::nullopt, true);
    container->mainContext().insert(account);
    container->mainContext().save();
    return container;
}

// Every row of the three tables the page fills, as SQLite values, in table order.
struct Rows {
    // The replay inserts in this order with foreign keys enforced, so a table has to come after
    // those its rows refer to. inserts and values use the same index as tables.
    std::vector<std::string> tables{"GmailThread", "GmailMessage", "MessageAttachment"};
    std::vector<std::string> inserts;
    // Owned copies made by sqlite3_value_dup. Copying a Rows copies just the pointers, so each
    // value must be freed through one holder only.
    std::vector<std::vector<std::vector<sqlite3_value*>>> values;  // per table, per row
};

// Reads through its own connection, so it sees what has been committed to the file. Column names
// come from the SELECT itself, which keeps the INSERT in step with the schema: columns a and b
// give ("a", "b") VALUES (?, ?).
Rows readRows(const std::filesystem::path& path) {
    Rows rows;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    for (const auto& table : rows.tables) {
        std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY id";
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
        std::string columns, marks;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            columns += std::string(c ? ", " : "") + "\"" + sqlite3_column_name(s, c) + "\"";
            marks += c ? ", ?" : "?";
        }
        rows.inserts.push_back("INSERT INTO \"" + table + "\" (" + columns + ") VALUES (" + marks + ")");
        rows.values.emplace_back();
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<sqlite3_value*> row;
            // The value SQLite hands out is valid only until the next step, so it is duplicated to
            // outlive the statement and the connection.
            for (int c = 0; c < sqlite3_column_count(s); ++c) row.push_back(sqlite3_value_dup(sqlite3_column_value(s, c)));
            rows.values.back().push_back(row);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return rows;
}

std::vector<ThreadDTO> gPage;
int gStore = 0;

// Times persistThreads alone. Store creation, the copy of the page that the call consumes, and
// teardown all happen while the clock is paused; the persistence goes before the container it was
// built on.
void BM_PersistThreads(benchmark::State& state) {
    test::TempDir dir;
    for (auto _ : state) {
        state.PauseTiming();
        auto container = freshStore(dir, gStore++);
        auto persistence = std::make_unique<BackgroundPersistence>(container);
        auto threads = gPage;
        state.ResumeTiming();
        test::runTask(persistence->persistThreads(std::move(threads), {}, kAccount));
        state.PauseTiming();
        persistence.reset();
        container.reset();
        state.ResumeTiming();
    }
}

// Persists the page once, untimed, to obtain the exact rows, then replays them into a new store
// per iteration. Both sides thus write the same data, and the replay leaves out the parsing and
// mapping.
void BM_RawSQLiteInserts(benchmark::State& state) {
    test::TempDir dir;
    Rows rows;
    {
        auto container = freshStore(dir, gStore++);
        BackgroundPersistence persistence(container);
        test::runTask(persistence.persistThreads(gPage, {}, kAccount));
        rows = readRows(container->path());
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto container = freshStore(dir, gStore++);
        sqlite3* db = nullptr;
        sqlite3_open(container->path().c_str(), &db);
        sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (std::size_t t = 0; t < rows.tables.size(); ++t) {
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(db, rows.inserts[t].c_str(), -1, &insert, nullptr);
            for (const auto& row : rows.values[t]) {
                // SQLite parameters count from 1, so row[0] binds to parameter 1.
                for (std::size_t c = 0; c < row.size(); ++c) sqlite3_bind_value(insert, static_cast<int>(c + 1), row[c]);
                if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
                // Without the reset, the next row's binds would be refused. Old bindings survive
                // it, but every parameter is overwritten.
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    // Freed after the last iteration, since each one binds the same values again.
    for (auto& table : rows.values)
        for (auto& row : table)
            for (auto* v : row) sqlite3_value_free(v);
}

// Wall time counts work and waiting off the main thread, which CPU time would miss. It also adds
// "/real_time" to the reported name, which main uses as its lookup key.
BENCHMARK(BM_PersistThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSQLiteInserts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The longest gap between two turns of a 1 ms main-loop timer while `work` runs to its end
// (or, without work, for `idle`).
double longestStallMilliseconds(const std::function<Task<void>()>& work, std::chrono::milliseconds idle = {}) {
    quill::test::MainLoopStallMeter meter;
    if (work) {
        // The task is created after the meter, so anything it does before first suspending is
        // measured too.
        test::runTask(work());
    } else {
        auto until = std::chrono::steady_clock::now() + idle;
        test::runMainLoopUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }
    // A stall at the very end shows up only when the timer fires again, so wait for that tick
    // before reading the maximum.
    meter.awaitNextTick();
    return meter.longestMilliseconds();
}

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    gPage = page();
    benchmark::Initialize(&argc, argv);
    quill::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double persisted = reporter.times["BM_PersistThreads/real_time"];
    double raw = reporter.times["BM_RawSQLiteInserts/real_time"];
    // A filtered run that leaves out one benchmark has no time for it, and no ratio is printed.
    // For example, 30 ms against 20 ms prints 1.50.
    if (persisted > 0 && raw > 0)
        std::printf("ratio: persistThreads of %zu threads x 5 messages / the same rows by raw prepared inserts = %.2f "
                    "(goal <= 2)\n",
                    threadCount(), persisted / raw);
    test::TempDir dir;
    auto container = freshStore(dir, gStore++);
    BackgroundPersistence persistence(container);
    auto threads = gPage;
    auto started = std::chrono::steady_clock::now();
    // The lambda moves threads away, so it can be called only once.
    double busy = longestStallMilliseconds([&] { return persistence.persistThreads(std::move(threads), {}, kAccount); });
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The empty function selects the idle branch. Running it for the same length of time shows how
    // large a gap the machine produces by itself, as a baseline for the busy figure.
    double idle = longestStallMilliseconds({}, took);
    std::printf("longest main-loop stall while %zu threads persist: %.1f ms (goal < 16 ms); "
                "idle main loop over the same %lld ms: %.1f ms\n",
                threadCount(), busy, static_cast<long long>(took.count()), idle);
    benchmark::Shutdown();
    return 0;
}
