/*
 * Reads one thread of an account from the store into a plain value and answers from it what to
 * show and which actions apply. Messages are fetched twice, by their link to the thread's row and
 * by the thread id they carry, so a conversation can be shown even when the row is absent. The
 * answers prefer the row and its linked messages and fall back on the second list; none of them
 * goes back to the store.
 */
#include "ThreadDetail/ThreadConversation.hpp"

#include <algorithm>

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
    if (!rows.empty()) {
        result.thread = std::move(rows.front());
        FetchDescriptor<GmailMessage> linked;
        // This follows the stored row's own id, while the later query compares the thread id text.
        linked.predicate = GmailMessage::inThread(result.thread->id);
        result.threadMessages = context.fetch(linked);
    }
    FetchDescriptor<GmailMessage> messages;
    messages.predicate = Predicate("threadId = ?", threadId) && belongsToAccount(accountEmail);
    messages.sortBy = {SortDescriptor{"internalDate", false}};
    result.queryMessages = context.fetch(messages);
    for (const auto* list : {&result.threadMessages, &result.queryMessages}) {
        for (const auto& message : *list) {
            // A message is usually in both lists; its attachments are fetched once, under the
            // first row met.
            if (result.attachmentsByMessage.contains(message.messageId)) continue;
            FetchDescriptor<MessageAttachment> attachments;
            attachments.predicate = MessageAttachment::ofMessage(message.id);
            result.attachmentsByMessage[message.messageId] = context.fetch(attachments);
        }
    }
    return result;
}

std::vector<GmailMessage> ThreadConversation::visibleMessages() const {
    // The row decides, not the count: a thread whose linked list is empty shows nothing, even if
    // the other query found messages.
    std::vector<GmailMessage> sorted = thread ? threadMessages : queryMessages;
    // Newest first; messages with equal dates keep their fetched order, so they don't swap places
    // between reads.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const GmailMessage& a, const GmailMessage& b) { return a.internalDate > b.internalDate; });
    std::vector<GmailMessage> notTrashed;
    std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(notTrashed),
                 [](const GmailMessage& m) { return !m.isInTrash; });
    // Trashed messages are hidden only while others remain: of three with one trashed, two show;
    // with all three trashed, all three do.
    return notTrashed.empty() ? sorted : notTrashed;
}

std::vector<std::string> ThreadConversation::visibleMessageIds() const {
    std::vector<std::string> ids;
    for (const auto& message : visibleMessages()) ids.push_back(message.messageId);
    return ids;
}

const std::vector<MessageAttachment>& ThreadConversation::attachments(const std::string& messageId) const {
    // The result is a reference, so a message without an entry needs an empty list that outlives
    // the call.
    static const std::vector<MessageAttachment> none;
    auto found = attachmentsByMessage.find(messageId);
    return found == attachmentsByMessage.end() ? none : found->second;
}

bool ThreadConversation::isStarred() const {
    if (thread) return thread->isStarred;
    // Without a row the first fetched message speaks for the thread, and it may be a trashed one.
    if (!queryMessages.empty()) return queryMessages.front().isStarred;
    return false;
}

bool ThreadConversation::isRead() const {
    if (thread) return thread->isRead;
    if (!queryMessages.empty()) return queryMessages.front().isRead;
    // With nothing loaded the thread counts as read.
    return true;
}

bool ThreadConversation::canReply(const std::optional<std::string>& signedInEmail) const {
    return signedInEmail.has_value() && !visibleMessages().empty();
}

std::optional<ThreadUndoSnapshot> ThreadConversation::undoSnapshot() const {
    if (!thread) return std::nullopt;
    return makeThreadUndoSnapshot(thread->threadId, thread->decodedLabelIds());
}

ThreadUndoSnapshot makeThreadUndoSnapshot(std::string threadId, std::vector<std::string> labelIds) {
    // unique drops only neighbouring duplicates, hence the sort first: B, A, B becomes A, B.
    // Snapshots of the same labels therefore compare equal whatever their order.
    std::sort(labelIds.begin(), labelIds.end());
    labelIds.erase(std::unique(labelIds.begin(), labelIds.end()), labelIds.end());
    return ThreadUndoSnapshot{std::move(threadId), std::move(labelIds)};
}

}  // namespace quill
