/*
 * Takes the server's place behind a list model: a test fills public maps, sets and flags, the
 * model reads them through the const overrides, and sync, search and change calls add a line to
 * one shared log. Assigning a field tells nobody; observers hear only the signal that changed,
 * setPages and loadNextPage emit. Single and bulk changes look up the same set of refused ids, so
 * one setting scripts both. Changes leave the page lists as they are, so a test that wants rows to
 * move has to alter the pages or the store itself.
 */
#pragma once

// A sync engine for list tests: page lists and flags set by the test, every call recorded,
// and the results of changes scripted. Listing and changes complete at once.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Inbox/ThreadListEngine.hpp"

namespace quill::test {

class ScriptedThreadListEngine : public ThreadListEngine {
public:
    // Keyed by label id, or "ALL_MAIL" for the list without a label, as loadNextPage builds the
    // key. Writing here directly emits no signal, which suits the setup before a list appears;
    // after that setPages does both.
    std::map<std::string, Pages> pageMap;
    // A key in this set means that the server has more pages for that list. loadNextPage takes it
    // out when the key's queue in serverPages runs dry.
    std::set<std::string> tokens;
    bool syncing = false;
    std::optional<std::string> error;
    std::vector<std::string> calls;
    // Thread ids whose change the server refuses.
    std::set<std::string> failing;
    // Pages appended by loadNextPage, per key, in order.
    std::map<std::string, std::vector<std::vector<std::string>>> serverPages;
    // One entry per bulk call, with the ids in the order sent. The shared log holds just the
    // method name for these calls.
    std::vector<std::vector<std::string>> bulkIds;
    // Label changes asked of bulkModifyLabels: ids, added, removed.
    struct LabelChange {
        std::vector<std::string> threadIds, add, remove;
    };
    std::vector<LabelChange> labelChanges;
    // Answers searchThreads; by default an empty last page.
    std::function<Task<ThreadSearchPage>(std::string query, bool includeSpamTrash,
                                         std::optional<std::string> pageToken)>
        search;

    void changed() { signal_.emit(); }
    // Stores before it emits, so that an observer that calls pages from its callback gets the new
    // list.
    void setPages(const std::string& key, Pages pages) {
        pageMap[key] = std::move(pages);
        changed();
    }

    Pages pages(const std::string& key) const override {
        auto it = pageMap.find(key);
        return it == pageMap.end() ? Pages{} : it->second;
    }
    bool hasNextPageToken(const std::string& key) const override { return tokens.count(key) > 0; }
    bool isSyncing() const override { return syncing; }
    std::optional<std::string> lastErrorDescription() const override { return error; }
    Subscription observe(std::function<void()> fn) override { return signal_.connect(std::move(fn)); }

    // Lists whose stored first page was asked for, as "key email".
    std::vector<std::string> storedPageRequests;
    // Logged apart from calls, so that a test can find calls empty although the list asked for its
    // stored page. It adds no page and emits nothing.
    Task<void> showStoredFirstPage(std::optional<std::string> labelId, std::string email) override {
        storedPageRequests.push_back(labelId.value_or("ALL_MAIL") + " " + email);
        co_return;
    }
    Task<void> syncThreadsForLabel(std::optional<std::string> labelId, std::string email, bool force) override {
        calls.push_back("syncThreadsForLabel " + labelId.value_or("-") + " " + email + (force ? " force" : ""));
        co_return;
    }
    // Moves one scripted page from the front of the key's queue to the end of its loaded pages.
    // With {{"t0"}} loaded and {{"t3"}} queued, the pages become {{"t0"}, {"t3"}}. An empty queue
    // adds no page but still drops the token and emits.
    Task<void> loadNextPage(std::optional<std::string> labelId, std::string email) override {
        std::string key = labelId.value_or("ALL_MAIL");
        calls.push_back("loadNextPage " + key + " " + email);
        auto& queue = serverPages[key];
        if (!queue.empty()) {
            pageMap[key].push_back(queue.front());
            queue.erase(queue.begin());
        }
        // Tested after the page is taken, so the token goes together with the last queued page and
        // not one call later.
        if (queue.empty()) tokens.erase(key);
        changed();
        co_return;
    }
    Task<void> performPartialSync(std::string email) override {
        calls.push_back("performPartialSync " + email);
        co_return;
    }

    Task<void> performFullSync() override {
        calls.push_back("performFullSync");
        co_return;
    }
    // The listener of the latest search request.
    SearchListed onListed;
    Task<ThreadSearchPage> searchThreads(std::string query, bool includeSpamTrash, std::optional<std::string> pageToken,
                                         std::string email, SearchListed listened) override {
        calls.push_back("searchThreads " + query + (includeSpamTrash ? " +spamtrash " : " ") +
                        pageToken.value_or("-") + " " + email);
        onListed = std::move(listened);
        if (!search) co_return ThreadSearchPage{};
        co_return co_await search(std::move(query), includeSpamTrash, std::move(pageToken));
    }

    // A refusal is a false result, not an exception. The id is taken by value because the
    // coroutine may outlive the caller's string; of name only the pointer is kept, so it must be a
    // literal or live as long.
    Task<bool> single(const char* name, std::string id) {
        calls.push_back(std::string(name) + " " + id);
        co_return !failing.count(id);
    }
    Task<bool> starThread(std::string id) override { return single("star", id); }
    Task<bool> unstarThread(std::string id) override { return single("unstar", id); }
    Task<bool> markThreadRead(std::string id) override { return single("markRead", id); }
    Task<bool> markThreadUnread(std::string id) override { return single("markUnread", id); }
    Task<bool> archiveThread(std::string id) override { return single("archive", id); }
    Task<bool> trashThread(std::string id) override { return single("trash", id); }

    // Sorts each id into refused or done, so the two counts add up to the number of ids sent. Five
    // ids with t2 and t4 in failing give 3 successes, 2 failures and an error under each of those
    // two ids.
    Task<BulkOperationResult> bulk(const char* name, std::vector<std::string> ids) {
        calls.push_back(name);
        bulkIds.push_back(ids);
        BulkOperationResult result;
        for (const auto& id : ids) {
            if (failing.count(id)) {
                ++result.failureCount;
                result.errors[id] = std::make_exception_ptr(std::runtime_error("refused"));
            } else {
                ++result.successCount;
            }
        }
        co_return result;
    }
    Task<BulkOperationResult> bulkMarkRead(std::vector<std::string> ids) override { return bulk("bulkMarkRead", ids); }
    Task<BulkOperationResult> bulkMarkUnread(std::vector<std::string> ids) override {
        return bulk("bulkMarkUnread", ids);
    }
    Task<BulkOperationResult> bulkStar(std::vector<std::string> ids) override { return bulk("bulkStar", ids); }
    Task<BulkOperationResult> bulkArchive(std::vector<std::string> ids) override { return bulk("bulkArchive", ids); }
    Task<BulkOperationResult> bulkTrash(std::vector<std::string> ids) override { return bulk("bulkTrash", ids); }
    // A plain function, not a coroutine: labelChanges is filled at the call itself, whenever the
    // returned task runs. The ids are also recorded in bulkIds through bulk.
    Task<BulkOperationResult> bulkModifyLabels(std::vector<std::string> ids, std::vector<std::string> add,
                                               std::vector<std::string> remove) override {
        labelChanges.push_back({ids, add, remove});
        return bulk("bulkModifyLabels", ids);
    }

private:
    // Carries no key, so a change to one list's pages is told to the observers of other lists as
    // well.
    Signal<> signal_;
};

}  // namespace quill::test
