#pragma once

// What the thread view shows of one thread of one account: the stored thread row, its
// messages, the messages it lists (newest first, trash rule), the flags its toolbar and
// "Message" menu read, and the undo snapshot of a closing action. Toolkit free; the view
// reads it again from the store on every change notice.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MessageAttachment.hpp"
#include "Shared/ThreadUndoSnapshot.hpp"

namespace quill {

class ModelContext;
struct StoreChanges;

struct ThreadConversation {
    std::optional<GmailThread> thread;
    // The messages linked to the thread row (no defined order); empty without a row.
    std::vector<GmailMessage> threadMessages;
    // The account's messages with the thread id, newest first.
    std::vector<GmailMessage> queryMessages;
    // The stored attachment rows of each message above, in stored order, by message id.
    std::map<std::string, std::vector<MessageAttachment>> attachmentsByMessage;

    // The thread row and the messages of `threadId` under `accountEmail`; rows without an
    // account never match.
    static ThreadConversation load(ModelContext& context, const std::string& threadId,
                                   const std::string& accountEmail);

    // The rows read, by table: a change notice that names none of them can only concern this
    // thread through rows added since (see `claimsAnyOf`).
    std::map<std::string, std::set<std::int64_t>, std::less<>> rowIds() const;
    // The rows of `changes` (thread, message and attachment tables) that are not among the
    // `known` rows (`rowIds()`); rows of other threads or accounts already told apart without
    // the store are left out.
    StoreChanges unknownRows(const StoreChanges& changes,
                             const std::map<std::string, std::set<std::int64_t>, std::less<>>& known) const;
    // Whether any of the `rows` that still exist belongs to `threadId` of `accountEmail`: a
    // thread row of it, a message of it (or linked to its thread row `threadRow`), or an
    // attachment of such a message.
    static bool claimsAnyOf(ModelContext& context, const std::string& threadId, const std::string& accountEmail,
                            std::optional<std::int64_t> threadRow, const StoreChanges& rows);

    // The messages to list, newest first: the thread row's messages when the row exists
    // (even when it has none), else the query's; those not in the Trash, or all of them when
    // every one is in the Trash. Equal dates keep their source order.
    std::vector<GmailMessage> visibleMessages() const;
    std::vector<std::string> visibleMessageIds() const;
    // Whether there is a message to list (the same as visibleMessages() not being empty).
    bool hasVisibleMessages() const;
    // The first of visibleMessages(), in place; none when there is none.
    const GmailMessage* newestVisibleMessage() const;
    const std::vector<MessageAttachment>& attachments(const std::string& messageId) const;

    // From the thread row, else the newest stored message, else false / true.
    bool isStarred() const;
    bool isRead() const;
    bool canReply(const std::optional<std::string>& signedInEmail) const;
    // The row's labels before a change; none without a thread row.
    std::optional<ThreadUndoSnapshot> undoSnapshot() const;

private:
    // visibleMessages() in place: messages carry their bodies, and a long conversation's are
    // megabytes.
    std::vector<const GmailMessage*> visibleOrder() const;
};

// A snapshot keeps each label once, in ascending order.
ThreadUndoSnapshot makeThreadUndoSnapshot(std::string threadId, std::vector<std::string> labelIds);

}  // namespace quill
