#pragma once

// What the thread reader's actions need of the application, from the application state:
// the sync engine's thread changes, the signed-in address and name, the "Action Failed"
// alert and the undo offer.

#include "ThreadDetail/ThreadActions.hpp"

namespace quill {

class AppState;

class AppThreadActionEnvironment final : public ThreadActionEnvironment {
public:
    // `state` outlives this.
    explicit AppThreadActionEnvironment(AppState& state) : state_(state) {}

    std::shared_ptr<ThreadMutations> mutations() override;
    std::optional<std::string> currentUserEmail() const override;
    std::optional<std::string> currentSenderDisplayName() const override;
    void presentSyncError(const std::string& sentence) override;
    void registerUndo(const std::string& title, const std::string& undoFailureMessage,
                      std::vector<ThreadUndoSnapshot> snapshots) override;

private:
    AppState& state_;
};

}  // namespace quill
