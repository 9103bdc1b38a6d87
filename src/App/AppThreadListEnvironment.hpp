#pragma once

// What the mailbox's lists need of the application, from the application state: the
// signed-in address, the "Action Failed" alerts, the undo offer, the launcher badge and the
// copy of a verification code.

#include "Inbox/ThreadListEnvironment.hpp"

namespace quill {

class AppState;

class AppThreadListEnvironment final : public ThreadListEnvironment {
public:
    // `state` outlives this.
    explicit AppThreadListEnvironment(AppState& state) : state_(state) {}

    std::optional<std::string> currentUserEmail() const override;
    void presentSyncError(const std::string& sentence) override;
    void presentActionError(const std::string& message) override;
    void registerUndo(const std::string& title, const std::string& undoFailureMessage,
                      std::vector<ThreadUndoSnapshot> snapshots) override;
    void updateBadgeCount(std::int64_t count) override;
    Task<void> copyVerificationCode(VerificationCode code) override;

private:
    AppState& state_;
};

}  // namespace quill
