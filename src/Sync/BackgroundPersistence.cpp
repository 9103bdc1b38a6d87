/*
 * Writes fetched threads, drafts, label changes and history ids to the local store, and removes
 * sent drafts and accounts. The tasks do their store work on one actor, which lets them share a
 * single model context. Apart from account removal, they write through commitForActiveAccount, so
 * an account that stops being active gets nothing saved. Message bodies are parsed before that
 * unit of work and verification codes are sought after it. Labels pass through the unconfirmed
 * changes before they are stored, and a thread's labels and flags are derived from those of its
 * messages.
 */
#include "Sync/BackgroundPersistence.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "AutoFill/VerificationCodeDetector.hpp"
#include "Data/Draft.hpp"
#include "Data/ThreadQueries.hpp"
#include "Platform/Time/Date.hpp"
#include "Shared/HTMLText.hpp"
#include "Sync/PersistenceError.hpp"

namespace quill {

namespace {

bool holds(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

bool holds(const std::set<std::string>& set, const std::string& id) { return set.count(id) > 0; }

}  // namespace

// The callback and the unconfirmed changes may be empty and are checked before use. The container
// and makeDocument are used without a check, so both must be set.
BackgroundPersistence::BackgroundPersistence(std::shared_ptr<ModelContainer> modelContainer,
                                             OnThreadsPersisted onThreadsPersisted,
                                             std::shared_ptr<UnconfirmedLabelChanges> unconfirmed,
                                             DocumentMaker makeDocument)
    : modelContainer_(std::move(modelContainer)),
      onThreadsPersisted_(std::move(onThreadsPersisted)),
      unconfirmed_(std::move(unconfirmed)),
      makeDocument_(std::move(makeDocument)) {}

BackgroundPersistence::~BackgroundPersistence() = default;

// Joins the two parts with a colon, so account "me" and message "m1" give "me:m1".
// persistThreadsOnActor uses this one form for stored and removed messages alike.
std::string BackgroundPersistence::codeKey(std::string_view accountEmail, std::string_view messageId) {
    std::string key;
    key.reserve(accountEmail.size() + 1 + messageId.size());
    key.append(accountEmail).append(":").append(messageId);
    return key;
}

// Created on first use, which comes from work running on the actor, and then kept, so changes left
// pending by one unit would still be there for the next.
ModelContext& BackgroundPersistence::context() {
    if (!modelContext_) modelContext_ = std::make_unique<ModelContext>(*modelContainer_);
    return *modelContext_;
}

// An unknown address and an inactive account both give an empty result, and the callers here treat
// them alike.
std::optional<Account> BackgroundPersistence::activeAccount(std::string_view accountEmail) {
    FetchDescriptor<Account> descriptor{Account::withEmailAddress(accountEmail), {}, 1};
    auto accounts = context().fetch(descriptor);
    if (accounts.empty() || !accounts.front().isActive) return std::nullopt;
    return std::move(accounts.front());
}

// Runs write and saves its changes as one unit, or returns false with nothing saved when the
// account is not active. A write that returns early still leads to the save, so true means the
// unit went through, not that a row changed. Changes belong inside write, where a rollback covers
// them.
bool BackgroundPersistence::commitForActiveAccount(const std::string& accountEmail,
                                                   const std::function<void(const Account&)>& write) {
    ModelContext& ctx = context();
    try {
        auto account = activeAccount(accountEmail);
        if (!account) return false;
        write(*account);
        // Read again inside the transaction, which holds the store's write lock: an account
        // switch cannot commit between this check and the save.
        if (ctx.hasChanges() && !activeAccount(accountEmail)) {
            ctx.rollback();
            return false;
        }
        ctx.save();
        return true;
    } catch (...) {
        // The context outlives this call, so changes left behind by a failure would otherwise be
        // saved with the next unit of work.
        ctx.rollback();
        throw;
    }
}

// MARK: Threads

UnconfirmedLabelChanges::Fetch BackgroundPersistence::beginFetch() {
    // Without unconfirmed changes to track, the caller gets a default-constructed Fetch and need
    // not tell the cases apart.
    return unconfirmed_ ? unconfirmed_->beginFetch() : UnconfirmedLabelChanges::Fetch();
}

Task<void> BackgroundPersistence::persistThreads(std::vector<ThreadDTO> threads,
                                                 std::map<std::string, std::string> snippets,
                                                 std::string accountEmail,
                                                 std::vector<std::string> vanishedThreadIds,
                                                 std::optional<UnconfirmedLabelChanges::Generation> fetchedSince) {
    auto update = co_await actor_.run([this, threads = std::move(threads), snippets = std::move(snippets),
                                       accountEmail = std::move(accountEmail),
                                       vanishedThreadIds = std::move(vanishedThreadIds), fetchedSince]() mutable {
        // The records die here on the actor, not where the caller resumes (often the main actor).
        auto records = std::move(threads);
        return persistThreadsOnActor(records, snippets, accountEmail, vanishedThreadIds, fetchedSince);
    });
    // Nothing is reported when the input was empty or the account was not active, because then
    // nothing was stored.
    if (!update || !onThreadsPersisted_) co_return;
    co_await onMain([callback = onThreadsPersisted_, update = std::move(*update)]() -> Task<void> {
        try {
            co_await callback(update);
        } catch (...) {
            // The receiver's failure is its own; the threads are saved.
        }
    });
}

// Works in three stages: parse the bodies, write the rows in one unit, then look for codes in what
// was saved. An empty result means nothing was saved. The returned keys name each message stored
// or removed, including those without a code, so an update with no codes still tells the receiver
// which messages were touched.
std::optional<VerificationCodeUpdate> BackgroundPersistence::persistThreadsOnActor(
    const std::vector<ThreadDTO>& threads, const std::map<std::string, std::string>& snippets,
    const std::string& accountEmail, const std::vector<std::string>& vanishedThreadIds,
    std::optional<UnconfirmedLabelChanges::Generation> fetchedSince) {
    if (threads.empty() && vanishedThreadIds.empty()) return std::nullopt;
    ModelContext& ctx = context();
    // Made before the unit of work below takes the write lock, as is the search for codes after
    // it: a slow message must not hold back the user's own changes to the store.
    std::unordered_map<const MessageDTO*, EmailDocument> documents;
    // Documents are keyed by the address of the record. That holds because threads is const here
    // and outlives the map, so no record moves between parsing and use.
    for (const ThreadDTO& dto : threads)
        if (dto.messages)
            for (const MessageDTO& record : *dto.messages) documents.emplace(&record, makeDocument_(record.payload));
    // Filled inside the unit of work but read only after it has committed.
    std::vector<GmailMessage> codeCandidates;
    std::set<std::string> keys;

    bool committed = commitForActiveAccount(accountEmail, [&](const Account& account) {
        // The unanswered changes are read under the lock their writer takes too: one made
        // after this read is written after this unit, over what it stores.
        if (unconfirmed_) ctx.lockForWriting();
        for (const std::string& threadId : vanishedThreadIds) {
            // Matching the account as well keeps a thread of the same id in another account from
            // being removed.
            FetchDescriptor<GmailThread> descriptor{
                Predicate("\"threadId\" = ? AND \"account\" = ?", threadId, static_cast<long long>(account.id.rowId)),
                {},
                1};
            for (const GmailThread& thread : ctx.fetch(descriptor)) {
                // The message ids are read while the rows still exist, because the keys must name
                // the removed messages too.
                ctx.query(
                    "SELECT \"messageId\" FROM \"GmailMessage\" WHERE \"thread\" = ?",
                    [&](const Statement& row) { keys.insert(codeKey(accountEmail, row.text(0))); },
                    static_cast<long long>(thread.id.rowId));
                // Its messages and their attachments go with it (cascade).
                ctx.remove(thread);
            }
        }
        for (const ThreadDTO& dto : threads) {
            // A copy without messages is skipped, not taken as an emptied thread: going on would
            // delete all the stored messages, as none would be among the fetched ids.
            if (!dto.messages || dto.messages->empty()) continue;
            // An entry in the snippets map goes before the snippet carried by the thread itself.
            std::optional<std::string> snippet;
            if (!snippets.empty()) {
                auto it = snippets.find(dto.id);
                if (it != snippets.end()) snippet = it->second;
            }
            // The row has to exist before the messages are handled, since its row id selects the
            // stored ones and persistMessage is given the thread.
            GmailThread thread = findOrCreateThread(dto, snippet, account);
            std::optional<UnconfirmedLabelChanges::Thread> unconfirmed;
            // Besides changing the labels shown below, a result here makes the thread lose its
            // history id at the end.
            if (unconfirmed_) unconfirmed = unconfirmed_->find(accountEmail, dto.id, fetchedSince);

            std::set<std::string> fetchedIds;
            for (const MessageDTO& record : *dto.messages) fetchedIds.insert(record.id);
            // The thread's stored messages, without their bodies.
            struct Stored {
                long long rowId;
                std::string messageId;
                std::optional<long long> account;
            };
            // Collected in full first, so that the loop below does not remove or update rows while
            // the query is still running over them.
            std::vector<Stored> stored;
            ctx.query(
                "SELECT \"id\", \"messageId\", \"account\" FROM \"GmailMessage\" WHERE \"thread\" = ?",
                [&](const Statement& row) {
                    stored.push_back({row.integer(0), row.text(1),
                                      row.isNull(2) ? std::nullopt : std::optional<long long>(row.integer(2))});
                },
                static_cast<long long>(thread.id.rowId));
            // Brings the stored set in line with the fetched one: with m1, m2 and m3 stored and m1
            // and m3 fetched, m2 is removed and its key recorded.
            for (const Stored& message : stored) {
                if (!holds(fetchedIds, message.messageId)) {
                    // Its attachment rows go with it (cascade).
                    keys.insert(codeKey(accountEmail, message.messageId));
                    ctx.remove(PersistentID<GmailMessage>{message.rowId});
                } else if (message.account != account.id.rowId) {
                    // A row without an account also compares unequal, so it is given this account
                    // just like a row that carries a different one.
                    ctx.execute("UPDATE \"GmailMessage\" SET \"account\" = ? WHERE \"id\" = ?",
                                static_cast<long long>(account.id.rowId), message.rowId);
                }
            }

            // Collected over the messages to derive the thread row. Messages labelled INBOX,
            // UNREAD and INBOX, STARRED give the thread INBOX, STARRED, UNREAD, so it is both
            // unread and starred. A record without label ids adds nothing.
            std::set<std::string> labels;
            Date newest = Date::min();
            bool unread = false;
            bool starred = false;
            // Of equal dates the later record: Gmail gives a thread's messages oldest first.
            const MessageDTO* newestRecord = nullptr;
            Date newestRecordDate = Date::min();
            std::vector<GmailMessage> saved;
            saved.reserve(dto.messages->size());
            for (const MessageDTO& record : *dto.messages) {
                // Missing label ids stay missing and are not turned into an empty list, which
                // would say that the message has no labels.
                std::optional<std::vector<std::string>> labelIds = record.labelIds;
                if (unconfirmed && labelIds) labelIds = unconfirmed->shownLabels(record.id, *labelIds);
                // Each record got its document above under the same condition, so the lookup finds
                // one. It can be moved out because each record is visited once.
                GmailMessage message = persistMessage(record, thread, labelIds, std::move(documents.at(&record)));
                keys.insert(codeKey(accountEmail, message.messageId));
                // Only unread inbox mail outside spam and trash is searched for codes. The copy is
                // made here because message is moved into saved at the end of the loop.
                if (message.isInInbox && !message.isRead && !message.isInSpam && !message.isInTrash)
                    codeCandidates.push_back(message);
                if (labelIds) {
                    labels.insert(labelIds->begin(), labelIds->end());
                    unread = unread || holds(*labelIds, "UNREAD");
                    starred = starred || holds(*labelIds, "STARRED");
                }
                if (message.internalDate > newest) newest = message.internalDate;
                // The null check lets the first record count even if its date equals the starting
                // minimum.
                if (!newestRecord || message.internalDate >= newestRecordDate) {
                    newestRecord = &record;
                    newestRecordDate = message.internalDate;
                }
                saved.push_back(std::move(message));
            }
            // A copy fetched on its own comes without the listing's snippet (and Gmail gives a
            // fetched thread none of its own): the row shows what the listing would, the newest
            // message's.
            if (!snippet && !dto.snippet && newestRecord && newestRecord->snippet)
                thread.snippet = decodingHTMLEntities(*newestRecord->snippet);

            // Every fetched message counts, those in the trash or spam too.
            thread.lastMessageDate = newest;
            thread.isRead = !unread;
            thread.isStarred = starred;
            thread.setLabelIds(std::vector<std::string>(labels.begin(), labels.end()));
            // The version of the thread this copy is: a listing naming the same one needs no
            // fetch. A copy showing a change it was fetched without is no version of it.
            thread.historyId = unconfirmed ? std::nullopt : dto.historyId;
            // Runs before the update, so that anything the refresh changes in the thread is
            // written along with it.
            ThreadQueries::refreshRowSummary(ctx, thread, &saved);
            ctx.update(thread);
        }
    });
    // The keys and candidates may already be filled when the unit was rolled back, so they must
    // not be reported.
    if (!committed) return std::nullopt;
    std::vector<VerificationCode> codes;
    for (const GmailMessage& message : codeCandidates) {
        // Plain text is preferred and HTML is converted only in its absence. With neither, the
        // body stays empty and the detector still gets the subject and the sender.
        std::string body;
        if (message.bodyPlainText)
            body = *message.bodyPlainText;
        else if (message.bodyHTML)
            body = VerificationCodeDetector::plainText(*message.bodyHTML);
        auto code = VerificationCodeDetector::detect(message.messageId, accountEmail, message.senderName,
                                                     message.senderEmail, message.subject, body,
                                                     secondsSinceReferenceDate(message.internalDate));
        if (code) codes.push_back(std::move(*code));
    }
    return VerificationCodeUpdate{accountEmail, std::move(codes), std::move(keys), std::chrono::system_clock::now()};
}

// Returns the stored thread or a newly inserted one. On a stored thread the snippet is changed in
// memory only, so the caller has to call ctx.update. The snippet argument goes before the one in
// dto; when both are missing, the stored text stays.
GmailThread BackgroundPersistence::findOrCreateThread(const ThreadDTO& dto, const std::optional<std::string>& snippet,
                                                      const Account& account) {
    ModelContext& ctx = context();
    // A thread row that has lost its account matches too; its messages then cannot be stored.
    FetchDescriptor<GmailThread> descriptor{
        Predicate("\"threadId\" = ? AND (\"account\" IS NULL OR \"account\" = ?)", dto.id,
                  static_cast<long long>(account.id.rowId)),
        {},
        1};
    auto found = ctx.fetch(descriptor);
    if (!found.empty()) {
        GmailThread thread = std::move(found.front());
        if (snippet)
            thread.snippet = decodingHTMLEntities(*snippet);
        else if (dto.snippet)
            thread.snippet = decodingHTMLEntities(*dto.snippet);
        return thread;
    }
    std::string text = snippet ? *snippet : dto.snippet ? *dto.snippet : std::string();
    // The date, the flags and the empty label list are provisional: persistThreadsOnActor sets
    // them from the messages in the same unit of work.
    GmailThread thread(dto.id, decodingHTMLEntities(text), std::chrono::system_clock::now(), false, false, "[]");
    thread.account = account.id;
    // Inserted at once because the caller needs the row id to query and store the thread's
    // messages.
    ctx.insert(thread);
    return thread;
}

// MARK: Labels and history id

Task<void> BackgroundPersistence::storeAnsweredMessageChange(std::string accountEmail, std::string threadId,
                                                             std::string messageId, std::map<std::string, bool> change,
                                                             std::vector<std::string> labelIds) {
    // Stores the labels from the server's reply on one message, then derives its thread again. The
    // thread cannot simply take over the message's labels: if this one loses UNREAD while another
    // message still has it, the thread stays unread.
    co_await actor_.run([this, accountEmail = std::move(accountEmail), threadId = std::move(threadId),
                         messageId = std::move(messageId), change = std::move(change),
                         labelIds = std::move(labelIds)] {
        // On this actor, before the write: a fetched copy stored from here on follows the answer.
        if (unconfirmed_) unconfirmed_->accepted(accountEmail, threadId, change, {messageId});
        ModelContext& ctx = context();
        // The result is not used: for an account that is no longer active the store is simply left
        // as it was.
        commitForActiveAccount(accountEmail, [&](const Account& account) {
            FetchDescriptor<GmailMessage> descriptor{
                Predicate("\"messageId\" = ? AND \"account\" = ?", messageId, static_cast<long long>(account.id.rowId)),
                {},
                1};
            auto found = ctx.fetch(descriptor);
            // A message that is not stored is not created from the reply, which brings only label
            // ids.
            if (found.empty()) return;
            // The reply is a copy of the message fetched now: a change still on its way shows over it.
            std::vector<std::string> shown = labelIds;
            auto unanswered = unconfirmed_ ? unconfirmed_->find(accountEmail, threadId) : std::nullopt;
            if (unanswered) shown = unanswered->shownLabels(messageId, shown);
            GmailMessage& message = found.front();
            message.setLabelIds(shown);
            // The two flags repeat what the labels say, so they are set together with them; read
            // means that UNREAD is absent.
            message.isRead = !holds(shown, "UNREAD");
            message.isStarred = holds(shown, "STARRED");
            ctx.update(message);
            // Returning here still saves the message, as commitForActiveAccount goes on to the
            // save.
            if (!message.thread) return;

            auto thread = ctx.model(*message.thread);
            if (!thread) return;
            // The copy is no version the server knows.
            thread->historyId.reset();
            // Has to come after ctx.update(message), because the labels are read back with a query
            // and not taken from the object in hand.
            rederiveThread(*thread);
        });
    });
}

// Derives labels and flags from the stored messages of the thread, then writes the row. Call it
// inside a unit of work, after the message changes have been written. Messages with INBOX and with
// INBOX, STARRED give a read, starred thread; a thread without messages ends up with no labels,
// read and unstarred. The history id is left to the caller, and a reset made beforehand is written
// by the update here.
void BackgroundPersistence::rederiveThread(GmailThread& thread) {
    ModelContext& ctx = context();
    std::set<std::string> labels;
    ctx.query(
        "SELECT \"labelIds\" FROM \"GmailMessage\" WHERE \"thread\" = ?",
        [&](const Statement& row) {
            for (auto& id : GmailMessage::decodeLabelIds(row.text(0))) labels.insert(std::move(id));
        },
        static_cast<long long>(thread.id.rowId));
    // Going through the set drops repeated labels and gives them a fixed order.
    thread.setLabelIds(std::vector<std::string>(labels.begin(), labels.end()));
    thread.isRead = !holds(labels, "UNREAD");
    thread.isStarred = holds(labels, "STARRED");
    ThreadQueries::refreshRowSummary(ctx, thread);
    ctx.update(thread);
}

Task<void> BackgroundPersistence::updateHistoryId(std::string historyId, std::string accountEmail) {
    co_await actor_.run([this, historyId = std::move(historyId), accountEmail = std::move(accountEmail)] {
        // The new id replaces the stored one without a comparison, so the last call to commit
        // wins. For an account that is no longer active, nothing is recorded.
        commitForActiveAccount(accountEmail, [&](const Account& found) {
            Account account = found;
            account.lastSyncedHistoryId = historyId;
            context().update(account);
        });
    });
}

Task<void> BackgroundPersistence::removeSentDraft(std::string draftId, std::optional<std::string> threadId,
                                                  std::string accountEmail) {
    // Deletes the draft's row, reports the draft as sent to the unconfirmed changes, and takes the
    // DRAFT label off the stored messages it concerns, so the conversation stops showing a draft
    // without waiting for a fetch.
    co_await actor_.run([this, draftId = std::move(draftId), threadId = std::move(threadId),
                         accountEmail = std::move(accountEmail)] {
        ModelContext& ctx = context();
        commitForActiveAccount(accountEmail, [&](const Account& account) {
            long long accountId = account.id.rowId;
            std::optional<std::string> conversation = threadId;
            std::optional<std::string> messageId;
            for (const Draft& draft :
                 ctx.fetch<Draft>({Predicate("\"draftId\" = ? AND \"account\" = ?", draftId, accountId)})) {
                // The thread id stored with the draft goes before the one passed in, which serves
                // when the draft has none or is not stored.
                if (draft.threadId) conversation = draft.threadId;
                messageId = draft.messageId;
                // Removed before the count below, so that the sent draft is not taken for another
                // draft of the conversation.
                ctx.remove(draft);
            }
            // Another draft of the conversation keeps its own message's label.
            bool othersStay =
                conversation &&
                ctx.fetchCount<Draft>(Predicate("\"threadId\" = ? AND \"account\" = ?", *conversation, accountId)) > 0;
            if (unconfirmed_) {
                // Follows the same choice as the loop over the messages below. With no other draft
                // the message ids stay unset. If m1 was sent and a draft with m2 remains, the set
                // is just m1; if the sent message's id is unknown, the set is empty.
                UnconfirmedLabelChanges::Overlay taken{{{"DRAFT", false}}, std::nullopt};
                if (othersStay) taken.messageIds = messageId ? std::set{*messageId} : std::set<std::string>{};
                // Reported ahead of the early returns, so this also happens for a draft whose
                // conversation is unknown or has no stored thread.
                unconfirmed_->draftSent(accountEmail, draftId, conversation, std::move(taken));
            }
            if (!conversation) return;
            auto threads = ctx.fetch<GmailThread>(
                {Predicate("\"threadId\" = ? AND \"account\" = ?", *conversation, accountId), {}, 1});
            // The removal of the draft is still saved when there is no thread to correct.
            if (threads.empty()) return;
            GmailThread& thread = threads.front();
            for (GmailMessage& message :
                 ctx.fetch<GmailMessage>({Predicate("\"thread\" = ?", static_cast<long long>(thread.id.rowId))})) {
                // With no messageId the comparison is true for each message, so while other drafts
                // remain none loses its label.
                if (othersStay && message.messageId != messageId) continue;
                std::vector<std::string> labels = GmailMessage::decodeLabelIds(message.labelIds);
                // std::erase returns how many entries it removed; at zero the message had no such
                // label and needs no write.
                if (std::erase(labels, "DRAFT") == 0) continue;
                message.setLabelIds(labels);
                ctx.update(message);
            }
            // The copy is no version the server knows.
            thread.historyId.reset();
            rederiveThread(thread);
        });
    });
}

// Saves directly and not through commitForActiveAccount, which would turn down an inactive
// account. An address that is not stored removes nothing.
Task<void> BackgroundPersistence::removeAccount(std::string accountEmail) {
    co_await actor_.run([this, accountEmail = std::move(accountEmail)] {
        ModelContext& ctx = context();
        FetchDescriptor<Account> descriptor{Account::withEmailAddress(accountEmail), {}, 1};
        // The rest of the account's rows go with it (cascade), in the same transaction.
        for (const Account& account : ctx.fetch(descriptor)) ctx.remove(account);
        ctx.save();
    });
}

// MARK: Drafts

Task<void> BackgroundPersistence::persistDrafts(std::vector<DraftDTO> drafts, std::string accountEmail,
                                                std::vector<std::string> unchangedIds,
                                                std::optional<UnconfirmedLabelChanges::Generation> fetchedSince) {
    // Makes the stored synced drafts match a listing: the given drafts are updated or inserted,
    // those in unchangedIds are left as they are, and other synced rows are removed. Together the
    // two lists must cover the whole listing, because a synced draft that is in neither is
    // deleted.
    co_await actor_.run([this, drafts = std::move(drafts), accountEmail = std::move(accountEmail),
                         unchangedIds = std::move(unchangedIds), fetchedSince] {
        ModelContext& ctx = context();
        // Made before the unit of work takes the write lock.
        std::vector<std::string> bodies;
        bodies.reserve(drafts.size());
        // One body is added per draft, even for a draft without a message, because the loop below
        // finds the body by position.
        for (const DraftDTO& dto : drafts)
            bodies.push_back(makeDocument_(dto.message ? dto.message->payload : std::nullopt).plainText.value_or(""));
        commitForActiveAccount(accountEmail, [&](const Account& account) {
            // Loading the account's drafts once serves both the lookup of each listed draft and
            // the removal of unlisted ones at the end.
            std::unordered_map<std::string, Draft> stored;
            for (Draft& draft : ctx.fetch<Draft>({Predicate("\"account\" = ?", static_cast<long long>(account.id.rowId)),
                                                  {SortDescriptor{"\"id\""}}}))
                stored[draft.draftId] = std::move(draft);

            // Starting with the unchanged ids makes those rows count as listed, so they survive
            // the removal without being rewritten.
            std::set<std::string> seen(unchangedIds.begin(), unchangedIds.end());
            for (const DraftDTO& dto : drafts) {
                // Sent since the listing began: gone, whatever the listing said.
                if (unconfirmed_ && fetchedSince && unconfirmed_->sentSince(accountEmail, dto.id, *fetchedSince))
                    continue;
                // Not reached for a draft that was sent meanwhile, so unless unchangedIds names
                // it, a synced row left over from it is removed below.
                seen.insert(dto.id);
                // Stays null when the draft has no message or the message no payload; the subject
                // is then empty and the recipients are encoded from a missing header.
                const MessagePayloadDTO* payload =
                    dto.message && dto.message->payload ? &*dto.message->payload : nullptr;
                std::string subject = payload ? payload->header("Subject").value_or("") : "";
                std::string to = encodeRecipients(payload ? payload->header("To") : std::nullopt);
                // The distance from the first element is the draft's index, so the third draft
                // takes bodies[2]. This needs dto to be a reference into drafts; a copy would have
                // an unrelated address.
                std::string body = std::move(bodies[static_cast<std::size_t>(&dto - drafts.data())]);
                std::optional<std::string> threadId = dto.message ? std::optional(dto.message->threadId) : std::nullopt;
                std::optional<std::string> messageId = dto.message ? std::optional(dto.message->id) : std::nullopt;

                auto it = stored.find(dto.id);
                if (it != stored.end()) {
                    Draft& draft = it->second;
                    draft.subject = std::move(subject);
                    draft.toRecipients = std::move(to);
                    draft.bodyPlainText = std::move(body);
                    draft.threadId = std::move(threadId);
                    draft.messageId = std::move(messageId);
                    // From here on the row follows the listing: if a later one leaves it out, it
                    // is removed.
                    draft.isSynced = true;
                    ctx.update(draft);
                } else {
                    Draft draft(dto.id, std::move(subject), std::move(to), std::move(body), std::move(threadId), true);
                    draft.messageId = std::move(messageId);
                    draft.account = account.id;
                    ctx.insert(draft);
                    // A draft listed twice updates the row made for its first appearance
                    // instead of colliding with it on the unique key.
                    stored.emplace(dto.id, std::move(draft));
                }
            }
            // With A and B synced, C not synced, and only A listed, B is removed and C stays. Rows
            // inserted above are in the map too, but their ids are in seen.
            for (const auto& [id, draft] : stored)
                if (!holds(seen, id) && draft.isSynced) ctx.remove(draft);
        });
    });
}

}  // namespace quill
