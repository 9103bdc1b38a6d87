#pragma once

// The one writer of fetched Gmail data into the local store: an actor with its own store
// context. Threads, messages, attachments, drafts, message labels and the history id all go
// through it.
//
// Every call that stores fetched data names the account whose rows it writes, and writes only
// while that account is stored and marked active: for an unknown or no longer active account
// a call returns normally and changes nothing (an account switch in the middle of a sync run
// thus never mixes the old run's data into the store). The account is checked again inside
// the write transaction, just before it commits. Removing an account is the one call that
// does not ask for it to be active.
//
// Every call is one transaction: any failure (a store error, a thread without an account, a
// failed commit) rolls back everything the call did and is thrown; nothing of it is left for
// a later save to commit.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "API/DraftDTO.hpp"
#include "API/EmailDocument.hpp"
#include "API/ThreadDTO.hpp"
#include "AutoFill/VerificationCodeUpdate.hpp"
#include "Data/Account.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MessageAttachment.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Sync/UnconfirmedLabelChanges.hpp"

namespace quill {

class BackgroundPersistence {
public:
    // Runs on the main actor with the codes of one persistThreads call. It cannot fail the
    // call: an error escaping it is dropped.
    using OnThreadsPersisted = std::function<Task<void>(VerificationCodeUpdate)>;
    // Makes the bodies and parts of one fetched message.
    using DocumentMaker = std::function<EmailDocument(const std::optional<MessagePayloadDTO>&)>;

    // The store context is made on the actor at its first use. `onThreadsPersisted` may be
    // empty. With `unconfirmed`, a fetched thread that has a label change on its way to the
    // server, or whose fetch began before such a change was answered, is stored showing the
    // change, and without a version, so that the next listing fetches it again.
    // `makeDocument` runs on the actor before a call's unit of work takes the store's write lock
    // (work on mail content may be slow; other writers never wait for it), as does the search of
    // unread inbox messages for codes, after the unit of work.
    BackgroundPersistence(std::shared_ptr<ModelContainer> modelContainer, OnThreadsPersisted onThreadsPersisted = {},
                          std::shared_ptr<UnconfirmedLabelChanges> unconfirmed = nullptr,
                          DocumentMaker makeDocument = EmailDocument::make);
    // Runs the calls already queued, then stops the actor.
    ~BackgroundPersistence();
    BackgroundPersistence(const BackgroundPersistence&) = delete;
    BackgroundPersistence& operator=(const BackgroundPersistence&) = delete;

    // Upserts every thread that holds messages, with its messages and attachments; deletes
    // the stored messages of those threads that the records no longer hold; re-derives each
    // thread's date, flags, labels and row summary; detects codes in unread inbox messages;
    // saves once. `snippets` (thread id → list snippet) wins over a record's own snippet; a
    // thread with neither takes its newest fetched message's, as its listing would give it
    // (none at all keeps the stored one).
    // `vanishedThreadIds` name threads the server no longer has: their stored rows are deleted
    // with their messages and attachments. When either list was not empty and the account is
    // the active one, the callback is then awaited with the codes found and the code key of
    // every message saved or deleted. `fetchedSince`: where the fetch of the records began
    // (beginFetch); none: they are as current as anything the store holds.
    Task<void> persistThreads(std::vector<ThreadDTO> threads, std::map<std::string, std::string> snippets,
                              std::string accountEmail, std::vector<std::string> vanishedThreadIds = {},
                              std::optional<UnconfirmedLabelChanges::Generation> fetchedSince = std::nullopt);

    // To be held from before a fetch's first request until what it fetched is stored, and its
    // since() handed to the call that stores it: a local change answered meanwhile is not undone
    // by the copy. Inert without `unconfirmed`.
    UnconfirmedLabelChanges::Fetch beginFetch();

    // The server answered a change of one message's labels that the store had not shown yet (a
    // code message moved to the trash). The change (each label it set; true: added) is recorded
    // as answered for that message of `threadId`, so that no copy fetched before the answer
    // brings the old labels back. Then the stored message takes the server's whole label list
    // (under the changes still on their way) with its read and starred flags, its thread's
    // labels, flags and row summary are re-derived, and the thread's version is cleared, so that
    // the next listing fetches it. A message not stored for the account is no error.
    Task<void> storeAnsweredMessageChange(std::string accountEmail, std::string threadId, std::string messageId,
                                          std::map<std::string, bool> change, std::vector<std::string> labelIds);

    // Records the history id the next incremental sync starts from, unconditionally.
    Task<void> updateHistoryId(std::string historyId, std::string accountEmail);

    // Mirrors the server's drafts: updates or creates a row per fetched draft, keeps the rows of
    // `unchangedIds` (listed drafts not fetched again) as they are, and deletes the account's
    // other synced drafts (unsynced local drafts stay). A draft sent after `fetchedSince` (see
    // beginFetch) is not stored again.
    Task<void> persistDrafts(std::vector<DraftDTO> drafts, std::string accountEmail,
                             std::vector<std::string> unchangedIds = {},
                             std::optional<UnconfirmedLabelChanges::Generation> fetchedSince = std::nullopt);

    // A sent draft leaves the store: its row goes, and in the stored copy of its conversation
    // (the row's, else `threadId`'s) "DRAFT" leaves its message, or every message when no other
    // stored draft names the conversation; the thread's labels, flags and row summary follow
    // and its version is cleared, so that the next listing fetches it. Nothing stored: no error.
    // Copies fetched before this call neither bring the draft back nor that "DRAFT" label.
    Task<void> removeSentDraft(std::string draftId, std::optional<std::string> threadId, std::string accountEmail);

    // Deletes the stored account with this address and all its mail with it (threads,
    // messages, attachments, labels, drafts), whether active or not; nothing when it is not
    // stored. A large mailbox holds the write lock for a while, on this actor, never on the
    // main thread.
    Task<void> removeAccount(std::string accountEmail);

    // MARK: Address headers

    struct ParsedAddress {
        std::optional<std::string> name;
        std::string email;
        bool operator==(const ParsedAddress&) const = default;
    };
    // The sender a From value names: its first mailbox as the address parser reads the
    // recipients' names (AddressHeader): quotes and their escapes undone, encoded words
    // decoded, a comment the name only when no phrase names the address; no name when it has
    // none. The null address keeps its name ("MAILER DAEMON <>": that name, an empty
    // address). A value in which the parser reads no mailbox keeps its text as the address (that
    // in angle brackets, else all of it, trimmed, trailing comments left out), with no name.
    static ParsedAddress parseSender(std::string_view value);
    // The stored recipients text of an address-list header: a JSON array of bare addresses,
    // "[]" when there are none.
    static std::string encodeRecipients(const std::optional<std::string>& header);
    // The display names the address-list headers give their addresses, under the address in
    // lower case; the first name given to an address counts. Each list is read by an address
    // parser (AddressHeader): quotes and their escapes undone, encoded words decoded, a group's
    // name no member's, a comment after an address no part of its name unless it is the only
    // one; an address without a name, and the null address, have no entry.
    static std::map<std::string, std::string> recipientNames(const std::vector<std::optional<std::string>>& headers);
    // The header split at commas outside quotes, comments and angle brackets; entries trimmed,
    // empty ones dropped.
    static std::vector<std::string> splitEmailHeader(std::string_view header);
    // Of two rows of one attachment id, the one with a saved copy, else the first.
    static const MessageAttachment& preferredAttachment(const MessageAttachment& first, const MessageAttachment& second);

    // The code key of a message: account address + ":" + Gmail message id.
    static std::string codeKey(std::string_view accountEmail, std::string_view messageId);

    // Milliseconds since 1970 as decimal text → a date; nothing for text that is not a finite
    // number or lies outside the dates the store can hold.
    static std::optional<Date> dateFromInternalDate(std::string_view text);

private:
    ModelContext& context();
    // The stored account with this address when it is marked active.
    std::optional<Account> activeAccount(std::string_view accountEmail);
    // Runs `write` as one unit of work and commits it only while the account is still the
    // active one; any failure rolls it all back. False when nothing was committed because the
    // account is unknown or no longer active.
    bool commitForActiveAccount(const std::string& accountEmail, const std::function<void(const Account&)>& write);

    std::optional<VerificationCodeUpdate> persistThreadsOnActor(const std::vector<ThreadDTO>& threads,
                                                                const std::map<std::string, std::string>& snippets,
                                                                const std::string& accountEmail,
                                                                const std::vector<std::string>& vanishedThreadIds,
                                                                std::optional<UnconfirmedLabelChanges::Generation> fetchedSince);
    GmailThread findOrCreateThread(const ThreadDTO& dto, const std::optional<std::string>& snippet,
                                   const Account& account);
    // `labelIds`: the labels to store, the record's own unless a change on its way says otherwise;
    // `document`: the one made of the record's payload.
    GmailMessage persistMessage(const MessageDTO& message, const GmailThread& thread,
                                const std::optional<std::vector<std::string>>& labelIds, EmailDocument document);
    // The thread's labels and read and starred flags as the union of its stored messages',
    // and its row summary, written (not saved).
    void rederiveThread(GmailThread& thread);
    void reconcileAttachments(const GmailMessage& message, const std::vector<const EmailMIMEPart*>& parts);

    std::shared_ptr<ModelContainer> modelContainer_;
    OnThreadsPersisted onThreadsPersisted_;
    std::shared_ptr<UnconfirmedLabelChanges> unconfirmed_;
    DocumentMaker makeDocument_;
    // Made and used only on actor_; destroyed after actor_ has stopped.
    std::unique_ptr<ModelContext> modelContext_;
    SerialExecutor actor_{"BackgroundPersistence"};
};

}  // namespace quill
