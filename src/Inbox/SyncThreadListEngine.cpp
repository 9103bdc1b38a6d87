/*
 * Adapts SyncEngine to the interface that thread lists work against, so a list needs no knowledge
 * of the engine itself. State queries read the engine's current maps and flags on each call and
 * keep no copy here. observe() merges four engine signals into one callback without a payload,
 * after which the caller queries again. Actions hand their arguments on and return the engine's
 * own task, except searchThreads(), which also converts the result.
 */
#include "Inbox/SyncThreadListEngine.hpp"

#include <memory>

#include "Sync/SyncEngine.hpp"

namespace quill {

SyncThreadListEngine::SyncThreadListEngine(SyncEngine& engine) : engine_(engine) {}

SyncThreadListEngine::~SyncThreadListEngine() = default;

ThreadListEngine::Pages SyncThreadListEngine::pages(const std::string& key) const {
    // Uses find() so that asking for an unknown key adds nothing to the engine's map. Such a key
    // gives empty Pages, which the caller cannot tell from a stored but empty entry.
    const auto& map = engine_.threadPages();
    auto it = map.find(key);
    return it == map.end() ? Pages{} : it->second;
}

bool SyncThreadListEngine::hasNextPageToken(const std::string& key) const {
    // The presence of the key is what counts; the token's value is not looked at.
    return engine_.nextPageTokens().count(key) > 0;
}

bool SyncThreadListEngine::isSyncing() const { return engine_.isSyncing(); }

std::optional<std::string> SyncThreadListEngine::lastErrorDescription() const {
    // The error itself is tested first, so "no error" stays distinct from an error whose
    // description happens to be empty.
    if (!engine_.lastError()) return std::nullopt;
    return engine_.lastErrorDescription();
}

Subscription SyncThreadListEngine::observe(std::function<void()> changed) {
    // One subscription that ends all four.
    auto fn = std::make_shared<std::function<void()>>(std::move(changed));
    // The closure returned below holds this vector through a shared pointer, so copying the
    // closure shares the four subscriptions instead of copying them. The callback is shared in the
    // same way: all four handlers call one function object, and any state it carries is common to
    // them. A change that touches several signals, such as new pages together with a new token,
    // calls it once per signal.
    auto subscriptions = std::make_shared<std::vector<Subscription>>();
    subscriptions->push_back(engine_.observeIsSyncing([fn](bool) { (*fn)(); }));
    subscriptions->push_back(engine_.observeLastError([fn](const std::exception_ptr&) { (*fn)(); }));
    subscriptions->push_back(engine_.observeNextPageTokens([fn](const SyncEngine::TokenMap&) { (*fn)(); }));
    subscriptions->push_back(engine_.observeThreadPages([fn](const SyncEngine::PageMap&) { (*fn)(); }));
    // Clearing the vector destroys the four subscriptions together, so the caller has a single
    // handle to keep for as long as it wants to be called.
    return Subscription([subscriptions] { subscriptions->clear(); });
}

Task<void> SyncThreadListEngine::showStoredFirstPage(std::optional<std::string> labelId, std::string accountEmail) {
    // Not a coroutine: the engine's task is returned as it is, so no extra frame sits between the
    // caller and the engine, and results and exceptions arrive unchanged.
    return engine_.showStoredFirstPage(std::move(labelId), std::move(accountEmail));
}

Task<void> SyncThreadListEngine::syncThreadsForLabel(std::optional<std::string> labelId, std::string accountEmail,
                                                     bool force) {
    return engine_.syncThreadsForLabel(std::move(labelId), std::move(accountEmail), force);
}

Task<void> SyncThreadListEngine::loadNextPage(std::optional<std::string> labelId, std::string accountEmail) {
    return engine_.loadNextPage(std::move(labelId), std::move(accountEmail));
}

Task<void> SyncThreadListEngine::performPartialSync(std::string accountEmail) {
    return engine_.performPartialSync(std::move(accountEmail));
}

Task<void> SyncThreadListEngine::performFullSync() { return engine_.performFullSync(); }

Task<ThreadSearchPage> SyncThreadListEngine::searchThreads(std::string query, bool includeSpamTrash,
                                                           std::optional<std::string> pageToken,
                                                           std::string accountEmail, SearchListed onListed) {
    // A coroutine of its own, because the engine's page type has to be rebuilt as a
    // ThreadSearchPage once the search ends. The parameters are taken by value, so they live in
    // the coroutine frame and do not depend on the caller's strings.
    auto page = co_await engine_.searchThreads(std::move(query), includeSpamTrash, std::move(pageToken),
                                               std::move(accountEmail), std::move(onListed));
    co_return ThreadSearchPage{std::move(page.threadIds), std::move(page.nextPageToken)};
}

Task<bool> SyncThreadListEngine::starThread(std::string threadId) { return engine_.starThread(std::move(threadId)); }
Task<bool> SyncThreadListEngine::unstarThread(std::string threadId) {
    return engine_.unstarThread(std::move(threadId));
}
Task<bool> SyncThreadListEngine::markThreadRead(std::string threadId) {
    return engine_.markThreadRead(std::move(threadId));
}
Task<bool> SyncThreadListEngine::markThreadUnread(std::string threadId) {
    return engine_.markThreadUnread(std::move(threadId));
}
Task<bool> SyncThreadListEngine::archiveThread(std::string threadId) {
    return engine_.archiveThread(std::move(threadId));
}
Task<bool> SyncThreadListEngine::trashThread(std::string threadId) { return engine_.trashThread(std::move(threadId)); }

Task<BulkOperationResult> SyncThreadListEngine::bulkMarkRead(std::vector<std::string> threadIds) {
    return engine_.bulkMarkRead(std::move(threadIds));
}
Task<BulkOperationResult> SyncThreadListEngine::bulkMarkUnread(std::vector<std::string> threadIds) {
    return engine_.bulkMarkUnread(std::move(threadIds));
}
Task<BulkOperationResult> SyncThreadListEngine::bulkStar(std::vector<std::string> threadIds) {
    return engine_.bulkStar(std::move(threadIds));
}
Task<BulkOperationResult> SyncThreadListEngine::bulkArchive(std::vector<std::string> threadIds) {
    return engine_.bulkArchive(std::move(threadIds));
}
Task<BulkOperationResult> SyncThreadListEngine::bulkTrash(std::vector<std::string> threadIds) {
    return engine_.bulkTrash(std::move(threadIds));
}
Task<BulkOperationResult> SyncThreadListEngine::bulkModifyLabels(std::vector<std::string> threadIds,
                                                                 std::vector<std::string> addLabelIds,
                                                                 std::vector<std::string> removeLabelIds) {
    // Both label lists have the same type, so swapping them would still compile; the order is
    // labels to add, then labels to remove.
    return engine_.bulkModifyLabels(std::move(threadIds), std::move(addLabelIds), std::move(removeLabelIds));
}

}  // namespace quill
