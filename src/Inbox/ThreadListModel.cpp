#include "Inbox/ThreadListModel.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "Data/MessageQueries.hpp"
#include "Inbox/ThreadListQuery.hpp"
#include "Platform/Log/Log.hpp"

namespace quill {

namespace {

const Logger& log() {
    static const Logger logger("ThreadList");
    return logger;
}

// The fields a row draws or acts on; a change of any of them binds the row again.
bool sameRowContent(const GmailThread& a, const GmailThread& b) {
    return a.threadId == b.threadId && a.snippet == b.snippet && a.lastMessageDate == b.lastMessageDate &&
           a.isRead == b.isRead && a.isStarred == b.isStarred && a.subject == b.subject &&
           a.participantNames == b.participantNames && a.messageCount == b.messageCount &&
           a.hasAttachments == b.hasAttachments && a.labelIds == b.labelIds;
}

}  // namespace

ThreadListOverlay ThreadListOverlay::choose(bool hasRows, bool hasEngine, bool isSyncing,
                                            const std::optional<std::string>& lastError) {
    if (hasRows) return {};
    if (hasEngine && isSyncing) return {Kind::syncing, {}};
    if (hasEngine && lastError) return {Kind::failed, *lastError};
    return {Kind::empty, {}};
}

ThreadListModel::ThreadListModel(std::shared_ptr<ModelContainer> container, ThreadListConfiguration configuration,
                                 ThreadListServices services)
    : container_(std::move(container)),
      configuration_(std::move(configuration)),
      services_(std::move(services)),
      reader_(services_.pageReader ? services_.pageReader : std::make_shared<ThreadPageReader>(container_)),
      threadPredicate_(ThreadListQuery::threads(configuration_.labelId, configuration_.accountEmail)),
      codes_(services_.codePublisher, [this] { scheduleResolve(); }) {
    if (services_.engine) engineSubscription_ = services_.engine->observe([this] { engineChanged(); });
    storeSubscription_ = container_->observeChanges([this](const StoreChanges& changes) { storeChanged(changes); });
}

ThreadListModel::~ThreadListModel() {
    *alive_ = false;
    appearScope_.cancelAll();
    scope_.cancelAll();
}

std::string ThreadListModel::pageKey() const { return ThreadListQuery::pageKey(configuration_.labelId); }

std::optional<std::string> ThreadListModel::signedInEmail() const {
    return services_.environment.currentUserEmail();
}

void ThreadListModel::appear() {
    knownPageCount_ = totalPageCount();
    scheduleResolve();
    // Another account's inbox, or a list gone meanwhile, may have left its count on the badge.
    badgeMustBeWritten_ = true;
    badgeDirty_ = true;
    if (!badgeRunning_) scope_.spawn([this]() -> Task<void> { co_await updateInboxBadge(); });
    appearScope_.spawn([this]() -> Task<void> {
        // Stored mail first, until the list's first listing answers (the inbox's too).
        auto email = signedInEmail();
        if (!email || !services_.engine) co_return;
        co_await services_.engine->showStoredFirstPage(configuration_.labelId, *email);
    });
    if (configuration_.labelId == std::optional<std::string>("INBOX")) return;
    appearScope_.spawn([this]() -> Task<void> {
        auto email = signedInEmail();
        if (!email || !services_.engine) co_return;
        co_await services_.engine->syncThreadsForLabel(configuration_.labelId, *email, false);
    });
}

void ThreadListModel::disappear() { appearScope_.cancelAll(); }

// MARK: pages

std::int64_t ThreadListModel::totalPageCount() const {
    if (!services_.engine) return 0;
    return static_cast<std::int64_t>(services_.engine->pages(pageKey()).size());
}

std::vector<std::string> ThreadListModel::currentPageThreadIds() const {
    if (!services_.engine) return {};
    auto pages = services_.engine->pages(pageKey());
    if (currentPageIndex_ < 0 || currentPageIndex_ >= static_cast<std::int64_t>(pages.size())) return {};
    return pages[static_cast<std::size_t>(currentPageIndex_)];
}

bool ThreadListModel::hasNextPage() const {
    if (!services_.engine) return false;
    return currentPageIndex_ + 1 < totalPageCount() || services_.engine->hasNextPageToken(pageKey());
}

bool ThreadListModel::showPaginationControls() const {
    if (!services_.engine) return false;
    return totalPageCount() > 1 || services_.engine->hasNextPageToken(pageKey());
}

bool ThreadListModel::isSyncing() const { return services_.engine && services_.engine->isSyncing(); }

ThreadListOverlay ThreadListModel::overlay() const {
    std::optional<std::string> error;
    if (services_.engine) error = services_.engine->lastErrorDescription();
    return ThreadListOverlay::choose(!rows_.empty(), services_.engine != nullptr, isSyncing(), error);
}

std::vector<std::string> ThreadListModel::prerenderThreadIds() const {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < std::min(kPrerenderCandidateCount, rows_.size()); ++i) ids.push_back(rows_[i].threadId);
    return ids;
}

void ThreadListModel::prerenderLatestMessage(const GmailThread& thread) {
    if (!services_.prerendering || selection_.isActive()) return;
    auto candidates = prerenderThreadIds();
    if (std::find(candidates.begin(), candidates.end(), thread.threadId) == candidates.end()) return;
    if (!prerenderReads_.insert(thread.threadId).second) return;
    scope_.spawn([this, thread]() -> Task<void> { co_await prerender(thread); });
}

Task<void> ThreadListModel::prerender(GmailThread thread) {
    std::optional<LatestMessageBody> latest;
    try {
        latest = co_await reader_->latestMessageBody(thread.id);
    } catch (const std::exception&) {
        // Nothing is rendered ahead; opening the conversation loads the body itself.
    }
    prerenderReads_.erase(thread.threadId);
    if (!latest) co_return;
    if (services_.prerendering->hasPrerendered(latest->messageId)) co_return;
    services_.prerendering->prerenderMessage(latest->messageId, latest->html);
}

void ThreadListModel::engineChanged() {
    std::int64_t count = totalPageCount();
    if (count != knownPageCount_) {
        knownPageCount_ = count;
        // A page list that shrank below the shown page moves the list to its last page.
        if (currentPageIndex_ >= count) moveToPage(std::max<std::int64_t>(count - 1, 0));
    }
    scheduleResolve();
    notify();
}

void ThreadListModel::storeChanged(const StoreChanges& changes) {
    bool threads = changes.contains("GmailThread");
    bool messages = changes.contains("GmailMessage");
    if (threads || messages) scheduleResolve();
    if (messages && configuration_.labelId == std::optional<std::string>("INBOX")) {
        badgeDirty_ = true;
        if (!badgeRunning_) scope_.spawn([this]() -> Task<void> { co_await updateInboxBadge(); });
    }
}

void ThreadListModel::scheduleResolve() {
    dirty_ = true;
    if (resolving_) return;
    resolving_ = true;
    scope_.spawn([this]() -> Task<void> { co_await resolveLoop(); });
}

Task<void> ThreadListModel::resolveLoop() {
    auto alive = alive_;
    while (dirty_) {
        dirty_ = false;
        std::optional<ThreadPageReader::Rows> rows;
        try {
            rows = co_await reader_->rows(currentPageThreadIds(), threadPredicate_, codes_.messageIdsToRead());
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // The rows shown stay: a failed read is never shown as an empty list.
            log().error("Could not read the threads of %{public}s: %s", pageKey(), e.what());
        }
        if (!*alive) co_return;
        ++resolveCount_;
        if (rows && !dirty_) applyRows(std::move(*rows));
    }
    resolving_ = false;
    notify();
}

void ThreadListModel::applyRows(ThreadPageReader::Rows read) {
    std::vector<GmailThread> rows = std::move(read.threads);
    std::set<std::string> codesChanged = codes_.apply(std::move(read.codeSources));
    RowsUpdate update;
    bool sameIds = rows.size() == rows_.size() &&
                   std::equal(rows.begin(), rows.end(), rows_.begin(),
                              [](const GmailThread& a, const GmailThread& b) { return a.threadId == b.threadId; });
    update.structural = !sameIds;
    update.fromTop = std::exchange(pageMoved_, false);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (i >= rows_.size() || !sameRowContent(rows[i], rows_[i]) || codesChanged.contains(rows[i].threadId))
            update.changed.push_back(i);
    rows_ = std::move(rows);
    if (update.structural) {
        std::vector<std::string> ids;
        ids.reserve(rows_.size());
        for (const auto& t : rows_) ids.push_back(t.threadId);
        selection_.setDisplayedIds(std::move(ids));
    }
    if (update.structural || !update.changed.empty() || update.fromTop) rowsChanged_.emit(update);
}

Task<void> ThreadListModel::updateInboxBadge() {
    if (configuration_.labelId != std::optional<std::string>("INBOX")) co_return;
    auto alive = alive_;
    badgeRunning_ = true;
    while (badgeDirty_) {
        badgeDirty_ = false;
        try {
            std::int64_t count =
                co_await reader_->messageCount(MessageQueries::unreadInboxMessages(configuration_.accountEmail));
            if (!*alive) co_return;
            if (count != unreadInboxMessageCount_ || std::exchange(badgeMustBeWritten_, false)) {
                unreadInboxMessageCount_ = count;
                services_.environment.updateBadgeCount(count);
            }
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            log().error("Could not count the unread inbox messages: %s", e.what());
        }
    }
    badgeRunning_ = false;
}

Task<void> ThreadListModel::refreshCurrentList() {
    if (configuration_.onRefresh) {
        co_await configuration_.onRefresh();
        co_return;
    }
    auto email = signedInEmail();
    if (!email || !services_.engine) co_return;
    if (configuration_.labelId == std::optional<std::string>("INBOX"))
        co_await services_.engine->performPartialSync(*email);
    else
        co_await services_.engine->syncThreadsForLabel(configuration_.labelId, *email, true);
}

void ThreadListModel::moveToPage(std::int64_t index) {
    if (index == currentPageIndex_) return;
    currentPageIndex_ = index;
    pageMoved_ = true;
    scheduleResolve();
}

void ThreadListModel::goToPreviousPage() {
    if (!hasPreviousPage()) return;
    moveToPage(currentPageIndex_ - 1);
    notify();
}

Task<void> ThreadListModel::goToNextPage() {
    std::int64_t next = currentPageIndex_ + 1;
    if (next < totalPageCount()) {
        moveToPage(next);
        notify();
        co_return;
    }
    auto email = signedInEmail();
    if (!email || isLoadingPage_) co_return;
    isLoadingPage_ = true;
    notify();
    if (services_.engine) co_await services_.engine->loadNextPage(configuration_.labelId, *email);
    isLoadingPage_ = false;
    if (next < totalPageCount()) moveToPage(next);
    notify();
}

// MARK: rows

ThreadUndoSnapshot ThreadListModel::threadUndoSnapshot(const GmailThread& thread) {
    std::vector<std::string> labels = GmailThread::decodeLabelIds(thread.labelIds);
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return {thread.threadId, std::move(labels)};
}

Task<void> ThreadListModel::toggleStar(GmailThread thread) {
    // A failure is silent: the engine has put the thread back and recorded the error.
    if (services_.engine) co_await services_.engine->toggleStar(thread.threadId, thread.isStarred);
}

Task<void> ThreadListModel::toggleRead(GmailThread thread) {
    if (services_.engine) co_await services_.engine->toggleRead(thread.threadId, thread.isRead);
}

Task<void> ThreadListModel::archiveThread(GmailThread thread) { co_await singleAction(std::move(thread), true); }

Task<void> ThreadListModel::trashThread(GmailThread thread) { co_await singleAction(std::move(thread), false); }

Task<void> ThreadListModel::singleAction(GmailThread thread, bool archive) {
    ThreadUndoSnapshot snapshot = threadUndoSnapshot(thread);
    const char* failure = archive ? "Could not archive this thread." : "Could not move this thread to trash.";
    if (!services_.engine) {
        services_.environment.presentSyncError(failure);
        co_return;
    }
    auto alive = alive_;
    bool ok = archive ? co_await services_.engine->archiveThread(thread.threadId)
                      : co_await services_.engine->trashThread(thread.threadId);
    if (!*alive) co_return;
    if (ok) {
        services_.environment.registerUndo(archive ? "Archived thread" : "Moved thread to trash",
                                           archive ? "Could not undo archiving this thread."
                                                   : "Could not undo moving this thread to trash.",
                                           {std::move(snapshot)});
    } else {
        services_.environment.presentSyncError(failure);
    }
}

// MARK: selection

void ThreadListModel::enterSelectionMode() {
    selection_.enter();
    notify();
}

void ThreadListModel::exitSelectionMode() {
    selection_.exit();
    notify();
}

void ThreadListModel::handleSelectionTap(const std::string& threadId, bool shiftDown) {
    selection_.handleTap(threadId, shiftDown);
    notify();
}

void ThreadListModel::updateSelectionDrag(const std::string& startId, double y) {
    selection_.updateDrag(startId, y);
    notify();
}

void ThreadListModel::endSelectionDrag() { selection_.resetDrag(); }

void ThreadListModel::selectAllFromKeyboard() {
    selection_.selectAllFromKeyboard();
    notify();
}

void ThreadListModel::updateRowFrames(const std::map<std::string, ThreadSelection::RowFrame>& frames) {
    selection_.updateRowFrames(frames);
}

bool ThreadListModel::canPerformBulkAction() const {
    return selection_.isActive() && !selection_.selectedIds().empty() && !isPerformingBulkAction_;
}

Task<void> ThreadListModel::performBulkAction(BulkThreadAction action) {
    if (selection_.selectedIds().empty() || isPerformingBulkAction_) co_return;
    if (!services_.engine) co_return;
    // Only what is ticked on the page shown is sent, so the undo covers every thread changed.
    selection_.pruneToDisplayed();
    std::vector<std::string> ids;
    std::vector<ThreadUndoSnapshot> snapshots;
    for (const auto& thread : rows_) {
        if (!selection_.selectedIds().count(thread.threadId)) continue;
        ids.push_back(thread.threadId);
        snapshots.push_back(threadUndoSnapshot(thread));
    }
    if (ids.empty()) {
        notify();
        co_return;
    }
    isPerformingBulkAction_ = true;
    notify();
    auto alive = alive_;
    ThreadListEngine& engine = *services_.engine;
    BulkOperationResult result;
    switch (action) {
        case BulkThreadAction::markRead:
            result = co_await engine.bulkMarkRead(ids);
            break;
        case BulkThreadAction::markUnread:
            result = co_await engine.bulkMarkUnread(ids);
            break;
        case BulkThreadAction::star:
            result = co_await engine.bulkStar(ids);
            break;
        case BulkThreadAction::archive:
            result = co_await engine.bulkArchive(ids);
            break;
        case BulkThreadAction::trash:
            result = co_await engine.bulkTrash(ids);
            break;
    }
    if (!*alive) co_return;
    isPerformingBulkAction_ = false;
    if (result.isFullSuccess()) {
        auto count = static_cast<std::int64_t>(snapshots.size());
        if (action == BulkThreadAction::archive)
            services_.environment.registerUndo(BulkThreadActionText::undoTitle("Archived", count),
                                               BulkThreadActionText::kArchiveUndoFailure, std::move(snapshots));
        else if (action == BulkThreadAction::trash)
            services_.environment.registerUndo(BulkThreadActionText::trashUndoTitle(count),
                                               BulkThreadActionText::kTrashUndoFailure, std::move(snapshots));
    }
    if (result.isFullSuccess()) {
        selection_.exit();
    } else {
        selection_.pruneToDisplayed();
        bulkActionResult_ = std::move(result);
        showBulkActionAlert_ = true;
    }
    notify();
}

std::string ThreadListModel::bulkActionAlertMessage() const {
    if (!bulkActionResult_) return {};
    return BulkThreadActionText::resultMessage(*bulkActionResult_, BulkThreadActionText::kActionWord);
}

void ThreadListModel::dismissBulkActionAlert() {
    showBulkActionAlert_ = false;
    notify();
}

}  // namespace quill
