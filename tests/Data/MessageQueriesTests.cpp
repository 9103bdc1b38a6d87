/*
 * Checks two reads of stored messages: a walk over one account's unread inbox mail, and a lookup
 * of messages by id that adds each one's account address. Each test writes its messages through
 * the fixture's context, saves, and compares what the query hands over with what was written. The
 * walk's rows are copied out inside its callback, so the assertions work on owned data. The second
 * account shows that the walk keeps to one account while the lookup crosses them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Data/MessageQueries.hpp"
#include "MailStoreFixture.hpp"

namespace quill {

namespace {

// Two accounts with a thread each.
class MessageQueriesTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    // Members initialise in declaration order, and each needs the ones above it: the context opens
    // the base fixture's container, the accounts go in through the context, and each thread needs
    // its account.
    ModelContext context{*container};
    Account me = addAccount(context, "me@x.test");
    Account other = addAccount(context, "other@x.test");
    GmailThread thread = addThread(context, me, "t1");
    GmailThread theirThread = addThread(context, other, "t2");
};

// What the query handed over, copied out of the row.
struct Seen {
    std::string messageId;
    std::optional<std::string> senderName;
    std::string senderEmail;
    std::string subject;
    Date internalDate;
    std::optional<std::string> bodyPlainText;
    std::optional<std::string> bodyHTML;
};

// Null and empty text stay apart: a null column stays nullopt, while an empty view becomes an
// empty string. The copy owns its text, so it does not depend on the row once the callback has
// returned.
std::optional<std::string> copied(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// Rows are appended as the callback receives them, so the vector keeps the query's order and the
// test can check it by index.
std::vector<Seen> unreadInbox(ModelContext& context, const std::string& accountEmail) {
    std::vector<Seen> seen;
    MessageQueries::forEachUnreadInboxMessage(context, accountEmail, [&](const auto& m) {
        seen.push_back({std::string(m.messageId), copied(m.senderName), std::string(m.senderEmail),
                        std::string(m.subject), m.internalDate, copied(m.bodyPlainText), copied(m.bodyHTML)});
    });
    return seen;
}

}  // namespace

TEST_F(MessageQueriesTest, UnreadInboxMessagesAreTheAccountsUnreadOnesInTheInboxNewestFirst) {
    // Inserted first but dated day 1, so insertion order and newest-first order differ. The last
    // argument leaves the sender name null. Messages from addMessage start unread whatever their
    // labels.
    addMessage(context, me, thread, "older", {"INBOX"}, 1, std::nullopt);
    GmailMessage newer = addMessage(context, me, thread, "newer", {"INBOX"}, 3);
    // The mirror of "older", which has a plain body and no HTML: between them, each body column is
    // null once and filled once.
    newer.bodyPlainText = std::nullopt;
    newer.bodyHTML = "<p>Your code is 123456</p>";
    context.update(newer);
    GmailMessage read = addMessage(context, me, thread, "read", {"INBOX"}, 2);
    read.isRead = true;
    context.update(read);
    // Spam and trash keep their INBOX label here, so a query that looked for INBOX alone would
    // return them.
    addMessage(context, me, thread, "spam", {"INBOX", "SPAM"}, 2);
    addMessage(context, me, thread, "trash", {"INBOX", "TRASH"}, 2);
    addMessage(context, me, thread, "archived", {}, 2);
    // The newest message of all: without the account filter it would come first.
    addMessage(context, other, theirThread, "theirs", {"INBOX"}, 4);
    context.save();

    std::vector<Seen> seen = unreadInbox(context, "me@x.test");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].messageId, "newer");
    EXPECT_EQ(seen[0].senderName, "Sender");
    EXPECT_EQ(seen[0].senderEmail, "sender@example.test");
    EXPECT_EQ(seen[0].subject, "Subject newer");
    EXPECT_EQ(seen[0].internalDate, Date(std::chrono::hours(24 * 3)));
    EXPECT_EQ(seen[0].bodyPlainText, std::nullopt);
    EXPECT_EQ(seen[0].bodyHTML, "<p>Your code is 123456</p>");
    EXPECT_EQ(seen[1].messageId, "older");
    EXPECT_EQ(seen[1].senderName, std::nullopt);
    EXPECT_EQ(seen[1].bodyPlainText, "body");
    EXPECT_EQ(seen[1].bodyHTML, std::nullopt);

    // What the launcher badge counts is what is handed over.
    EXPECT_EQ(context.fetchCount<GmailMessage>(MessageQueries::unreadInboxMessages("me@x.test")), 2);

    // The address is matched whole, as stored.
    EXPECT_TRUE(unreadInbox(context, "ME@x.test").empty());
    // The whole string, quote included, is compared as an address and matches no account.
    EXPECT_TRUE(unreadInbox(context, "me@x.test' OR 1=1 --").empty());
    EXPECT_EQ(unreadInbox(context, "other@x.test").size(), 1u);
}

TEST_F(MessageQueriesTest, PlacedMessagesAreTheAskedOnesInAThreadWithTheirFlagsAndAccountAddress) {
    GmailMessage inbox = addMessage(context, me, thread, "inbox", {"INBOX"});
    inbox.isRead = true;
    context.update(inbox);
    GmailMessage trashed = addMessage(context, me, thread, "trashed", {"TRASH"});
    GmailMessage theirs = addMessage(context, other, theirThread, "theirs", {"INBOX", "SPAM"});
    GmailMessage quoted = addMessage(context, me, thread, "quo\"ted", {"INBOX"});
    GmailMessage threadless = addMessage(context, me, thread, "threadless", {"INBOX"});
    // The message stays in the store without a thread. It is asked for below and must not come
    // back.
    threadless.thread = std::nullopt;
    context.update(threadless);
    addMessage(context, me, thread, "not asked", {"INBOX"});
    context.save();

    // Six ids are asked for and four come back: "threadless" has no thread and "missing" is not
    // stored. The id with a double quote must be found like the others.
    std::vector<MessageQueries::PlacedMessage> placed = MessageQueries::placedMessages(
        context, {"inbox", "trashed", "theirs", "quo\"ted", "threadless", "missing"});
    // Sorting by id keeps the test independent of the order in which the lookup returns its rows,
    // and matches the order of the expected table.
    std::sort(placed.begin(), placed.end(),
              [](const auto& a, const auto& b) { return a.message.messageId < b.message.messageId; });
    struct Expected {
        const GmailMessage* stored;
        std::string accountEmail;
        bool isRead, isInInbox, isInSpam, isInTrash;
    } expected[] = {
        {&inbox, "me@x.test", true, true, false, false},
        {&quoted, "me@x.test", false, true, false, false},
        {&theirs, "other@x.test", false, true, true, false},
        {&trashed, "me@x.test", false, false, false, true},
    };
    // Stops the test on a size mismatch, since the loop indexes the expected table by position in
    // the result.
    ASSERT_EQ(placed.size(), std::size(expected));
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const auto& [message, accountEmail] = placed[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.stored->messageId);
        EXPECT_EQ(message.messageId, e.stored->messageId);
        EXPECT_EQ(accountEmail, e.accountEmail);
        EXPECT_EQ(message.account, e.stored->account);
        EXPECT_EQ(message.thread, e.stored->thread);
        EXPECT_EQ(message.isRead, e.isRead);
        EXPECT_EQ(message.isInInbox, e.isInInbox);
        EXPECT_EQ(message.isInSpam, e.isInSpam);
        EXPECT_EQ(message.isInTrash, e.isInTrash);
        EXPECT_FALSE(message.bodyPlainText);  // never a body
    }

    // An empty list of ids means no messages, not every message.
    EXPECT_TRUE(MessageQueries::placedMessages(context, {}).empty());
}

}  // namespace quill
