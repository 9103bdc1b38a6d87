#pragma once

// The state and behaviour of one mailbox's thread list, without any toolkit: the page of
// thread ids the sync engine listed for the list's key, resolved into stored threads by a
// store read that runs again on every change notice; paging, refresh, the states shown
// over an empty list, selection mode, the row actions and the bulk actions with their
// undo and result alert, and the launcher badge of the inbox.
//
// Main actor only. A view binds to it through `changed` (anything but the rows) and
// `rowsChanged` (which rows to bind again).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Data/GmailThread.hpp"
#include "Inbox/BulkThreadAction.hpp"
#include "Inbox/MessagePrerendering.hpp"
#include "Inbox/ThreadListEngine.hpp"
#include "Inbox/ThreadListEnvironment.hpp"
#include "Inbox/ThreadPageReader.hpp"
#include "Inbox/ThreadRowCodes.hpp"
#include "Inbox/ThreadSelection.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Shared/ThreadUndoSnapshot.hpp"

namespace quill {

struct ThreadListConfiguration {
    // None: All Mail.
    std::optional<std::string> labelId;
    std::string title;
    // The signed-in address the list belongs to (empty when nobody is signed in).
    std::string accountEmail;
    // When set, opening a row hands the thread here instead of showing the conversation.
    std::function<void(const GmailThread&)> onOpenThread;
    // When set, replaces the list's own refresh.
    std::function<Task<void>()> onRefresh;
};

// What the application lends the list.
struct ThreadListServices {
    ThreadListEnvironment& environment;
    ThreadListEngine* engine = nullptr;  // none until the store is configured
    // The mailbox's store reads, one actor and connection for all its lists; none: the list
    // opens its own.
    std::shared_ptr<ThreadPageReader> pageReader;
    // None: nothing is rendered ahead.
    MessagePrerendering* prerendering = nullptr;
    // The code publisher the rows' copy-code buttons observe; none: the rows offer no
    // copy-code button.
    VerificationCodeAutoFill* codePublisher = nullptr;
};

// What is drawn over the list, first match wins.
struct ThreadListOverlay {
    enum class Kind { none, syncing, failed, empty };
    Kind kind = Kind::none;
    std::string errorDescription;  // for `failed`

    static ThreadListOverlay choose(bool hasRows, bool hasEngine, bool isSyncing,
                                    const std::optional<std::string>& lastError);
    friend bool operator==(const ThreadListOverlay&, const ThreadListOverlay&) = default;
};

class ThreadListModel {
public:
    static constexpr std::size_t kPrerenderCandidateCount = 5;

    // How the displayed rows changed: `structural` when threads came, went or moved; `changed`
    // the positions that show another thread, or their thread changed, since the last update.
    // `fromTop` when the rows are another page's (the pager moved): the list shows them from its top.
    struct RowsUpdate {
        bool structural = false;
        std::vector<std::size_t> changed;
        bool fromTop = false;
    };

    ThreadListModel(std::shared_ptr<ModelContainer> container, ThreadListConfiguration configuration,
                    ThreadListServices services);
    ~ThreadListModel();
    ThreadListModel(const ThreadListModel&) = delete;
    ThreadListModel& operator=(const ThreadListModel&) = delete;

    // Coming on screen: the stored first page until the list is listed, the label sync of
    // every list but the inbox, the first read, the badge.
    void appear();
    // Leaving the screen cancels the stored page and the label sync started by appear().
    void disappear();

    const ThreadListConfiguration& configuration() const { return configuration_; }
    const ThreadListServices& services() const { return services_; }
    std::string pageKey() const;

    // MARK: pages
    const std::vector<GmailThread>& displayedThreads() const { return rows_; }
    std::vector<std::string> currentPageThreadIds() const;
    std::int64_t currentPageIndex() const { return currentPageIndex_; }
    std::int64_t totalPageCount() const;
    bool hasPreviousPage() const { return currentPageIndex_ > 0; }
    bool hasNextPage() const;
    bool showPaginationControls() const;
    bool isLoadingPage() const { return isLoadingPage_; }
    bool isSyncing() const;
    ThreadListOverlay overlay() const;
    // The threads whose newest message is rendered ahead: the first rows of the page.
    std::vector<std::string> prerenderThreadIds() const;
    // A row of the first ones came on screen: its thread's newest body is rendered ahead, so
    // that opening the conversation shows it at once.
    void prerenderLatestMessage(const GmailThread& thread);
    bool isReadingAhead() const { return !prerenderReads_.empty(); }
    // What a displayed row's copy-code button is given (read with the rows).
    ThreadCodeSource codeSource(const GmailThread& thread) const { return codes_.source(thread); }
    // Completed store reads, and whether one is running (tests and benchmarks wait on these).
    std::uint64_t resolveCount() const { return resolveCount_; }
    bool isResolving() const { return resolving_; }
    std::int64_t unreadInboxMessageCount() const { return unreadInboxMessageCount_; }

    Task<void> refreshCurrentList();
    void goToPreviousPage();
    Task<void> goToNextPage();

    // MARK: rows
    Task<void> toggleStar(GmailThread thread);
    Task<void> toggleRead(GmailThread thread);
    Task<void> archiveThread(GmailThread thread);
    Task<void> trashThread(GmailThread thread);
    static ThreadUndoSnapshot threadUndoSnapshot(const GmailThread& thread);

    // MARK: selection and bulk actions
    ThreadSelection& selection() { return selection_; }
    const ThreadSelection& selection() const { return selection_; }
    void enterSelectionMode();
    void exitSelectionMode();
    void handleSelectionTap(const std::string& threadId, bool shiftDown);
    void updateSelectionDrag(const std::string& startId, double y);
    void endSelectionDrag();
    void selectAllFromKeyboard();
    void updateRowFrames(const std::map<std::string, ThreadSelection::RowFrame>& frames);

    bool isPerformingBulkAction() const { return isPerformingBulkAction_; }
    // The bar's items and the Delete key act only with something ticked and nothing running.
    bool canPerformBulkAction() const;
    Task<void> performBulkAction(BulkThreadAction action);
    bool showBulkActionAlert() const { return showBulkActionAlert_; }
    const std::optional<BulkOperationResult>& bulkActionResult() const { return bulkActionResult_; }
    // The alert's message; empty without a result.
    std::string bulkActionAlertMessage() const;
    void dismissBulkActionAlert();

    [[nodiscard]] Subscription observeChanged(std::function<void()> fn) { return changed_.connect(std::move(fn)); }
    [[nodiscard]] Subscription observeRows(std::function<void(const RowsUpdate&)> fn) {
        return rowsChanged_.connect(std::move(fn));
    }

    // Reads the page again (the store changed, the page lists changed or the page moved).
    void scheduleResolve();

private:
    std::optional<std::string> signedInEmail() const;
    void engineChanged();
    void storeChanged(const StoreChanges& changes);
    Task<void> resolveLoop();
    Task<void> updateInboxBadge();
    void applyRows(ThreadPageReader::Rows rows);
    // Shows another page: its rows are read, and come from the list's top.
    void moveToPage(std::int64_t index);
    Task<void> singleAction(GmailThread thread, bool archive);
    Task<void> prerender(GmailThread thread);
    void notify() { changed_.emit(); }

    std::shared_ptr<ModelContainer> container_;
    ThreadListConfiguration configuration_;
    ThreadListServices services_;
    std::shared_ptr<ThreadPageReader> reader_;
    Predicate threadPredicate_;
    ThreadRowCodes codes_;

    std::vector<GmailThread> rows_;
    std::int64_t currentPageIndex_ = 0;
    // The page moved since rows were last shown.
    bool pageMoved_ = false;
    std::int64_t knownPageCount_ = 0;
    bool isLoadingPage_ = false;
    bool isPerformingBulkAction_ = false;
    std::optional<BulkOperationResult> bulkActionResult_;
    bool showBulkActionAlert_ = false;
    ThreadSelection selection_;
    std::int64_t unreadInboxMessageCount_ = 0;

    bool resolving_ = false;
    bool dirty_ = false;
    std::uint64_t resolveCount_ = 0;
    bool badgeDirty_ = false;
    bool badgeMustBeWritten_ = false;
    bool badgeRunning_ = false;
    std::set<std::string> prerenderReads_;  // threads whose newest body is being read

    Signal<> changed_;
    Signal<const RowsUpdate&> rowsChanged_;
    Subscription engineSubscription_;
    Subscription storeSubscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope appearScope_;  // the stored page and label sync of appear(), cancelled by disappear()
    TaskScope scope_;        // store reads; end with the model
};

}  // namespace quill
