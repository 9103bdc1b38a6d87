/*
 * Forwards the drafts list's requests to the application state and keeps no client or engine of
 * its own, so one created later is picked up by the next call. Without an engine both sync calls
 * finish without doing anything or throwing; hasSyncEngine is what tells a caller that a sync
 * would be skipped.
 */
#include "App/AppDraftListEnvironment.hpp"

namespace quill {

AppDraftListEnvironment::AppDraftListEnvironment(AppState& appState, OpenComposeWindow openComposeWindow)
    : appState_(appState), openComposeWindow_(std::move(openComposeWindow)) {}

std::optional<std::string> AppDraftListEnvironment::signedInEmail() {
    return appState_.authService().currentUserEmail.get();
}

std::optional<std::string> AppDraftListEnvironment::currentSenderDisplayName() {
    return appState_.currentSenderDisplayName();
}

GmailAPIClient* AppDraftListEnvironment::apiClient() { return appState_.apiClient(); }

bool AppDraftListEnvironment::hasSyncEngine() { return appState_.syncEngine() != nullptr; }

Task<void> AppDraftListEnvironment::syncDrafts(std::string accountEmail) {
    if (SyncEngine* engine = appState_.syncEngine()) co_await engine->syncDrafts(std::move(accountEmail));
}

Task<void> AppDraftListEnvironment::syncThreadsForLabel(std::string labelId, std::string accountEmail, bool force) {
    if (SyncEngine* engine = appState_.syncEngine())
        co_await engine->syncThreadsForLabel(std::move(labelId), std::move(accountEmail), force);
}

void AppDraftListEnvironment::openComposeWindow(std::shared_ptr<ComposeState> state, std::optional<std::string> notice) {
    // The callback may be empty; the request is then dropped silently.
    if (openComposeWindow_) openComposeWindow_(std::move(state), std::move(notice));
}

}  // namespace quill
