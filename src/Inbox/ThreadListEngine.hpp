#pragma once

// What the mailbox browser needs of the sync engine and of the thread mutations: the
// observed page lists of a key, the full, incremental and label syncs, the server search,
// and the single and bulk changes. The application adapts its sync engine to this
// (SyncThreadListEngine); tests drive a scripted one.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Sync/BulkOperationResult.hpp"

namespace quill {

// One page of a server search: the listed ids in server order (all stored before the page
// is answered) and the token of the next page, none on the last.
struct ThreadSearchPage {
    std::vector<std::string> threadIds;
    std::optional<std::string> nextPageToken;
    friend bool operator==(const ThreadSearchPage&, const ThreadSearchPage&) = default;
};

class ThreadListEngine {
public:
    using Pages = std::vector<std::vector<std::string>>;

    virtual ~ThreadListEngine() = default;

    // MARK: observed state
    virtual Pages pages(const std::string& key) const = 0;
    virtual bool hasNextPageToken(const std::string& key) const = 0;
    virtual bool isSyncing() const = 0;
    // The recorded failure's text; none while there is no failure.
    virtual std::optional<std::string> lastErrorDescription() const = 0;
    // Called whenever any of the state above may have changed.
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;

    // MARK: listing
    // Until the list's first listing of the session answers, its first page shows the list's
    // newest stored threads; nothing for a list that has pages already.
    virtual Task<void> showStoredFirstPage(std::optional<std::string> labelId, std::string accountEmail) = 0;
    virtual Task<void> syncThreadsForLabel(std::optional<std::string> labelId, std::string accountEmail,
                                           bool force) = 0;
    virtual Task<void> loadNextPage(std::optional<std::string> labelId, std::string accountEmail) = 0;
    virtual Task<void> performPartialSync(std::string accountEmail) = 0;
    virtual Task<void> performFullSync() = 0;
    // Told the ids of a search page as soon as it is listed, before its threads are fetched.
    using SearchListed = std::function<void(const std::vector<std::string>& threadIds)>;
    // Throws what the listing, a thread fetch or the store throws. Only the listed threads the
    // store lacks, or holds another version of, are fetched; `onListed` may show the others
    // before the page is answered.
    virtual Task<ThreadSearchPage> searchThreads(std::string query, bool includeSpamTrash,
                                                 std::optional<std::string> pageToken, std::string accountEmail,
                                                 SearchListed onListed) = 0;

    // MARK: changes; each answers whether the server accepted it
    virtual Task<bool> starThread(std::string threadId) = 0;
    virtual Task<bool> unstarThread(std::string threadId) = 0;
    virtual Task<bool> markThreadRead(std::string threadId) = 0;
    virtual Task<bool> markThreadUnread(std::string threadId) = 0;
    virtual Task<bool> archiveThread(std::string threadId) = 0;
    virtual Task<bool> trashThread(std::string threadId) = 0;
    // The star or the read state turned from what the row shows.
    Task<bool> toggleStar(std::string threadId, bool isStarred) {
        return isStarred ? unstarThread(std::move(threadId)) : starThread(std::move(threadId));
    }
    Task<bool> toggleRead(std::string threadId, bool isRead) {
        return isRead ? markThreadUnread(std::move(threadId)) : markThreadRead(std::move(threadId));
    }

    virtual Task<BulkOperationResult> bulkMarkRead(std::vector<std::string> threadIds) = 0;
    virtual Task<BulkOperationResult> bulkMarkUnread(std::vector<std::string> threadIds) = 0;
    virtual Task<BulkOperationResult> bulkStar(std::vector<std::string> threadIds) = 0;
    virtual Task<BulkOperationResult> bulkArchive(std::vector<std::string> threadIds) = 0;
    virtual Task<BulkOperationResult> bulkTrash(std::vector<std::string> threadIds) = 0;
    virtual Task<BulkOperationResult> bulkModifyLabels(std::vector<std::string> threadIds,
                                                       std::vector<std::string> addLabelIds,
                                                       std::vector<std::string> removeLabelIds) = 0;
};

}  // namespace quill
