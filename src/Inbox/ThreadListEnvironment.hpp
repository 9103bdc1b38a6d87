#pragma once

// What the mailbox's lists (thread lists, search results, bulk label changes) need of the
// application: the signed-in address, the "Action Failed" alerts, the undo offer, the
// launcher badge and the copy of a verification code. The application adapts its state to
// this (AppThreadListEnvironment); tests give a recording one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AutoFillShared/VerificationCode.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Shared/ThreadUndoSnapshot.hpp"

namespace quill {

class ThreadListEnvironment {
public:
    virtual ~ThreadListEnvironment() = default;

    // Read each time a list needs it: none while nobody is signed in.
    virtual std::optional<std::string> currentUserEmail() const = 0;
    // The alert "Action Failed" with the sentence (and the engine's last error).
    virtual void presentSyncError(const std::string& sentence) = 0;
    // The alert "Action Failed" with the message as it stands.
    virtual void presentActionError(const std::string& message) = 0;
    virtual void registerUndo(const std::string& title, const std::string& undoFailureMessage,
                              std::vector<ThreadUndoSnapshot> snapshots) = 0;
    // The unread messages of the inbox, for the launcher.
    virtual void updateBadgeCount(std::int64_t count) = 0;
    // A row's copy-code button; reports its own failures.
    virtual Task<void> copyVerificationCode(VerificationCode code) = 0;
};

}  // namespace quill
