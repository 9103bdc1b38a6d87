#pragma once

// The thread reader's thread changes carried out by the sync engine.

#include "ThreadDetail/Conversation/ThreadActions.hpp"

namespace quill {

class SyncEngine;

class SyncEngineThreadMutations final : public ThreadMutations {
public:
    // `engine` outlives every call made through this.
    explicit SyncEngineThreadMutations(SyncEngine& engine) : engine_(engine) {}

    Task<void> loadThread(std::string threadId, std::string accountEmail) override;
    Task<bool> archiveThread(std::string threadId) override;
    Task<bool> reportSpam(std::string threadId) override;
    Task<bool> trashThread(std::string threadId) override;
    Task<bool> markThreadRead(std::string threadId) override;
    Task<bool> markThreadUnread(std::string threadId) override;
    Task<bool> starThread(std::string threadId) override;
    Task<bool> unstarThread(std::string threadId) override;
    Task<bool> modifyThreadLabels(std::string threadId, std::vector<std::string> addLabelIds,
                                  std::vector<std::string> removeLabelIds) override;

private:
    SyncEngine& engine_;
};

}  // namespace quill
