/*
 * Turns the history feed into stored threads in one pass shared by both public entry points. `run`
 * collects all pages, reduces the records to a set of thread ids, fetches those threads, persists
 * them and last moves the account's history id. The records serve only to tell which threads
 * changed and which inbox messages are new; what is stored comes from the fetched threads.
 * `synchronize` derives its mail summaries from the same run, while `reconcile` keeps just the
 * count.
 */
#include "Sync/HistorySyncHelper.hpp"

#include <memory>

#include "Platform/Log/Log.hpp"
#include "Sync/FullThreadFetch.hpp"

namespace quill {

namespace {

const Logger& historySyncLog() {
    static const Logger log("HistorySync");
    return log;
}

// One template serves the added, deleted and label change lists, since each entry carries its
// message's thread id. An absent list adds nothing.
template <class Change>
void insertThreadIds(std::set<std::string>& ids, const std::optional<std::vector<Change>>& changes) {
    if (!changes) return;
    for (const auto& change : *changes) ids.insert(change.message.threadId);
}

}  // namespace

const std::vector<std::string>& HistorySyncHelper::historyTypes() {
    // Allocated once and never freed, so the returned reference stays valid even while other
    // statics are destroyed at exit.
    static const auto& types = *new std::vector<std::string>{"messageAdded", "messageDeleted", "labelAdded", "labelRemoved"};
    return types;
}

HistorySyncHelper::HistorySyncHelper(GmailAPIClient& apiClient, BackgroundPersistence& backgroundPersistence)
    : apiClient_(apiClient), backgroundPersistence_(backgroundPersistence) {}

Task<HistorySyncResult> HistorySyncHelper::synchronize(std::string startHistoryId, std::string accountEmail) {
    co_return co_await actor_.run([this, startHistoryId = std::move(startHistoryId),
                                   accountEmail = std::move(accountEmail)]() -> Task<HistorySyncResult> {
        Run run = co_await this->run(startHistoryId, accountEmail);
        HistorySyncResult result;
        result.hasChanges = !run.feed.records.empty();
        // With no affected thread nothing was fetched, so `newEmails` stays empty. This must come
        // before `run.affected` is moved out below.
        if (!run.affected.empty())
            result.newEmails = extractNewEmailInfo(run.threads, newInboxMessageIds(run.feed.records));
        result.affectedThreadIds = std::move(run.affected);
        co_return result;
    });
}

Task<std::int64_t> HistorySyncHelper::reconcile(std::string startHistoryId, std::string accountEmail) {
    co_return co_await actor_.run([this, startHistoryId = std::move(startHistoryId),
                                   accountEmail = std::move(accountEmail)]() -> Task<std::int64_t> {
        Run run = co_await this->run(startHistoryId, accountEmail);
        co_return static_cast<std::int64_t>(run.affected.size());
    });
}

Task<HistorySyncHelper::Run> HistorySyncHelper::run(std::string startHistoryId, std::string accountEmail) {
    Run run;
    run.feed = co_await fetchAllHistory(startHistoryId, accountEmail);
    run.affected = affectedThreadIds(run.feed.records);
    if (!run.affected.empty()) {
        // Filled by the fetch's children, which run on this actor one at a time.
        auto gone = std::make_shared<std::vector<std::string>>();
        // Begun before the first request, so `fetch.since()` marks a point earlier than any reply.
        // `persistThreads` gets it along with the threads; begun later, it would miss label
        // changes settled while the requests were running.
        UnconfirmedLabelChanges::Fetch fetch = backgroundPersistence_.beginFetch();
        run.threads = co_await fetchFullThreads(
            apiClient_, std::vector<std::string>(run.affected.begin(), run.affected.end()), accountEmail,
            [gone](const std::string& id) {
                historySyncLog().error("Thread %s no longer exists; skipping", id);
                gone->push_back(id);
            });
        // `*gone` is read only once the fetch has finished, when no callback can add to it any
        // more.
        co_await backgroundPersistence_.persistThreads(run.threads, {}, accountEmail, *gone, fetch.since());
    }
    // Also runs when no thread was affected, so an empty feed still moves the id forward. An
    // exception above skips it.
    if (run.feed.latestHistoryId) co_await backgroundPersistence_.updateHistoryId(*run.feed.latestHistoryId, accountEmail);
    co_return run;
}

Task<HistorySyncHelper::Feed> HistorySyncHelper::fetchAllHistory(std::string startHistoryId, std::string accountEmail) {
    Feed feed;
    std::optional<std::string> pageToken;
    // The first request carries no page token and each reply's token leads to the next page, so at
    // least one request is made. The start id stays the same throughout. An error on a later page
    // discards the records gathered so far.
    do {
        auto page = co_await apiClient_.request<HistoryListDTO>(
            APIEndpoint::listHistory(startHistoryId, pageToken, historyTypes()), accountEmail);
        if (page.history)
            for (auto& record : *page.history) feed.records.push_back(std::move(record));
        feed.latestHistoryId = std::move(page.historyId);
        pageToken = std::move(page.nextPageToken);
    } while (pageToken);
    co_return feed;
}

// The set merges repeats across records and change kinds: a message added to t1, then labels
// changed in t1 and t2, gives {t1, t2}, and `reconcile` answers 2.
std::set<std::string> HistorySyncHelper::affectedThreadIds(const std::vector<HistoryRecordDTO>& records) {
    std::set<std::string> ids;
    for (const auto& record : records) {
        insertThreadIds(ids, record.messagesAdded);
        insertThreadIds(ids, record.messagesDeleted);
        insertThreadIds(ids, record.labelsAdded);
        insertThreadIds(ids, record.labelsRemoved);
    }
    return ids;
}

// Judges by the labels in the history record, not those of the fetched thread. An older message
// that merely gains INBOX is a label change and is not counted; an added message without a label
// list is passed over.
std::set<std::string> HistorySyncHelper::newInboxMessageIds(const std::vector<HistoryRecordDTO>& records) {
    std::set<std::string> ids;
    for (const auto& record : records) {
        if (!record.messagesAdded) continue;
        for (const auto& added : *record.messagesAdded) {
            const auto& labels = added.message.labelIds;
            if (labels && std::find(labels->begin(), labels->end(), "INBOX") != labels->end())
                ids.insert(added.message.id);
        }
    }
    return ids;
}

std::vector<NewEmailInfo> HistorySyncHelper::extractNewEmailInfo(const std::vector<ThreadDTO>& threads,
                                                                 const std::set<std::string>& messageIds) {
    std::vector<NewEmailInfo> infos;
    for (const auto& thread : threads) {
        if (!thread.messages) continue;
        for (const auto& message : *thread.messages) {
            // A thread is fetched with its older messages too: of five messages with one new id,
            // only that one is reported. A new message missing from the fetched threads yields no
            // entry.
            if (!messageIds.count(message.id)) continue;
            // A missing payload or header gives an empty string, so the message is still reported,
            // with blank fields.
            auto header = [&](std::string_view name) -> std::string {
                if (!message.payload) return {};
                return message.payload->header(name).value_or("");
            };
            auto sender = BackgroundPersistence::parseSender(header("From"));
            infos.push_back({thread.id, message.id, std::move(sender.name), std::move(sender.email), header("Subject")});
        }
    }
    return infos;
}

}  // namespace quill
