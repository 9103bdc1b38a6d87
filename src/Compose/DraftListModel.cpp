/*
 * Finds an account's stored draft for a thread and opens it in a compose window, synchronising
 * first when the store has none. Operations settle the account at the start and do nothing without
 * one. openDraftThread() looks the draft up with storedDraft() and hands it to openDraft(), which
 * prefers the server's full message and falls back to the stored fields. These two helpers are
 * static and work on what they are passed, so an opening can outlive the model.
 */
#include "Compose/DraftListModel.hpp"

#include <glib.h>

#include <algorithm>

#include "API/GmailAPIClient.hpp"
#include "Compose/LoadedDraft.hpp"
#include "Data/Account.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Platform/Text/ErrorDescription.hpp"

namespace quill {

// A missing address is kept as an empty string, which activeAccountEmail() reads as "use the
// signed-in account".
DraftListModel::DraftListModel(std::optional<std::string> accountEmail, ModelContext& context,
                               DraftListEnvironment& environment)
    : accountEmail_(accountEmail.value_or("")), context_(context), environment_(environment) {}

std::optional<std::string> DraftListModel::activeAccountEmail() const {
    if (!accountEmail_.empty()) return accountEmail_;
    return environment_.signedInEmail();
}

Task<void> DraftListModel::appeared() {
    std::optional<std::string> account = activeAccountEmail();
    if (!account || !environment_.hasSyncEngine()) co_return;
    co_await environment_.syncDrafts(*account);
}

Task<void> DraftListModel::refresh() {
    std::optional<std::string> account = activeAccountEmail();
    if (!account) co_return;
    DraftListEnvironment& environment = environment_;  // the list may go while this waits
    if (environment.hasSyncEngine()) co_await environment.syncThreadsForLabel(kLabelID, *account, true);
    // Asked again because the engine may have gone during the wait above.
    if (environment.hasSyncEngine()) co_await environment.syncDrafts(*account);
}

std::optional<Draft> DraftListModel::storedDraft(ModelContext& context, const std::string& threadId,
                                                 const std::string& accountEmail) {
    std::vector<Draft> drafts;
    try {
        drafts = context.fetch(FetchDescriptor<Draft>{Predicate("\"threadId\" = ?", threadId) && belongsToAccount(accountEmail), {}});
    } catch (...) {
        return std::nullopt;
    }
    if (drafts.empty()) return std::nullopt;
    // The fetch has no sort order, so the choice is made here: of "Budget" and "Agenda", the
    // second is taken. Equal subjects keep the first one fetched.
    auto first = std::min_element(drafts.begin(), drafts.end(), [](const Draft& a, const Draft& b) {
        return g_utf8_collate(a.subject.c_str(), b.subject.c_str()) < 0;
    });
    return *first;
}

// The thread id is taken by value so that the coroutine owns it across its waits. True also covers
// a window opened with only the stored fields.
Task<bool> DraftListModel::openDraftThread(std::string threadId) {
    // Nothing of the list is used after the first wait.
    std::optional<std::string> account = activeAccountEmail();
    ModelContext& context = context_;
    DraftListEnvironment& environment = environment_;
    if (!account) co_return false;
    if (std::optional<Draft> draft = storedDraft(context, threadId, *account)) {
        co_await openDraft(environment, std::move(*draft), *account);
        co_return true;
    }
    // Not stored yet: the drafts are synchronised, then looked up once more.
    if (environment.hasSyncEngine()) co_await environment.syncDrafts(*account);
    std::optional<Draft> draft = storedDraft(context, threadId, *account);
    if (!draft) co_return false;
    co_await openDraft(environment, std::move(*draft), *account);
    co_return true;
}

std::string DraftListModel::partialDraftNotice(const std::string& reason) {
    return "The whole draft could not be loaded (" + reason +
           "). Only its To, subject and text are shown: Cc, Bcc, attachments and formatting are missing, and saving or "
           "sending it now leaves them out.";
}

Task<void> DraftListModel::openDraft(DraftListEnvironment& environment, Draft draft, std::string fromEmail) {
    std::optional<std::string> name = environment.currentSenderDisplayName();
    // Stands as the reason when there is no client; a failed load replaces it below.
    std::string reason = "no connection to the server";
    if (GmailAPIClient* client = environment.apiClient()) {
        std::exception_ptr failure;
        try {
            LoadedDraft loaded = co_await LoadedDraft::load(*client, draft.draftId, fromEmail);
            // Inside the try as well, so a failure while building the state or opening the window
            // also leads to the fallback. Nothing is missing here, hence no notice.
            environment.openComposeWindow(ComposeState::fromDraft(loaded, fromEmail, name), std::nullopt);
            co_return;
        } catch (...) {
            // Kept so the handler can end first; the description and the fallback window follow
            // outside it.
            failure = std::current_exception();
        }
        reason = errorDescriptionOrUnknown(failure);
    }
    environment.openComposeWindow(ComposeState::fromDraft(draft, fromEmail, name), partialDraftNotice(reason));
}

}  // namespace quill
