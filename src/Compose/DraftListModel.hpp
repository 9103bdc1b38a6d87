#pragma once

// The Drafts destination without the toolkit: the mailbox's thread list for the label
// "DRAFT" titled "Drafts", where a row opens the thread's stored draft in a new compose
// window instead of the reader. A draft is opened whole: its message is loaded from the
// server so Cc, Bcc, attachments, the HTML body and the reply headers come back before it
// can be saved or sent; when that fails the window opens with what the store holds and
// says what it could not restore. A draft not stored yet is synchronised first. Main actor.

#include <memory>
#include <optional>
#include <string>

#include "Compose/ComposeState.hpp"
#include "Data/Draft.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill {

class GmailAPIClient;
class ModelContext;

// What the drafts list needs of the application. Each is read afresh when used.
class DraftListEnvironment {
public:
    virtual ~DraftListEnvironment() = default;
    virtual std::optional<std::string> signedInEmail() = 0;
    virtual std::optional<std::string> currentSenderDisplayName() = 0;
    // Null while the application has no client.
    virtual GmailAPIClient* apiClient() = 0;
    // False while there is no sync engine (the store is not open).
    virtual bool hasSyncEngine() = 0;
    // The sync engine's operations; they never fail.
    virtual Task<void> syncDrafts(std::string accountEmail) = 0;
    virtual Task<void> syncThreadsForLabel(std::string labelId, std::string accountEmail, bool force) = 0;
    // A new compose window for the state; `notice` says what could not be restored.
    virtual void openComposeWindow(std::shared_ptr<ComposeState> state, std::optional<std::string> notice) = 0;
};

class DraftListModel {
public:
    static constexpr const char* kLabelID = "DRAFT";
    static constexpr const char* kTitle = "Drafts";

    // Without an address the list shows nothing, while its actions work for the signed-in
    // account. The context and the environment outlive every operation started here.
    DraftListModel(std::optional<std::string> accountEmail, ModelContext& context, DraftListEnvironment& environment);

    const std::string& accountEmail() const { return accountEmail_; }
    // The address actions work for: the list's, else the signed-in one.
    std::optional<std::string> activeAccountEmail() const;

    // Each time the list comes on screen: the account's drafts are synchronised.
    Task<void> appeared();
    // The list's refresh: the label listed again even when listed before, then the drafts
    // synchronised even when that failed.
    Task<void> refresh();
    // A click on a thread's row: answers whether a window opened. It runs to its end also
    // when the list goes meanwhile.
    Task<bool> openDraftThread(std::string threadId);

    // The account's stored draft of a thread: the first by subject (the locale's order);
    // a failing read finds nothing.
    static std::optional<Draft> storedDraft(ModelContext& context, const std::string& threadId,
                                            const std::string& accountEmail);
    // Opens one stored draft, loaded whole when the server answers.
    static Task<void> openDraft(DraftListEnvironment& environment, Draft draft, std::string fromEmail);

    // What a window opened from the store alone says.
    static std::string partialDraftNotice(const std::string& reason);

private:
    std::string accountEmail_;
    ModelContext& context_;
    DraftListEnvironment& environment_;
};

}  // namespace quill
