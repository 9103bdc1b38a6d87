// The store layer against plain SQLite in the same run:
// - upserting pages of 50 threads × 10 messages with bodies (look up, insert, label flags,
//   row summary, one save per page) against prepared inserts of the same rows in one
//   transaction per page;
// - the inbox page query and a label-token query (newest first, 50 rows) at 10k and 100k
//   threads per account, against a primary-key lookup.
// QUILLPOST_BENCH_SMOKE=1 shrinks the stores to 1k and 10k threads.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "BenchSupport.hpp"
#include "Data/Account.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Data/ThreadQueries.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace {

using namespace quill;

using quill::bench::smoke;

constexpr int kThreadsPerPage = 50;
constexpr int kMessagesPerThread = 10;
const std::string kPlainBody(2000, 'p');
const std::string kHTMLBody = "<div>" + std::string(6000, 'h') + "</div>";

class ScratchStore {
public:
    ScratchStore() {
        char pattern[] = "/tmp/quillpost-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        container = ModelContainer::open(dir_ / "mail.sqlite", mailStoreSchema());
    }
    ~ScratchStore() {
        container.reset();
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path path() const { return dir_ / "mail.sqlite"; }
    std::shared_ptr<ModelContainer> container;

private:
    std::filesystem::path dir_;
};

std::string labelsFor(int i) { return i % 10 == 0 ? R"(["INBOX","Label_7"])" : R"(["INBOX"])"; }

// MARK: upsert

void BM_UpsertPageRawSQLite(benchmark::State& state) {
    ScratchStore store;
    sqlite3* db = nullptr;
    sqlite3_open(store.path().c_str(), &db);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON; INSERT INTO Account (emailAddress, displayName, isActive) "
                     "VALUES ('me@x.test', 'me', 1)", nullptr, nullptr, nullptr);
    sqlite3_stmt* thread = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO GmailThread (threadId, snippet, lastMessageDate, isRead, isStarred, isInInbox, "
                       "isInTrash, isInSpam, labelQueryFieldsVersion, subject, participantNames, messageCount, "
                       "hasAttachments, rowSummaryVersion, account, labelIds) "
                       "VALUES (?, 'snippet', ?, 0, 0, 1, 0, 0, 1, ?, '[\"Sender\"]', 10, 0, 1, 1, ?)",
                       -1, &thread, nullptr);
    sqlite3_stmt* message = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO GmailMessage (messageId, threadId, subject, senderName, senderEmail, toRecipients, "
                       "ccRecipients, internalDate, bodyPlainText, bodyHTML, isRead, isStarred, isInInbox, isInTrash, "
                       "isInSpam, labelQueryFieldsVersion, labelIds, inReplyTo, \"references\", messageIdHeader, "
                       "account, thread) VALUES (?, ?, ?, 'Sender', 'sender@x.test', '[\"me@x.test\"]', NULL, ?, ?, "
                       "?, 0, 0, 1, 0, 0, 1, ?, NULL, NULL, NULL, 1, ?)",
                       -1, &message, nullptr);
    int page = 0;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int t = 0; t < kThreadsPerPage; ++t) {
            std::string threadId = "t" + std::to_string(page) + "_" + std::to_string(t);
            std::string labels = labelsFor(t);
            sqlite3_bind_text(thread, 1, threadId.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(thread, 2, page * 1000 + t);
            sqlite3_bind_text(thread, 3, "Subject", -1, SQLITE_STATIC);
            sqlite3_bind_text(thread, 4, labels.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(thread) != SQLITE_DONE) state.SkipWithError("thread insert failed");
            sqlite3_reset(thread);
            sqlite3_int64 threadRow = sqlite3_last_insert_rowid(db);
            for (int m = 0; m < kMessagesPerThread; ++m) {
                std::string messageId = threadId + "_" + std::to_string(m);
                sqlite3_bind_text(message, 1, messageId.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(message, 2, threadId.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(message, 3, "Subject", -1, SQLITE_STATIC);
                sqlite3_bind_int64(message, 4, m);
                sqlite3_bind_text(message, 5, kPlainBody.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(message, 6, kHTMLBody.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(message, 7, labels.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_int64(message, 8, threadRow);
                if (sqlite3_step(message) != SQLITE_DONE) state.SkipWithError("message insert failed");
                sqlite3_reset(message);
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        ++page;
    }
    sqlite3_finalize(thread);
    sqlite3_finalize(message);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kThreadsPerPage * kMessagesPerThread);
}

// As the sync engine stores a fetched page: look each row up by its Gmail id, create or
// update it, derive the label fields, refresh the thread's summary, save once.
void BM_UpsertPageStoreLayer(benchmark::State& state) {
    ScratchStore store;
    ModelContext context(*store.container);
    Account account("me@x.test", "me", std::nullopt, true);
    context.insert(account);
    context.save();
    int page = 0;
    std::vector<GmailMessage> messages;
    for (auto _ : state) {
        for (int t = 0; t < kThreadsPerPage; ++t) {
            std::string threadId = "t" + std::to_string(page) + "_" + std::to_string(t);
            std::vector<std::string> labels = GmailThread::decodeLabelIds(labelsFor(t));
            auto found = context.fetch<GmailThread>(
                {.predicate = Predicate("\"threadId\" = ? AND \"account\" = ?", threadId, account.id.rowId),
                 .fetchLimit = 1});
            GmailThread thread = found.empty() ? GmailThread(threadId, "snippet", Date(std::chrono::seconds(page * 1000 + t)),
                                                             false, false, "[]")
                                               : found.front();
            thread.account = account.id;
            thread.setLabelIds(labels);
            if (found.empty())
                context.insert(thread);
            else
                context.update(thread);
            messages.clear();
            for (int m = 0; m < kMessagesPerThread; ++m) {
                std::string messageId = threadId + "_" + std::to_string(m);
                auto existing = context.fetch<GmailMessage>(
                    {.predicate = Predicate("\"messageId\" = ? AND \"account\" = ?", messageId, account.id.rowId),
                     .fetchLimit = 1});
                GmailMessage message =
                    existing.empty()
                        ? GmailMessage(messageId, threadId, "Subject", "Sender", "sender@x.test", R"(["me@x.test"])",
                                       std::nullopt, Date(std::chrono::seconds(m)), kPlainBody, kHTMLBody, false,
                                       false, "[]", std::nullopt, std::nullopt, std::nullopt)
                        : existing.front();
                message.account = account.id;
                message.thread = thread.id;
                message.setLabelIds(labels);
                if (existing.empty())
                    context.insert(message);
                else
                    context.update(message);
                messages.push_back(std::move(message));
            }
            ThreadQueries::refreshRowSummary(context, thread, &messages);
            context.update(thread);
        }
        context.save();
        ++page;
    }
    state.SetItemsProcessed(state.iterations() * kThreadsPerPage * kMessagesPerThread);
}

// MARK: queries

// One store per size, filled once with raw inserts: two accounts of `threads` threads each.
ScratchStore& filledStore(int threads) {
    static std::map<int, std::unique_ptr<ScratchStore>> stores;
    auto& slot = stores[threads];
    if (slot) return *slot;
    slot = std::make_unique<ScratchStore>();
    sqlite3* db = nullptr;
    sqlite3_open(slot->path().c_str(), &db);
    sqlite3_exec(db, "BEGIN; INSERT INTO Account (id, emailAddress, displayName, isActive) VALUES "
                     "(1, 'me@x.test', 'me', 1), (2, 'other@x.test', 'other', 0)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO GmailThread (threadId, snippet, lastMessageDate, isRead, isStarred, isInInbox, "
                       "labelQueryFieldsVersion, subject, participantNames, messageCount, rowSummaryVersion, account, "
                       "labelIds) VALUES (?, 'snippet text', ?, 0, 0, ?, 1, 'Subject', '[\"Ann\",\"Bob\"]', 3, 1, ?, ?)",
                       -1, &insert, nullptr);
    for (int accountRow = 1; accountRow <= 2; ++accountRow) {
        for (int i = 0; i < threads; ++i) {
            std::string id = std::to_string(accountRow) + "_" + std::to_string(i);
            // Two threads in three are in the inbox; one in ten carries Label_7.
            bool inbox = i % 3 != 0;
            std::string labels = std::string("[") + (inbox ? "\"INBOX\"," : "") +
                                 (i % 10 == 0 ? "\"Label_7\"," : "") + "\"Label_" + std::to_string(i % 50 + 10) + "\"]";
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, std::int64_t(i) * 1'000'000'000);
            sqlite3_bind_int(insert, 3, inbox);
            sqlite3_bind_int(insert, 4, accountRow);
            sqlite3_bind_text(insert, 5, labels.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT; ANALYZE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return *slot;
}

int sizeArg(benchmark::State& state) { return smoke() ? static_cast<int>(state.range(0) / 10) : static_cast<int>(state.range(0)); }

void BM_InboxPage(benchmark::State& state) {
    ScratchStore& store = filledStore(sizeArg(state));
    ModelContext context(*store.container);
    FetchDescriptor<GmailThread> inbox{.predicate = belongsToAccount("me@x.test") && Predicate("\"isInInbox\" = 1"),
                                       .sortBy = {{"\"lastMessageDate\"", false}},
                                       .fetchLimit = 50};
    for (auto _ : state) {
        auto page = context.fetch(inbox);
        if (page.size() != 50) state.SkipWithError("short inbox page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_LabelTokenPage(benchmark::State& state) {
    ScratchStore& store = filledStore(sizeArg(state));
    ModelContext context(*store.container);
    FetchDescriptor<GmailThread> labelled{.predicate = belongsToAccount("me@x.test") && GmailThread::hasLabel("Label_7"),
                                          .sortBy = {{"\"lastMessageDate\"", false}},
                                          .fetchLimit = 50};
    for (auto _ : state) {
        auto page = context.fetch(labelled);
        if (page.size() != 50) state.SkipWithError("short label page");
        benchmark::DoNotOptimize(page);
    }
}

void BM_PrimaryKeyLookup(benchmark::State& state) {
    int threads = sizeArg(state);
    ScratchStore& store = filledStore(threads);
    ModelContext context(*store.container);
    std::int64_t row = 1;
    for (auto _ : state) {
        auto thread = context.model(PersistentID<GmailThread>{row});
        if (!thread) state.SkipWithError("missing row");
        benchmark::DoNotOptimize(thread);
        row = row % threads + 1;
    }
}

BENCHMARK(BM_UpsertPageRawSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertPageStoreLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrimaryKeyLookup)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InboxPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelTokenPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const std::string& a, const std::string& b, const std::string& what) {
        if (reporter.times.count(a) && reporter.times.count(b) && reporter.times[b] > 0)
            std::printf("ratio: %s = %.2f\n", what.c_str(), reporter.times[a] / reporter.times[b]);
    };
    ratio("BM_UpsertPageStoreLayer", "BM_UpsertPageRawSQLite",
          "upsert page through the store layer / prepared raw SQLite inserts (goal <= 1.5)");
    for (std::string size : {"10000", "100000"}) {
        std::string pk = "BM_PrimaryKeyLookup/" + size;
        ratio("BM_InboxPage/" + size, pk, "inbox page / primary-key lookup at " + size);
        ratio("BM_LabelTokenPage/" + size, pk, "label-token page / primary-key lookup at " + size);
    }
    if (smoke()) std::printf("(smoke run: the stores hold a tenth of the threads named)\n");
    benchmark::Shutdown();
    return 0;
}
