/*
 * Passes the lists' requests straight to the application state; the address is read afresh on each
 * call, and nothing is cached here.
 */
#include "App/AppThreadListEnvironment.hpp"

#include "App/AppState.hpp"

namespace quill {

std::optional<std::string> AppThreadListEnvironment::currentUserEmail() const {
    return state_.authService().currentUserEmail.get();
}

void AppThreadListEnvironment::presentSyncError(const std::string& sentence) { state_.presentSyncError(sentence); }

void AppThreadListEnvironment::presentActionError(const std::string& message) { state_.presentActionError(message); }

void AppThreadListEnvironment::registerUndo(const std::string& title, const std::string& undoFailureMessage,
                                            std::vector<ThreadUndoSnapshot> snapshots) {
    state_.registerUndo(title, undoFailureMessage, std::move(snapshots));
}

void AppThreadListEnvironment::updateBadgeCount(std::int64_t count) { state_.updateBadgeCount(count); }

Task<void> AppThreadListEnvironment::copyVerificationCode(VerificationCode code) {
    // Not a coroutine itself: it hands back the state's own task, so no second coroutine frame is
    // made and the code is moved, not copied, into the call.
    return state_.copyVerificationCode(std::move(code));
}

}  // namespace quill
