#pragma once

// The drafts list's application, as a test sets it: the signed-in address, the client and
// whether a sync engine exists; every synchronisation recorded (and `whileSyncingDrafts` run
// inside it, as the sync storing drafts), every opened window kept.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Compose/DraftListModel.hpp"

namespace quill::test {

class RecordingDraftListEnvironment final : public DraftListEnvironment {
public:
    struct Opened {
        std::shared_ptr<ComposeState> state;
        std::optional<std::string> notice;
    };

    std::optional<std::string> signedIn;
    GmailAPIClient* client = nullptr;
    bool engine = true;
    std::vector<std::string> calls;
    std::function<void()> whileSyncingDrafts;
    std::vector<Opened> opened;

    std::optional<std::string> signedInEmail() override { return signedIn; }
    std::optional<std::string> currentSenderDisplayName() override { return "Alice"; }
    GmailAPIClient* apiClient() override { return client; }
    bool hasSyncEngine() override { return engine; }
    Task<void> syncDrafts(std::string accountEmail) override {
        calls.push_back("drafts " + accountEmail);
        if (whileSyncingDrafts) whileSyncingDrafts();
        co_return;
    }
    Task<void> syncThreadsForLabel(std::string labelId, std::string accountEmail, bool force) override {
        calls.push_back("label " + labelId + " " + accountEmail + (force ? " force" : ""));
        co_return;
    }
    void openComposeWindow(std::shared_ptr<ComposeState> state, std::optional<std::string> notice) override {
        opened.push_back({std::move(state), std::move(notice)});
    }
};

}  // namespace quill::test
