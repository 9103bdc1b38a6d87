#pragma once

// The one object through which the application brings the signed-in account's mail into the
// local store: profile, labels, the inbox's first page, the incremental sync over the history
// feed, label pages and the full sync. Main actor only.
//
// Views observe its state: whether a sync runs, the last recorded failure, and per label key
// (a Gmail label id, or "ALL_MAIL" for all mail) the loaded pages of thread ids (at most 50 a
// page) and the server's token for the next page. The Drafts pages, once loaded, follow the
// store: a draft saved here is in them as soon as the store holds its conversation.
//
// Every run is bound to the session it started in: resetSessionCaches() (called whenever the
// signed-in account changes) ends the session, and a run of the old session stops at its next
// step without writing anything, in the store or in the state the new session's views see.
// Requests carry the token of the run's account, never of whichever account is active.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "API/GmailAPIClient.hpp"
#include "AutoFillShared/VerificationCode.hpp"
#include "API/ThreadDTO.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Shared/NewEmailInfo.hpp"
#include "Shared/ThreadUndoSnapshot.hpp"
#include "Sync/BulkOperationResult.hpp"
#include "Sync/BackgroundPersistence.hpp"
#include "Sync/DraftSyncHelper.hpp"
#include "Sync/HistorySyncHelper.hpp"
#include "Sync/OptimisticThreadStore.hpp"
#include "Sync/SearchSyncHelper.hpp"
#include "Sync/ThreadMutationHelper.hpp"
#include "Sync/ThreadPageMove.hpp"

namespace quill {

class SyncEngine {
public:
    using Page = ThreadPageMove::Page;
    using Pages = ThreadPageMove::Pages;
    using PageMap = ThreadPageMove::PageMap;
    using TokenMap = std::map<std::string, std::string>;

    static constexpr std::int64_t kPageSize = ThreadPageMove::kPageSize;
    static constexpr const char* kAllMailKey = "ALL_MAIL";
    static constexpr const char* kInboxKey = "INBOX";
    static constexpr const char* kDraftsKey = "DRAFT";
    static constexpr const char* kSentKey = "SENT";

    SyncEngine(GmailAPIClient& apiClient, std::shared_ptr<ModelContainer> modelContainer,
               BackgroundPersistence::OnThreadsPersisted onThreadsPersisted = {});
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // MARK: Observed state

    bool isSyncing() const { return isSyncing_.get(); }
    const std::exception_ptr& lastError() const { return lastError_.get(); }
    // The recorded failure's text; empty when there is none.
    std::string lastErrorDescription() const;
    const TokenMap& nextPageTokens() const { return nextPageTokens_.get(); }
    const PageMap& threadPages() const { return threadPages_.get(); }
    const std::set<std::string>& syncedLabels() const { return syncedLabels_.get(); }

    [[nodiscard]] Subscription observeIsSyncing(std::function<void(bool)> fn);
    [[nodiscard]] Subscription observeLastError(std::function<void(const std::exception_ptr&)> fn);
    [[nodiscard]] Subscription observeNextPageTokens(std::function<void(const TokenMap&)> fn);
    [[nodiscard]] Subscription observeThreadPages(std::function<void(const PageMap&)> fn);
    [[nodiscard]] Subscription observeSyncedLabels(std::function<void(const std::set<std::string>&)> fn);

    // Ends the session: runs in flight stop at their next step without writing, the caches
    // and the recorded failure are emptied (each announced) and isSyncing becomes false.
    void resetSessionCaches();

    // MARK: Operations

    // Profile, labels, stale-thread reconcile, first inbox page, drafts.
    Task<void> performFullSync();
    // The address of the token's account, now the one active account; none on failure.
    Task<std::optional<std::string>> syncProfile();
    Task<void> syncLabels(std::string accountEmail);
    // Lists the first inbox page, stores its threads and then the history id read before the
    // listing (an empty inbox's too), so that mail arriving meanwhile is picked up by the next
    // incremental sync, and every poll after it reads the history. The
    // inbox pages loaded after the first stay (see showRelistedInbox).
    Task<void> syncThreads(std::string accountEmail);
    // Fetches and stores one whole thread; failures are only logged.
    Task<void> loadThread(std::string threadId, std::string accountEmail);
    Task<std::vector<NewEmailInfo>> performPartialSyncReturningNewEmails(std::string accountEmail);
    Task<void> performPartialSync(std::string accountEmail);
    // The first page of one list (no label id: all mail), once per session unless forced.
    Task<void> syncThreadsForLabel(std::optional<std::string> labelId, std::string accountEmail, bool force);
    // Stored mail first: until a list's first listing of the session answers, its first page
    // is the list's newest stored threads (the query its pages are rebuilt with), so that a
    // restart, or a machine offline, shows the mail the store holds at once. Does nothing for
    // a key that has pages already; a listing then replaces the page as usual.
    Task<void> showStoredFirstPage(std::optional<std::string> labelId, std::string accountEmail);
    // Appends the next server page of one list; needs a stored page token.
    Task<void> loadNextPage(std::optional<std::string> labelId, std::string accountEmail);
    Task<void> syncDrafts(std::string accountEmail);
    // A draft was sent, and Gmail dropped it and the "DRAFT" label of its message: the store
    // follows at once, without a request. The stored draft goes, and the stored copy of its
    // conversation (the row's, else `threadId`'s) loses "DRAFT" unless another stored draft
    // stays in it; that copy is then fetched again by the next listing. A copy of the draft or
    // of its conversation whose fetch began before this call brings neither back. Failures are
    // logged.
    Task<void> dropSentDraft(std::string draftId, std::optional<std::string> threadId, std::string accountEmail);
    // A message was sent, through the draft `draftId` or without one: the draft is dropped as
    // dropSentDraft does, then the conversation is fetched and stored as the server holds it
    // (with the sent message in Sent), and the loaded Sent pages are built again from the store.
    // Every sent message takes this one path. Failures are logged.
    Task<void> storeSentMessage(std::optional<std::string> draftId, std::string threadId, std::string accountEmail);
    // One page of a server search; `onListed` is told the listed ids before any thread is fetched.
    Task<SearchSyncHelper::Page> searchThreads(std::string query, bool includeSpamTrash,
                                               std::optional<std::string> pageToken, std::string accountEmail,
                                               SearchSyncHelper::ListedIds onListed = {});

    // MARK: Thread changes
    //
    // Each change is made in the store and the loaded pages first, then sent; a change the
    // server refuses is put back (that thread, its messages and its page moves) and recorded in
    // lastError. The requests carry the token of the account that was active when the change was
    // made. Results: true when the server accepted the change.

    Task<bool> markThreadRead(std::string threadId);
    Task<bool> markThreadUnread(std::string threadId);
    Task<bool> archiveThread(std::string threadId);
    // Locally also drops UNREAD; the server gets the thread trash request only.
    Task<bool> trashThread(std::string threadId);
    Task<bool> starThread(std::string threadId);
    Task<bool> unstarThread(std::string threadId);
    Task<bool> reportSpam(std::string threadId);
    // A label named in both lists drops out of both; true at once when nothing is left.
    Task<bool> modifyThreadLabels(std::string threadId, std::vector<std::string> addLabelIds,
                                  std::vector<std::string> removeLabelIds);
    // Moves the message a used code was found in to the trash, as the code's account, and stores
    // the server's labels; not optimistic. The answer is recorded like that of every change here:
    // a copy of the conversation fetched before it does not put the message back. Throws
    // APIError::invalidResponse for a code without a message id or a reply that does not show the
    // message in the trash.
    Task<void> trashVerificationMessage(VerificationCode code);

    // Many threads at once: all changed locally first, at most five requests in flight, only
    // the threads whose request failed put back.
    Task<BulkOperationResult> bulkMarkRead(std::vector<std::string> threadIds);
    Task<BulkOperationResult> bulkMarkUnread(std::vector<std::string> threadIds);
    Task<BulkOperationResult> bulkArchive(std::vector<std::string> threadIds);
    Task<BulkOperationResult> bulkTrash(std::vector<std::string> threadIds);
    Task<BulkOperationResult> bulkStar(std::vector<std::string> threadIds);
    Task<BulkOperationResult> bulkModifyLabels(std::vector<std::string> threadIds, std::vector<std::string> addLabelIds,
                                               std::vector<std::string> removeLabelIds);

    // Undo: brings a thread back to the labels of its snapshot (untrash or trash first when the
    // trash differs, then one modify for the rest); the snapshots one after another.
    Task<bool> restoreThread(ThreadUndoSnapshot snapshot);
    Task<BulkOperationResult> restoreThreads(std::vector<ThreadUndoSnapshot> snapshots);

    // MARK: Accounts

    // Deletes the stored account with this address and all its mail, in one transaction
    // serialised with the sync's own writes, off the main thread; nothing when it is not stored.
    Task<void> removeStoredAccount(std::string accountEmail);

    // MARK: Helpers

    // "ALL_MAIL" for no label id.
    static std::string labelKey(const std::optional<std::string>& labelId);
    // The store condition selecting a key's threads (account condition not included).
    static Predicate labelKeyPredicate(const std::string& key);

private:
    class Run;
    struct StepFailure;
    struct ListingProgress;
    struct StoredListing;
    // Sends one thread's change; answers the thread as the server answered it (none: unknown).
    using ThreadRequest = std::function<Task<std::optional<ThreadDTO>>(std::string accountEmail)>;

    Run beginRun();
    // Awaits `step` of `run`. A step that stops because its session ended, or because it was
    // cancelled, ends the run quietly; any other failure of a run whose session lasts is
    // reported as `failure` says. True when the step finished.
    Task<bool> runStep(const Run& run, StepFailure failure, std::function<Task<void>()> step);
    // runStep for a run that shows isSyncing: true from here, false again at every exit of a
    // run whose session lasts (the end of a session clears it itself).
    Task<void> runSyncing(const Run& run, StepFailure failure, std::function<Task<void>()> step);
    // Awaits a step of a larger run whose failure is only logged ("<operation>: failed —
    // <text>"): the run goes on without it. A cancellation still ends the run. True when the
    // step finished.
    Task<bool> runLoggedStep(const char* operation, std::function<Task<void>()> step);
    void reportFailure(const StepFailure& failure, const std::exception_ptr& error);
    void recordError(std::exception_ptr error, std::optional<std::string> listingKey = std::nullopt);
    // A failure the key's listing recorded is over once the list loads.
    void listingSucceeded(const std::string& key);
    void setPages(const std::string& key, Pages pages);
    void writePages(ThreadPageMove::PageWrites writes);
    void setToken(const std::string& key, const std::optional<std::string>& token);
    void markSynced(const std::string& key);

    // The listing sequence: lists one page, fetches the listed threads the store lacks or holds
    // another version of, and stores them with the listed snippets (a local change answered
    // while they were fetched stays). Nothing is fetched or stored for an empty listing.
    Task<StoredListing> listAndStore(const Run& run, APIEndpoint listing, std::string accountEmail,
                                     const ListingProgress& progress);
    // The listed page as the key's only page, with the server's token for the one after it.
    void showFirstPage(const std::string& key, const StoredListing& listed);
    // The listed page after the key's loaded ones, with the server's token for the one after it.
    void appendPage(const std::string& key, const StoredListing& listed);
    // The listed threads that the store lacks, or holds another version of, fetched in full
    // (five at a time; a thread the server no longer has is left out).
    Task<std::vector<ThreadDTO>> fetchListedThreads(std::vector<ThreadRefDTO> references, std::string accountEmail);

    Task<bool> performOptimisticThreadMutation(std::string name, std::string threadId,
                                               std::vector<std::string> addLabelIds,
                                               std::vector<std::string> removeLabelIds, ThreadRequest request);
    Task<BulkOperationResult> performOptimisticBulkMutation(std::vector<std::string> threadIds,
                                                            std::vector<std::string> addLabelIds,
                                                            std::vector<std::string> removeLabelIds, bool trash);
    Task<bool> modifyAction(const char* name, std::string threadId, std::vector<std::string> addLabelIds,
                            std::vector<std::string> removeLabelIds);
    // The thread moved in the loaded pages as an optimistic change says, and the move recorded.
    ThreadPageMove movePages(const std::string& threadId, const std::vector<std::string>& addLabelIds,
                             const std::vector<std::string>& removeLabelIds, const std::map<std::string, Date>& dates);
    // Follows a settled change in the loaded pages, unless they belong to another session by now.
    void revertPageMove(const Run& run, const ThreadPageMove& move, const std::map<std::string, bool>& settledLabels);

    Task<std::optional<std::string>> storedHistoryId(std::string accountEmail);
    // True when the feed was applied; false when it failed (logged).
    Task<bool> reconcileStaleThreads(std::string accountEmail);
    // False when the drafts could not be synced (logged).
    Task<bool> runDraftSync(std::string accountEmail);
    Task<void> refreshLoadedLabelPages(std::string accountEmail);
    Task<void> refreshLoadedLabelPage(std::string key, std::string accountEmail);
    // The keys' pages read again from the store. `storedFirstPage`: only for keys still
    // without pages when the read comes back, and only when it found threads.
    Task<void> rebuildPages(std::vector<std::string> keys, std::string accountEmail, const Run& run,
                            bool storedFirstPage = false);
    Task<void> refreshInboxPage(std::string accountEmail);
    // Drafts are made here: a saved one is stored (its conversation carrying "DRAFT") before any
    // listing names it. So the loaded Drafts pages are built from the store again after every
    // change of its threads, one rebuild at a time, for the active account.
    void storeChanged(const StoreChanges& changes);
    Task<void> rebuildDraftPages();
    // A new listing of the inbox's first page, shown as its first page. The pages loaded after
    // it stay, so that a reader of one keeps their place: they hold the stored inbox threads
    // after the new first page, in list order, down to the last one they held, and the token
    // for the page after them stays. With no later page loaded, the listing and its token
    // replace the inbox's pages.
    Task<void> showRelistedInbox(const Run& run, const StoredListing& listed, std::string accountEmail);

    GmailAPIClient& apiClient_;
    std::shared_ptr<ModelContainer> modelContainer_;
    std::unique_ptr<BackgroundPersistence> backgroundPersistence_;
    std::unique_ptr<HistorySyncHelper> historySync_;
    std::unique_ptr<ThreadMutationHelper> mutationHelper_;
    std::unique_ptr<SearchSyncHelper> searchSync_;
    std::unique_ptr<DraftSyncHelper> draftSync_;
    std::unique_ptr<OptimisticThreadStore> optimisticStore_;

    Observable<bool> isSyncing_{false};
    AlwaysObservable<std::exception_ptr> lastError_;
    Observable<std::set<std::string>> syncedLabels_;
    Observable<TokenMap> nextPageTokens_;
    Observable<PageMap> threadPages_;

    // Where full threads are fetched and decoded, off the main actor. Serial on purpose: the
    // fetch window resumes its caller on the caller's executor, which must run one job at a time.
    SerialExecutor fetcher_{"SyncEngineFetch"};

    // The key of the label listing that recorded lastError_, while that error stands.
    std::optional<std::string> lastErrorListingKey_;
    // Cancelled when the session ends.
    CancellationToken session_;

    bool draftPagesStale_ = false;
    bool rebuildingDraftPages_ = false;
    Subscription storeSubscription_;
    // The rebuilds of the Drafts pages; goes first, with the engine.
    TaskScope tasks_;
};

}  // namespace quill
