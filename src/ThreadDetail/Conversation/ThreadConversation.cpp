/*
 * Reads one thread from the store into plain values and answers the view's questions from them
 * without going back to it. Loading fills the thread row, two message lists and the attachments;
 * what is shown, starred, read or undoable is then worked out from those fields. A change notice
 * is handled in two steps: the rows already read are compared in memory first, and the leftovers
 * can be put to the store in a cheap count query. That second step needs a store context but no
 * loaded conversation, so it can run on another thread than the one holding the values.
 */
#include "ThreadDetail/Conversation/ThreadConversation.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Data/Account.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

ThreadConversation ThreadConversation::load(ModelContext& context, const std::string& threadId,
                                            const std::string& accountEmail) {
    ThreadConversation result;
    FetchDescriptor<GmailThread> threads;
    threads.predicate = Predicate("threadId = ?", threadId) && belongsToAccount(accountEmail);
    threads.fetchLimit = 1;
    auto rows = context.fetch(threads);
    // Messages are found by two roads: through the link to the thread row, and below by thread id
    // and account. Without a row the first list stays empty and the second stands in for it.
    if (!rows.empty()) {
        result.thread = std::move(rows.front());
        FetchDescriptor<GmailMessage> linked;
        linked.predicate = GmailMessage::inThread(result.thread->id);
        result.threadMessages = context.fetch(linked);
    }
    FetchDescriptor<GmailMessage> messages;
    messages.predicate = Predicate("threadId = ?", threadId) && belongsToAccount(accountEmail);
    // Descending order matters beyond display: isStarred() and isRead() take the front of this
    // list as the newest message.
    messages.sortBy = {SortDescriptor{"internalDate", false}};
    result.queryMessages = context.fetch(messages);
    for (const auto* list : {&result.threadMessages, &result.queryMessages}) {
        for (const auto& message : *list) {
            // A message usually stands in both lists; the first sight fetches its attachments, the
            // second is skipped. A message without attachments still gets an empty entry.
            if (result.attachmentsByMessage.contains(message.messageId)) continue;
            FetchDescriptor<MessageAttachment> attachments;
            attachments.predicate = MessageAttachment::ofMessage(message.id);
            result.attachmentsByMessage[message.messageId] = context.fetch(attachments);
        }
    }
    return result;
}

namespace {

constexpr std::string_view kConversationTables[] = {"GmailThread", "GmailMessage", "MessageAttachment"};

// Gives a JSON array for json_each, so that ids 3 and 7 become "[3,7]" in one bound parameter,
// however many ids there are.
std::string idsJSON(const std::set<std::int64_t>& ids) { return nlohmann::json(ids).dump(); }

}  // namespace

std::map<std::string, std::set<std::int64_t>, std::less<>> ThreadConversation::rowIds() const {
    std::map<std::string, std::set<std::int64_t>, std::less<>> ids;
    // The three keys are made even when no row follows, so a table without rows is known as empty.
    // References into a std::map stay valid while further keys are added.
    auto& threads = ids["GmailThread"];
    auto& messages = ids["GmailMessage"];
    auto& attachments = ids["MessageAttachment"];
    if (thread) threads.insert(thread->id.rowId);
    for (const auto* list : {&threadMessages, &queryMessages})
        for (const auto& message : *list) messages.insert(message.id.rowId);
    for (const auto& [messageId, rows] : attachmentsByMessage)
        for (const auto& attachment : rows) attachments.insert(attachment.id.rowId);
    return ids;
}

StoreChanges ThreadConversation::unknownRows(const StoreChanges& changes,
                                             const std::map<std::string, std::set<std::int64_t>, std::less<>>& known) const {
    StoreChanges unknown;
    for (std::string_view table : kConversationTables) {
        auto changed = changes.rowsByTable.find(table);
        if (changed == changes.rowsByTable.end()) continue;
        // The account holds one row per thread id: with that row read, every other thread
        // row is another thread's.
        if (table == "GmailThread" && thread) continue;
        // With rows 4 and 9 changed and row 4 known, row 9 alone is reported. Before a first read
        // nothing is known, and all changed rows of the table pass.
        auto mine = known.find(table);
        for (std::int64_t id : changed->second)
            if (mine == known.end() || !mine->second.contains(id)) unknown.rowsByTable[std::string(table)].insert(id);
    }
    return unknown;
}

bool ThreadConversation::claimsAnyOf(ModelContext& context, const std::string& threadId,
                                     const std::string& accountEmail, std::optional<std::int64_t> threadRow,
                                     const StoreChanges& rows) {
    // No predicate for a table that is absent or has no ids, which spares its query below.
    auto listed = [&](std::string_view table) -> std::optional<Predicate> {
        auto found = rows.rowsByTable.find(table);
        if (found == rows.rowsByTable.end() || found->second.empty()) return std::nullopt;
        return Predicate("\"id\" IN (SELECT value FROM json_each(?))", idsJSON(found->second));
    };
    // A row id of 0 is never given, so without a thread row the link test matches nothing.
    std::int64_t linkedTo = threadRow.value_or(0);
    if (auto threads = listed("GmailThread")) {
        if (context.fetchCount<GmailThread>(*threads && Predicate("threadId = ?", threadId) &&
                                            belongsToAccount(accountEmail)) > 0)
            return true;
    }
    if (auto messages = listed("GmailMessage")) {
        // Either road of load() counts: a message linked to the thread row belongs here even when
        // its own thread id or account does not match.
        Predicate mine = (Predicate("threadId = ?", threadId) && belongsToAccount(accountEmail)) ||
                         Predicate("\"thread\" = ?", linkedTo);
        if (context.fetchCount<GmailMessage>(*messages && mine) > 0) return true;
    }
    if (auto attachments = listed("MessageAttachment")) {
        // An attachment names just its message, so the test goes through the message table with
        // the same two roads as above. The arguments follow the order of the question marks.
        Predicate ofMine("\"message\" IN (SELECT \"id\" FROM \"GmailMessage\" WHERE (\"threadId\" = ? AND \"account\" = "
                         "(SELECT \"id\" FROM \"Account\" WHERE \"emailAddress\" = ?)) OR \"thread\" = ?)",
                         threadId, accountEmail, linkedTo);
        if (context.fetchCount<MessageAttachment>(*attachments && ofMine) > 0) return true;
    }
    return false;
}

// The pointers lead into this conversation's own lists and hold until those are changed or moved.
// With dates 30 (in the Trash), 20 and 10 the result is 20, 10; with all three in the Trash it is
// 30, 20, 10.
std::vector<const GmailMessage*> ThreadConversation::visibleOrder() const {
    const auto& source = thread ? threadMessages : queryMessages;
    std::vector<const GmailMessage*> sorted;
    sorted.reserve(source.size());
    for (const auto& message : source) sorted.push_back(&message);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const GmailMessage* a, const GmailMessage* b) { return a->internalDate > b->internalDate; });
    std::vector<const GmailMessage*> notTrashed;
    std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(notTrashed),
                 [](const GmailMessage* m) { return !m->isInTrash; });
    return notTrashed.empty() ? sorted : notTrashed;
}

std::vector<GmailMessage> ThreadConversation::visibleMessages() const {
    std::vector<GmailMessage> messages;
    auto order = visibleOrder();
    messages.reserve(order.size());
    for (const auto* message : order) messages.push_back(*message);
    return messages;
}

const GmailMessage* ThreadConversation::newestVisibleMessage() const {
    std::vector<const GmailMessage*> order = visibleOrder();
    return order.empty() ? nullptr : order.front();
}

std::vector<std::string> ThreadConversation::visibleMessageIds() const {
    std::vector<std::string> ids;
    for (const auto* message : visibleOrder()) ids.push_back(message->messageId);
    return ids;
}

// The trash rule never empties a list that has messages, so the source list answers without
// sorting.
bool ThreadConversation::hasVisibleMessages() const { return !(thread ? threadMessages : queryMessages).empty(); }

const std::vector<MessageAttachment>& ThreadConversation::attachments(const std::string& messageId) const {
    // Allocated once and never destroyed, so the returned reference stays valid even while the
    // process shuts down.
    static const auto& none = *new std::vector<MessageAttachment>;
    auto found = attachmentsByMessage.find(messageId);
    return found == attachmentsByMessage.end() ? none : found->second;
}

bool ThreadConversation::isStarred() const {
    if (thread) return thread->isStarred;
    if (!queryMessages.empty()) return queryMessages.front().isStarred;
    return false;
}

// Without a row the newest message alone decides here, while ThreadActions::appear() looks for an
// unread one among all queried messages.
bool ThreadConversation::isRead() const {
    if (thread) return thread->isRead;
    if (!queryMessages.empty()) return queryMessages.front().isRead;
    return true;
}

bool ThreadConversation::canReply(const std::optional<std::string>& signedInEmail) const {
    return signedInEmail.has_value() && hasVisibleMessages();
}

// Must be taken before the labels change, as ThreadActions::perform() does; without a snapshot it
// registers no undo.
std::optional<ThreadUndoSnapshot> ThreadConversation::undoSnapshot() const {
    if (!thread) return std::nullopt;
    return makeThreadUndoSnapshot(thread->threadId, thread->decodedLabelIds());
}

ThreadUndoSnapshot makeThreadUndoSnapshot(std::string threadId, std::vector<std::string> labelIds) {
    // std::unique drops adjacent repeats only, hence the sort first: b, a, b becomes a, b, b and
    // then a, b.
    std::sort(labelIds.begin(), labelIds.end());
    labelIds.erase(std::unique(labelIds.begin(), labelIds.end()), labelIds.end());
    return ThreadUndoSnapshot{std::move(threadId), std::move(labelIds)};
}

}  // namespace quill
