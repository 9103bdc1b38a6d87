/*
 * Forwards each call to the application state and keeps no copy of what it reads there, so the
 * address, name and sync engine are those of the moment of the call.
 */
#include "App/AppThreadActionEnvironment.hpp"

#include "App/AppState.hpp"
#include "App/SyncEngineThreadMutations.hpp"

namespace quill {

std::shared_ptr<ThreadMutations> AppThreadActionEnvironment::mutations() {
    // None while the store is not open.
    SyncEngine* engine = state_.syncEngine();
    if (!engine) return nullptr;
    // A new wrapper for each call, bound to the engine by reference; the state owns the engine, so
    // a wrapper must not be used after the state is gone.
    return std::make_shared<SyncEngineThreadMutations>(*engine);
}

std::optional<std::string> AppThreadActionEnvironment::currentUserEmail() const {
    return state_.authService().currentUserEmail.get();
}

std::optional<std::string> AppThreadActionEnvironment::currentSenderDisplayName() const {
    return state_.currentSenderDisplayName();
}

void AppThreadActionEnvironment::presentSyncError(const std::string& sentence) { state_.presentSyncError(sentence); }

void AppThreadActionEnvironment::registerUndo(const std::string& title, const std::string& undoFailureMessage,
                                              std::vector<ThreadUndoSnapshot> snapshots) {
    state_.registerUndo(title, undoFailureMessage, std::move(snapshots));
}

}  // namespace quill
