/*
 * Checks which messages a ThreadConversation lists, in what order, and how it answers for flags,
 * replying and undo. Most tests store rows through one ModelContext, save, and load the
 * conversation by thread id and account address. Others fill or change a conversation in memory,
 * dropping its thread row to reach the path that relies on the queried messages alone.
 */
#include <gtest/gtest.h>

#include "Data/MailStoreFixture.hpp"
#include "ThreadDetail/Conversation/ThreadConversation.hpp"

namespace quill {
namespace {

class ThreadConversationTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    // Must stay above the accounts, whose initialisers already store rows through it.
    ModelContext context{*container};
    Account me = addAccount(context, "me@example.test");
    Account other = addAccount(context, "other@example.test");

    // Keeps the order of the messages, so one comparison checks both selection and sorting.
    std::vector<std::string> ids(const std::vector<GmailMessage>& messages) {
        std::vector<std::string> result;
        for (const auto& m : messages) result.push_back(m.messageId);
        return result;
    }
};

TEST_F(ThreadConversationTest, ListsNewestFirstAndHidesTrashUnlessEverythingIsTrashed) {
    auto thread = addThread(context, me, "t1");
    addMessage(context, me, thread, "old", {"INBOX"}, 1);
    // Day 3 makes this the newest message, so only its label can keep it out of the list. Days 1,
    // 3, 2 also differ from the insertion order, which therefore cannot pass for sorting.
    addMessage(context, me, thread, "trashed", {"TRASH"}, 3);
    addMessage(context, me, thread, "new", {"INBOX"}, 2);
    context.save();
    auto conversation = ThreadConversation::load(context, "t1", "me@example.test");
    EXPECT_EQ(ids(conversation.visibleMessages()), (std::vector<std::string>{"new", "old"}));

    auto all = addThread(context, me, "t2");
    addMessage(context, me, all, "a", {"TRASH"}, 1);
    addMessage(context, me, all, "b", {"TRASH"}, 2);
    context.save();
    EXPECT_EQ(ids(ThreadConversation::load(context, "t2", "me@example.test").visibleMessages()),
              (std::vector<std::string>{"b", "a"}));
}

TEST_F(ThreadConversationTest, ZeroOneAndThreeMessagesAndTheAccountLimit) {
    addThread(context, me, "empty");
    auto one = addThread(context, me, "one");
    addMessage(context, me, one, "only");
    auto three = addThread(context, me, "three");
    for (int day : {1, 2, 3}) addMessage(context, me, three, "m" + std::to_string(day), {"INBOX"}, day);
    // The same thread id under another account stays out.
    auto foreign = addThread(context, other, "three");
    // With day 9 this message would head the list, before m3, if the load ignored the account.
    addMessage(context, other, foreign, "foreign", {"INBOX"}, 9);
    context.save();

    EXPECT_TRUE(ThreadConversation::load(context, "empty", "me@example.test").visibleMessages().empty());
    EXPECT_EQ(ThreadConversation::load(context, "one", "me@example.test").visibleMessages().size(), 1u);
    auto conversation = ThreadConversation::load(context, "three", "me@example.test");
    EXPECT_EQ(ids(conversation.visibleMessages()), (std::vector<std::string>{"m3", "m2", "m1"}));
    // The query result is already newest first, before visibleMessages() is asked.
    EXPECT_EQ(ids(conversation.queryMessages), (std::vector<std::string>{"m3", "m2", "m1"}));
    EXPECT_TRUE(ThreadConversation::load(context, "three", "nobody@example.test").visibleMessages().empty());
}

TEST_F(ThreadConversationTest, TheThreadRowWinsEvenWithoutLinkedMessages) {
    auto thread = addThread(context, me, "t1");
    // A message of the thread that is not linked to the row.
    GmailMessage loose("loose", "t1", "s", std::nullopt, "a@example.test", "[]", std::nullopt, Date{}, "b",
                       std::nullopt, false, false, "[\"INBOX\"]", std::nullopt, std::nullopt, std::nullopt);
    // The query finds the message by its thread id and this account, without a link to the row.
    loose.account = me.id;
    context.insert(loose);
    context.save();
    auto conversation = ThreadConversation::load(context, "t1", "me@example.test");
    EXPECT_TRUE(conversation.visibleMessages().empty());
    // The message was found, so the empty list above comes from the row taking precedence.
    EXPECT_EQ(conversation.queryMessages.size(), 1u);

    // Without a row the query's messages are listed.
    auto rowless = ThreadConversation::load(context, "t1", "me@example.test");
    // Only the loaded copy loses its row; the store keeps it.
    rowless.thread.reset();
    EXPECT_EQ(ids(rowless.visibleMessages()), (std::vector<std::string>{"loose"}));
}

TEST_F(ThreadConversationTest, EqualDatesKeepTheirSourceOrder) {
    ThreadConversation conversation;
    for (const char* id : {"x", "y", "z"}) {
        // Nothing but the id is set, so the dates tie and the order of insertion has to decide.
        GmailMessage m;
        m.messageId = id;
        conversation.queryMessages.push_back(m);
    }
    EXPECT_EQ(ids(conversation.visibleMessages()), (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(ThreadConversationTest, FlagsAndUndoSnapshot) {
    ThreadConversation nothing;
    EXPECT_FALSE(nothing.isStarred());
    EXPECT_TRUE(nothing.isRead());
    EXPECT_FALSE(nothing.canReply("me@example.test"));
    EXPECT_FALSE(nothing.undoSnapshot());

    // INBOX is given twice and the labels are unsorted; the snapshot below holds each once, in
    // sorted order.
    auto thread = addThread(context, me, "t1", {"STARRED", "INBOX", "Label_2", "INBOX"});
    // Both flags are the opposite of what the empty conversation answered, so defaults cannot
    // satisfy the checks.
    thread.isStarred = true;
    thread.isRead = false;
    context.update(thread);
    addMessage(context, me, thread, "m1");
    context.save();
    auto conversation = ThreadConversation::load(context, "t1", "me@example.test");
    EXPECT_TRUE(conversation.isStarred());
    EXPECT_FALSE(conversation.isRead());
    EXPECT_TRUE(conversation.canReply("me@example.test"));
    EXPECT_FALSE(conversation.canReply(std::nullopt));
    auto snapshot = conversation.undoSnapshot();
    // Stops the test here if there is no snapshot, since the next lines dereference it.
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->threadId, "t1");
    EXPECT_EQ(snapshot->labelIds, (std::vector<std::string>{"INBOX", "Label_2", "STARRED"}));

    // Without a row the newest message speaks.
    conversation.thread.reset();
    // The front of the query result is the newest message, here m1, the only one.
    conversation.queryMessages.front().isStarred = true;
    conversation.queryMessages.front().isRead = false;
    EXPECT_TRUE(conversation.isStarred());
    EXPECT_FALSE(conversation.isRead());
    // Undo depends on the row: a remaining message does not yield a snapshot.
    EXPECT_FALSE(conversation.undoSnapshot());
}

}  // namespace
}  // namespace quill
