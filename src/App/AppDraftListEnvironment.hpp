#pragma once

// The drafts list's view of the application: the signed-in account and sender name, the
// REST client and the sync engine of the application state (each read afresh), and the
// application's compose windows. Lives as long as the state.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/AppState.hpp"
#include "Compose/DraftListModel.hpp"

namespace quill {

class AppDraftListEnvironment final : public DraftListEnvironment {
public:
    using OpenComposeWindow = std::function<void(std::shared_ptr<ComposeState>, std::optional<std::string>)>;

    AppDraftListEnvironment(AppState& appState, OpenComposeWindow openComposeWindow);

    std::optional<std::string> signedInEmail() override;
    std::optional<std::string> currentSenderDisplayName() override;
    GmailAPIClient* apiClient() override;
    bool hasSyncEngine() override;
    Task<void> syncDrafts(std::string accountEmail) override;
    Task<void> syncThreadsForLabel(std::string labelId, std::string accountEmail, bool force) override;
    void openComposeWindow(std::shared_ptr<ComposeState> state, std::optional<std::string> notice) override;

private:
    AppState& appState_;
    OpenComposeWindow openComposeWindow_;
};

}  // namespace quill
