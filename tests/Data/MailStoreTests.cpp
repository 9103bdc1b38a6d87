/*
 * Runs the mail store schema on a real SQLite file and checks the rules it keeps: which tables and
 * indexes exist, what a delete takes with it, which ids are unique within an account and what the
 * account and label predicates match. Rows come from the fixture's builders and are read back by
 * fetch, count or id. Two tests close the container, alter the file with raw SQL and open it again
 * to see its indexes brought in line with the schema. Row summaries are also computed here from
 * stored messages and attachments.
 */
#include <gtest/gtest.h>

#include "Platform/Store/StoreError.hpp"
#include "MailStoreFixture.hpp"

namespace quill {

class MailStoreTest : public ::testing::Test, public test::MailStoreFixture {};

TEST_F(MailStoreTest, TheSchemaHasItsVersionTablesAndIndexes) {
    EXPECT_EQ(mailStoreSchema().versionString(), "1.0.0");
    std::vector<std::string> order;
    // The order counts: each table stands after the ones it refers to, for example GmailMessage
    // after Account and GmailThread, and MessageAttachment after GmailMessage.
    for (const auto& entity : mailStoreSchema().entities) order.push_back(entity.name);
    EXPECT_EQ(order, (std::vector<std::string>{"Account", "GmailThread", "GmailMessage", "GmailLabel",
                                               "MessageAttachment", "Draft"}));

    ModelContext context(*container);
    std::set<std::string> indexes;
    // Names starting with sqlite_autoindex belong to indexes SQLite makes itself for UNIQUE
    // constraints. They are left out, so the set holds just the declared ones.
    context.query("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'",
                  [&](const Statement& row) { indexes.insert(row.text(0)); });
    for (const char* expected :
         {"Account_emailAddress", "GmailThread_lastMessageDate", "GmailThread_isInInbox", "GmailThread_isInTrash",
          "GmailThread_isInSpam", "GmailThread_isRead", "GmailThread_isStarred", "GmailThread_account",
          "GmailThread_account_lastMessageDate_threadId",
          "GmailMessage_internalDate", "GmailMessage_isInInbox", "GmailMessage_isInTrash", "GmailMessage_isInSpam",
          "GmailMessage_isRead", "GmailMessage_isStarred", "GmailMessage_account", "GmailMessage_thread",
          "GmailLabel_account", "MessageAttachment_message", "Draft_account"})
        EXPECT_TRUE(indexes.count(expected)) << expected;
    // The loop shows that the listed names exist; this count, the length of that list, shows that
    // there are no others. A new index in the schema needs a new name above and a higher number
    // here.
    EXPECT_EQ(indexes.size(), 20u);
}

// A store written before an index existed gains it when it is opened.
TEST_F(MailStoreTest, AStoreWithoutAnIndexGainsItWhenOpened) {
    // The container is let go before the file is changed from outside, so that the open below
    // starts from the altered file.
    container.reset();
    rawExec("DROP INDEX \"GmailThread_account_lastMessageDate_threadId\"");
    container = ModelContainer::open(path(), mailStoreSchema());
    ModelContext context(*container);
    std::int64_t found = 0;
    context.query("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?",
                  [&](const Statement& row) { found = row.integer(0); }, "GmailThread_account_lastMessageDate_threadId");
    EXPECT_EQ(found, 1);
}

// A store written by an older build keeps no index the schema stopped declaring: the thread
// list's old (account, lastMessageDate) index, which nothing reads and every thread write kept
// up, is gone once the store is opened. SQLite's own indexes and the declared ones stay.
TEST_F(MailStoreTest, AnUpgradedStoreLosesTheIndexesTheSchemaNoLongerDeclares) {
    // Each call makes a new context on whatever container is open at that moment, so the same
    // lambda serves before and after the store is reopened. SQLite's own indexes are included
    // here.
    auto indexes = [&] {
        std::set<std::string> names;
        ModelContext context(*container);
        context.query("SELECT name FROM sqlite_master WHERE type = 'index'",
                      [&](const Statement& row) { names.insert(row.text(0)); });
        return names;
    };
    std::set<std::string> current = indexes();
    container.reset();
    // This name is the beginning of a declared one, GmailThread_account_lastMessageDate_threadId,
    // so the clean-up has to compare whole names. The second index covers a column for which the
    // schema declares none.
    rawExec("CREATE INDEX \"GmailThread_account_lastMessageDate\" ON \"GmailThread\" (\"account\", \"lastMessageDate\")");
    rawExec("CREATE INDEX \"GmailMessage_subject\" ON \"GmailMessage\" (\"subject\")");
    container = ModelContainer::open(path(), mailStoreSchema());
    // Comparing the full sets checks both directions: the two extra indexes are gone, and none of
    // the declared or automatic ones went with them.
    EXPECT_EQ(indexes(), current);
    EXPECT_FALSE(current.contains("GmailThread_account_lastMessageDate"));
    EXPECT_TRUE(current.contains("GmailThread_account_lastMessageDate_threadId"));
    // The automatic indexes enforce the UNIQUE constraints, and SQLite refuses to drop them.
    // Removing undeclared indexes therefore has to pass over these names.
    EXPECT_TRUE(std::any_of(current.begin(), current.end(),
                            [](const std::string& name) { return name.starts_with("sqlite_autoindex_GmailThread"); }));
}

TEST_F(MailStoreTest, DeletingAnAccountRemovesAllItsRowsAndNothingElse) {
    ModelContext context(*container);
    std::map<std::string, std::int64_t> counts;
    // Both accounts get rows with the same Gmail ids, so a delete that went by those ids instead
    // of the row links would also hit the second account.
    for (const char* email : {"one@x.test", "two@x.test"}) {
        Account account = addAccount(context, email);
        GmailThread thread = addThread(context, account, "t1");
        GmailMessage inThread = addMessage(context, account, thread, "m1");
        addAttachment(context, inThread, "a1");
        // A message linked to the account only: it goes through the account's own cascade.
        GmailMessage loose("m2", "t9", "s", std::nullopt, "f@x", "[]", std::nullopt, Date{}, std::nullopt,
                           std::nullopt, false, false, "[]", std::nullopt, std::nullopt, std::nullopt);
        // No thread row is linked, and "t9" names none. The account link is the single path by
        // which the delete can reach this message and, through it, attachment a2.
        loose.account = account.id;
        context.insert(loose);
        addAttachment(context, loose, "a2");
        addLabel(context, account, "Label_1");
        addDraft(context, account, "d1");
    }
    context.save();

    auto first = context.fetch<Account>({.predicate = Account::withEmailAddress("one@x.test"), .fetchLimit = 1});
    ASSERT_EQ(first.size(), 1u);
    context.remove(first[0]);
    context.save();

    EXPECT_EQ(context.fetchCount<Account>(), 1);
    EXPECT_EQ(context.fetchCount<GmailThread>(), 1);
    EXPECT_EQ(context.fetchCount<GmailMessage>(), 2);
    EXPECT_EQ(context.fetchCount<MessageAttachment>(), 2);
    EXPECT_EQ(context.fetchCount<GmailLabel>(), 1);
    EXPECT_EQ(context.fetchCount<Draft>(), 1);
    EXPECT_EQ(context.fetchCount<GmailThread>(belongsToAccount("two@x.test")), 1);
    EXPECT_EQ(context.fetchCount<GmailMessage>(belongsToAccount("two@x.test")), 2);
    EXPECT_EQ(context.fetchCount<GmailLabel>(belongsToAccount("two@x.test")), 1);
    EXPECT_EQ(context.fetchCount<Draft>(belongsToAccount("two@x.test")), 1);
}

TEST_F(MailStoreTest, DeletingAThreadRemovesItsMessagesAndTheirAttachmentsAndAnAttachmentLeavesItsMessage) {
    ModelContext context(*container);
    Account account = addAccount(context, "me@x.test");
    GmailThread doomed = addThread(context, account, "t1");
    GmailThread kept = addThread(context, account, "t2");
    GmailMessage gone = addMessage(context, account, doomed, "m1");
    addAttachment(context, gone, "a1");
    GmailMessage stays = addMessage(context, account, kept, "m2");
    MessageAttachment attachment = addAttachment(context, stays, "a2");
    addAttachment(context, stays, "a3");
    context.save();

    context.remove(doomed);
    context.remove(attachment);
    context.save();
    // Looking up the id of a deleted row gives an empty result. The message was not removed
    // directly; it went with its thread.
    EXPECT_FALSE(context.model(gone.id));
    ASSERT_TRUE(context.model(stays.id));
    // Of the three attachments, a1 went with its message and a2 was removed by itself, which
    // leaves a3. Removing a2 did not touch its message m2.
    EXPECT_EQ(context.fetchCount<MessageAttachment>(), 1);
    EXPECT_EQ(context.fetch<MessageAttachment>({.predicate = MessageAttachment::ofMessage(stays.id)})[0].attachmentId,
              "a3");
}

TEST_F(MailStoreTest, GmailIdsAreUniquePerAccountAndAddressesAreCaseSensitive) {
    ModelContext context(*container);
    // The two addresses differ in case alone and still make two accounts, so email addresses are
    // compared exactly.
    Account lower = addAccount(context, "me@x.test");
    Account upper = addAccount(context, "Me@X.test");
    EXPECT_NE(lower.id, upper.id);
    addThread(context, lower, "t1");
    addThread(context, upper, "t1");
    GmailMessage m = addMessage(context, lower, addThread(context, lower, "t2"), "m1");
    addLabel(context, upper, "Label_1");
    addDraft(context, upper, "d1");
    context.save();

    // True only for a unique violation, whether the insert or the save raises it. A StoreError of
    // another kind gives false, so a refusal for the wrong reason fails the test. The same context
    // is used again after each refusal and must still be able to save.
    auto refused = [&](auto insert) {
        try {
            insert();
            context.save();
            return false;
        } catch (const StoreError& error) {
            return error.isUniqueViolation();
        }
    };
    EXPECT_TRUE(refused([&] { addAccount(context, "me@x.test"); }));
    EXPECT_TRUE(refused([&] { addThread(context, lower, "t1"); }));
    EXPECT_TRUE(refused([&] {
        // The row is copied out of the fetched list within this statement, as the list itself is
        // gone at its end. Only one thread has the id t2, so no account condition is needed.
        GmailThread t2 = *context.fetch<GmailThread>({.predicate = Predicate("\"threadId\" = 't2'")}).begin();
        addMessage(context, lower, t2, "m1");
    }));
    EXPECT_TRUE(refused([&] { addLabel(context, upper, "Label_1"); }));
    EXPECT_TRUE(refused([&] { addDraft(context, upper, "d1"); }));
    // The same message, label and draft ids under the other account are fine.
    GmailThread upperT1 = *context.fetch<GmailThread>({.predicate = belongsToAccount("Me@X.test")}).begin();
    // The message id m1 already exists under the other account. Uniqueness covers the id together
    // with the account, so this insert passes and gets a row id of its own.
    GmailMessage twin = addMessage(context, upper, upperT1, "m1");
    addLabel(context, lower, "Label_1");
    addDraft(context, lower, "d1");
    context.save();
    EXPECT_NE(twin.id, m.id);
    EXPECT_EQ(context.fetchCount<GmailMessage>(Predicate("\"messageId\" = 'm1'")), 2);
    // The refused inserts left the stored rows alone (no replace, no cascade).
    EXPECT_EQ(context.fetchCount<GmailThread>(), 3);
    EXPECT_TRUE(context.model(m.id));
    EXPECT_EQ(context.fetchCount<Account>(), 2);
}

TEST_F(MailStoreTest, ARowWithoutAccountMatchesNoPerAccountQuery) {
    ModelContext context(*container);
    Account account = addAccount(context, "me@x.test");
    addThread(context, account, "mine");
    // The account link is never set, although the thread has a label and is otherwise complete.
    GmailThread orphan("orphan", "", Date{}, false, false, R"(["INBOX"])");
    context.insert(orphan);
    context.save();
    auto mine = context.fetch<GmailThread>({.predicate = belongsToAccount("me@x.test")});
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].threadId, "mine");
    // A missing account is not the same as an empty address: asking for "" must not pick up the
    // orphan.
    EXPECT_EQ(context.fetchCount<GmailThread>(belongsToAccount("")), 0);
}

TEST_F(MailStoreTest, TheLabelQueryMatchesTheWholeIdOnly) {
    ModelContext context(*container);
    Account account = addAccount(context, "me@x.test");
    Account other = addAccount(context, "other@x.test");
    // Each thread below differs from the first in one way. "Label_12" runs on past the id,
    // "LabelX1" would match if the underscore were a LIKE wildcard, "label_1" would match if case
    // were ignored, and "Work/Label_1" merely ends in the id. The last one has the right label but
    // belongs to the other account.
    addThread(context, account, "exact", {"Label_1", "INBOX"});
    addThread(context, account, "longer", {"Label_12"});
    addThread(context, account, "lookalike", {"LabelX1"});
    addThread(context, account, "case", {"label_1"});
    addThread(context, account, "nested", {"Work/Label_1"});
    addThread(context, other, "elsewhere", {"Label_1"});
    context.save();

    auto threads = context.fetch<GmailThread>(
        {.predicate = belongsToAccount("me@x.test") && GmailThread::hasLabel("Label_1")});
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].threadId, "exact");
    // The slash is stored as \/, so the predicate has to search for the encoded form of the label
    // to find this thread.
    EXPECT_EQ(context.fetchCount<GmailThread>(GmailThread::hasLabel("Work/Label_1")), 1);
    // A percent sign must be taken literally. As a wildcard between the quotes it would match the
    // labelled threads.
    EXPECT_EQ(context.fetchCount<GmailThread>(GmailThread::hasLabel("%")), 0);
}

TEST_F(MailStoreTest, RowSummaryFromTheStoreUsesStoredMessagesAndAttachments) {
    ModelContext context(*container);
    Account account = addAccount(context, "me@x.test");
    GmailThread thread = addThread(context, account, "t1");
    addMessage(context, account, thread, "m1", {"INBOX"}, 1, "N1");
    GmailMessage trashed = addMessage(context, account, thread, "m2", {"TRASH"}, 2, "N2");
    addAttachment(context, trashed, "a1");
    GmailMessage third = addMessage(context, account, thread, "m3", {"INBOX"}, 3, std::nullopt);

    // Nothing has been saved yet, so the summary must see the rows inserted in this same context.
    // The trashed m2 is left out of the count and the names, giving 2, but its attachment still
    // sets hasAttachments. The third message has no sender name and is shown by its address.
    ThreadQueries::refreshRowSummary(context, thread);
    EXPECT_EQ(thread.subject, "Subject m1");
    EXPECT_EQ(thread.messageCount, 2);
    EXPECT_TRUE(thread.hasAttachments);
    EXPECT_EQ(thread.participantNames, (std::vector<std::string>{"N1", "sender@example.test"}));

    // A given list is all the summary looks at, attachments included.
    std::vector<GmailMessage> only{third};
    // The list replaces the stored messages: m3 has no attachment, so the flag turns false
    // although a1 is still stored for the thread.
    ThreadQueries::refreshRowSummary(context, thread, &only);
    EXPECT_EQ(thread.messageCount, 1);
    EXPECT_FALSE(thread.hasAttachments);
    std::vector<GmailMessage> withAttachment{trashed};
    // A list that holds just the trashed m2 still yields its sender N2, which is checked below on
    // the stored row, whereas the summary of all three messages left that name out.
    ThreadQueries::refreshRowSummary(context, thread, &withAttachment);
    EXPECT_TRUE(thread.hasAttachments);

    // The refreshes changed the thread object alone. This update writes the result of the last
    // one, so the stored names are {"N2"}.
    context.update(thread);
    context.save();
    auto stored = context.model(thread.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->participantNames, (std::vector<std::string>{"N2"}));
    EXPECT_EQ(stored->rowSummaryVersion, GmailThread::currentRowSummaryVersion);

    GmailThread trashThread = addThread(context, account, "t2", {"TRASH"});
    // With no messages in the thread, the answer is yes. Once a message labelled INBOX is added it
    // turns to no, although the thread's own label is still TRASH.
    EXPECT_TRUE(ThreadQueries::isEntirelyInTrash(context, trashThread));
    addMessage(context, account, trashThread, "m4", {"INBOX"});
    EXPECT_FALSE(ThreadQueries::isEntirelyInTrash(context, trashThread));
}

TEST_F(MailStoreTest, AnAttachmentFoundAgainKeepsItsSavedFile) {
    ModelContext context(*container);
    Account account = addAccount(context, "me@x.test");
    GmailMessage message = addMessage(context, account, addThread(context, account, "t"), "m");
    MessageAttachment attachment = addAttachment(context, message, "a1");
    attachment.localFileURL = "/home/me/Downloads/a1.pdf";
    context.update(attachment);
    context.save();

    // Finds the attachment by its message and its attachment id together, as a caller does who
    // gets the same attachment a second time.
    auto found = context.fetch<MessageAttachment>(
        {.predicate = MessageAttachment::ofMessage(message.id) && Predicate("\"attachmentId\" = ?", "a1")});
    ASSERT_EQ(found.size(), 1u);
    found[0].filename = "renamed.pdf";
    found[0].size = 20;
    // The fetched copy carries the saved path, so writing it back with a new name and size leaves
    // localFileURL as it was.
    context.update(found[0]);
    context.save();
    auto stored = context.model(attachment.id);
    EXPECT_EQ(stored->filename, "renamed.pdf");
    EXPECT_EQ(stored->localFileURL, "/home/me/Downloads/a1.pdf");
}

TEST_F(MailStoreTest, ANewAccountHasNoHistoryAndNoRows) {
    ModelContext context(*container);
    // The spaces around the address are deliberate: it must be stored and matched as given,
    // without trimming.
    Account account = addAccount(context, " Padded@x.test ");
    context.save();
    auto stored = context.model(account.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->emailAddress, " Padded@x.test ");
    // A history id that was never set reads back as nullopt rather than as an empty string.
    EXPECT_EQ(stored->lastSyncedHistoryId, std::nullopt);
    EXPECT_TRUE(stored->isActive);
    EXPECT_EQ(context.fetchCount<GmailThread>(belongsToAccount(" Padded@x.test ")), 0);
}

}  // namespace quill
