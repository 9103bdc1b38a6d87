#pragma once

// What the application lends a list, as logs of calls over an address the test sets. A
// test that needs more of a call (an undo center, a copy held open) overrides it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Inbox/ThreadListEnvironment.hpp"

namespace quill::test {

class RecordingThreadListEnvironment : public ThreadListEnvironment {
public:
    struct Undo {
        std::string title;
        std::string failure;
        std::vector<ThreadUndoSnapshot> snapshots;
    };

    std::optional<std::string> user = "me@x.test";
    std::vector<std::string> syncErrors;
    std::vector<std::string> actionErrors;
    std::vector<Undo> undos;
    std::vector<std::int64_t> badges;
    std::vector<std::string> copiedCodes;

    std::optional<std::string> currentUserEmail() const override { return user; }
    void presentSyncError(const std::string& sentence) override { syncErrors.push_back(sentence); }
    void presentActionError(const std::string& message) override { actionErrors.push_back(message); }
    void registerUndo(const std::string& title, const std::string& failure,
                      std::vector<ThreadUndoSnapshot> snapshots) override {
        undos.push_back({title, failure, std::move(snapshots)});
    }
    void updateBadgeCount(std::int64_t count) override { badges.push_back(count); }
    Task<void> copyVerificationCode(VerificationCode code) override {
        copiedCodes.push_back(code.code());
        co_return;
    }
};

}  // namespace quill::test
