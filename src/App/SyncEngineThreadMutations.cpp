/*
 * Passes each thread operation straight to the sync engine. The methods are plain functions, not
 * coroutines: they return the engine's own task, so its result reaches the caller unchanged and no
 * extra coroutine stands in between. Arguments arrive by value and are moved on, which saves a
 * second copy.
 */
#include "App/SyncEngineThreadMutations.hpp"

#include "Sync/SyncEngine.hpp"

namespace quill {

Task<void> SyncEngineThreadMutations::loadThread(std::string threadId, std::string accountEmail) {
    return engine_.loadThread(std::move(threadId), std::move(accountEmail));
}
Task<bool> SyncEngineThreadMutations::archiveThread(std::string threadId) {
    return engine_.archiveThread(std::move(threadId));
}
Task<bool> SyncEngineThreadMutations::reportSpam(std::string threadId) { return engine_.reportSpam(std::move(threadId)); }
Task<bool> SyncEngineThreadMutations::trashThread(std::string threadId) {
    return engine_.trashThread(std::move(threadId));
}
Task<bool> SyncEngineThreadMutations::markThreadRead(std::string threadId) {
    return engine_.markThreadRead(std::move(threadId));
}
Task<bool> SyncEngineThreadMutations::markThreadUnread(std::string threadId) {
    return engine_.markThreadUnread(std::move(threadId));
}
Task<bool> SyncEngineThreadMutations::starThread(std::string threadId) { return engine_.starThread(std::move(threadId)); }
Task<bool> SyncEngineThreadMutations::unstarThread(std::string threadId) {
    return engine_.unstarThread(std::move(threadId));
}
// Both lists have the same type, so swapping them would still compile: labels to add come first,
// labels to remove second, here and in the engine's call.
Task<bool> SyncEngineThreadMutations::modifyThreadLabels(std::string threadId, std::vector<std::string> addLabelIds,
                                                         std::vector<std::string> removeLabelIds) {
    return engine_.modifyThreadLabels(std::move(threadId), std::move(addLabelIds), std::move(removeLabelIds));
}

}  // namespace quill
