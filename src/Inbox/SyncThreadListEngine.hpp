#pragma once

// The application's sync engine as the mailbox browser sees it: its observed pages, tokens,
// syncing flag and recorded failure, and its listing, search and change operations passed
// through unchanged. Main actor only; the engine outlives the adapter.

#include "Inbox/ThreadListEngine.hpp"

namespace quill {

class SyncEngine;

class SyncThreadListEngine final : public ThreadListEngine {
public:
    explicit SyncThreadListEngine(SyncEngine& engine);
    ~SyncThreadListEngine() override;

    SyncEngine& syncEngine() { return engine_; }

    Pages pages(const std::string& key) const override;
    bool hasNextPageToken(const std::string& key) const override;
    bool isSyncing() const override;
    std::optional<std::string> lastErrorDescription() const override;
    Subscription observe(std::function<void()> changed) override;

    Task<void> showStoredFirstPage(std::optional<std::string> labelId, std::string accountEmail) override;
    Task<void> syncThreadsForLabel(std::optional<std::string> labelId, std::string accountEmail, bool force) override;
    Task<void> loadNextPage(std::optional<std::string> labelId, std::string accountEmail) override;
    Task<void> performPartialSync(std::string accountEmail) override;
    Task<void> performFullSync() override;
    Task<ThreadSearchPage> searchThreads(std::string query, bool includeSpamTrash,
                                         std::optional<std::string> pageToken, std::string accountEmail,
                                         SearchListed onListed) override;

    Task<bool> starThread(std::string threadId) override;
    Task<bool> unstarThread(std::string threadId) override;
    Task<bool> markThreadRead(std::string threadId) override;
    Task<bool> markThreadUnread(std::string threadId) override;
    Task<bool> archiveThread(std::string threadId) override;
    Task<bool> trashThread(std::string threadId) override;

    Task<BulkOperationResult> bulkMarkRead(std::vector<std::string> threadIds) override;
    Task<BulkOperationResult> bulkMarkUnread(std::vector<std::string> threadIds) override;
    Task<BulkOperationResult> bulkStar(std::vector<std::string> threadIds) override;
    Task<BulkOperationResult> bulkArchive(std::vector<std::string> threadIds) override;
    Task<BulkOperationResult> bulkTrash(std::vector<std::string> threadIds) override;
    Task<BulkOperationResult> bulkModifyLabels(std::vector<std::string> threadIds, std::vector<std::string> addLabelIds,
                                               std::vector<std::string> removeLabelIds) override;

private:
    SyncEngine& engine_;
};

}  // namespace quill
