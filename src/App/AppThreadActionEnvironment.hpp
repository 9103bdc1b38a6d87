#pragma once

// What the thread reader's actions need of the application, from the application state:
// the sync engine's thread changes, the signed-in address and name, the "Action Failed"
// alert and the undo offer, and the reader of a forward's HTML parts the application gives.

#include "ThreadDetail/Conversation/ThreadActions.hpp"

namespace quill {

class AppState;

class AppThreadActionEnvironment final : public ThreadActionEnvironment {
public:
    // `state` outlives this.
    // `partReader` reads a forward's HTML parts (none sends each of several as its words).
    explicit AppThreadActionEnvironment(AppState& state, std::shared_ptr<ForwardPartReader> partReader = nullptr)
        : state_(state), forwardPartReader_(std::move(partReader)) {}

    std::shared_ptr<ThreadMutations> mutations() override;
    std::optional<std::string> currentUserEmail() const override;
    std::optional<std::string> currentSenderDisplayName() const override;
    void presentSyncError(const std::string& sentence) override;
    void registerUndo(const std::string& title, const std::string& undoFailureMessage,
                      std::vector<ThreadUndoSnapshot> snapshots) override;
    std::shared_ptr<ForwardPartReader> forwardPartReader() override { return forwardPartReader_; }

private:
    AppState& state_;
    std::shared_ptr<ForwardPartReader> forwardPartReader_;
};

}  // namespace quill
