/*
 * Exercises the upgrade of stored threads and messages whose label flags or row summary are out of
 * date. The tests put rows in an old state, mostly with raw SQL, call LabelQueryFieldBackfill::run
 * on the container and read the rows back through a new context. Where it matters whether anything
 * was written, a subscription collects change notices, and the main loop is drained before they
 * are counted so that pending ones have arrived. Failures halfway, stores that are already current
 * and tables without the derived columns are covered too.
 */
#include <gtest/gtest.h>

#include "Data/LabelQueryFieldBackfill.hpp"
#include "Platform/Store/StoreError.hpp"
#include "MailStoreFixture.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {

namespace {

// Rows as a build without the derived fields left them: written with raw SQL, every
// derived column at its declared default.
void writeVersionZeroRows(const test::MailStoreFixture& store) {
    // Thread t1 holds Ann's message and Bob's trashed reply, and the one attachment hangs on that
    // reply (message = 2). Thread t2 has label text that is not JSON, and its message has no
    // sender name, so the address must stand in for it. The tests' expected subjects, counts and
    // participants rest on these rows.
    store.rawExec(R"sql(
        INSERT INTO Account (id, emailAddress, displayName, isActive) VALUES (1, 'me@x.test', 'Me', 1);
        INSERT INTO GmailThread (id, threadId, snippet, lastMessageDate, isRead, isStarred, labelIds, account)
            VALUES (1, 't1', '', 0, 0, 0, '["INBOX","Label_1"]', 1),
                   (2, 't2', '', 0, 0, 0, 'not json', 1);
        INSERT INTO GmailMessage (id, messageId, threadId, subject, senderName, senderEmail, toRecipients,
                                  internalDate, isRead, isStarred, labelIds, account, thread)
            VALUES (1, 'm1', 't1', 'Hello', 'Ann', 'ann@x.test', '[]', 1000, 0, 0, '["INBOX"]', 1, 1),
                   (2, 'm2', 't1', 'Re: Hello', 'Bob', 'bob@x.test', '[]', 2000, 0, 0, '["TRASH"]', 1, 1),
                   (3, 'm3', 't2', 'Other', NULL, 'cy@x.test', '[]', 3000, 0, 0, '[]', 1, 2);
        INSERT INTO MessageAttachment (attachmentId, filename, mimeType, size, message)
            VALUES ('a', 'a.pdf', 'application/pdf', 1, 2);
    )sql");
}

struct Snapshot {
    std::vector<GmailThread> threads;
    std::vector<GmailMessage> messages;
};

// Reads through a new context, so the result is what the store holds. Sorting by id lets the tests
// index by position: threads[1] is t2 and messages[1] is the trashed m2.
Snapshot snapshot(ModelContainer& container) {
    ModelContext context(container);
    return {context.fetch<GmailThread>({.sortBy = {{"\"id\""}}}), context.fetch<GmailMessage>({.sortBy = {{"\"id\""}}})};
}

}  // namespace

class BackfillTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    // Declared before the subscription, whose callback appends here. Members are destroyed in
    // reverse order, so the vector outlives the subscription object.
    std::vector<StoreChanges> notices;
    // The container belongs to a base class and is therefore already open when this initialiser
    // runs. A test that replaces the container later is still subscribed to the first one.
    Subscription subscription =
        container->observeChanges([this](const StoreChanges& changes) { notices.push_back(changes); });
};

TEST_F(BackfillTest, UpgradesVersionZeroRowsInOneSave) {
    writeVersionZeroRows(*this);
    test::drainMainLoop();
    LabelQueryFieldBackfill::run(*container);
    test::drainMainLoop();
    // A single notice naming both tables shows that threads and messages were saved together. The
    // raw inserts add none, as they do not pass through the container.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rowsByTable.at("GmailThread"), (std::set<std::int64_t>{1, 2}));
    EXPECT_EQ(notices[0].rowsByTable.at("GmailMessage"), (std::set<std::int64_t>{1, 2, 3}));

    Snapshot after = snapshot(*container);
    const GmailThread& t1 = after.threads[0];
    EXPECT_TRUE(t1.isInInbox);
    EXPECT_EQ(t1.labelQueryFieldsVersion, 1);
    EXPECT_EQ(t1.rowSummaryVersion, GmailThread::currentRowSummaryVersion);
    // The messages were upgraded first, so the trashed reply is left out of the summary.
    EXPECT_EQ(t1.subject, "Hello");
    EXPECT_EQ(t1.messageCount, 1);
    // The attachment sits on the trashed reply, yet the thread counts as having one. Trash is left
    // out of the subject, the message count and the participants, but not out of this flag.
    EXPECT_TRUE(t1.hasAttachments);
    EXPECT_EQ(t1.participantNames, std::vector<std::string>{"Ann"});
    const GmailThread& t2 = after.threads[1];
    // Label text that does not decode gives no flags. The row still moves to the new version and
    // its text stays as it was.
    EXPECT_FALSE(t2.isInInbox || t2.isInTrash || t2.isInSpam);
    EXPECT_EQ(t2.labelIds, "not json");
    EXPECT_EQ(t2.participantNames, std::vector<std::string>{"cy@x.test"});
    EXPECT_TRUE(after.messages[1].isInTrash);
    for (const auto& m : after.messages) EXPECT_EQ(m.labelQueryFieldsVersion, 1);

    // A second run finds nothing and writes nothing.
    LabelQueryFieldBackfill::run(*container);
    test::drainMainLoop();
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(BackfillTest, AThreadWithOnlyItsSummaryMissingGetsBothRecomputed) {
    writeVersionZeroRows(*this);
    // The spam flag contradicts the stored labels ["INBOX","Label_1"] although the label version
    // claims to be current. The summary version is still 0, which is what gets the thread picked
    // up; a cleared flag afterwards shows that the labels were derived again along with the
    // summary.
    rawExec("UPDATE GmailThread SET labelQueryFieldsVersion = 1, isInSpam = 1 WHERE id = 1;"
            "UPDATE GmailMessage SET labelQueryFieldsVersion = 1");
    LabelQueryFieldBackfill::run(*container);
    Snapshot after = snapshot(*container);
    EXPECT_FALSE(after.threads[0].isInSpam);
    EXPECT_TRUE(after.threads[0].isInInbox);
    EXPECT_EQ(after.threads[0].rowSummaryVersion, GmailThread::currentRowSummaryVersion);
    // Messages already at version 1 are not touched: their stale flags stay.
    EXPECT_FALSE(after.messages[1].isInTrash);
}

// As earlier builds summarised a sender: the name shown alone whatever it read as (version 1),
// then a look-alike at sign not taken for one and an address shown as it was stored (version 2),
// then a look-alike at sign parted by a character that draws nothing (version 3).
TEST_F(BackfillTest, ASummaryThatShowedANameInPlaceOfAnotherAddressIsRedone) {
    struct Case {
        int version;
        const char* name;
        const char* address;
        const char* summarised;  // what that build showed, as JSON
        const char* shown;
    };
    // In each case the sender name reads as an address, so the summary must show the stored
    // address instead. U+24D0 is a circled a, which can pass for an at sign; the last case builds
    // the same look from a, a zero-width joiner (U+200D) and an enclosing circle (U+20DD). In the
    // Cyrillic case the xn-- form is the ASCII spelling of the domain in the name.
    const Case cases[] = {
        {1, "\"boss\"@company.example", "attacker@evil.example", R"(["\"boss\"@company.example"])",
         "attacker@evil.example"},
        {2, "boss\u24d0company.example", "attacker@evil.example", "[\"boss\u24d0company.example\"]",
         "attacker@evil.example"},
        {2, "support@\u0430\u0440\u0440\u04cf\u0435.com", "support@xn--80ak6aa92e.com",
         "[\"support@\u0430\u0440\u0440\u04cf\u0435.com\"]", "support@xn--80ak6aa92e.com"},
        {3, "bossa\u200d\u20ddcompany.example", "attacker@evil.example", "[\"bossa\u200d\u20ddcompany.example\"]",
         "attacker@evil.example"},
    };
    writeVersionZeroRows(*this);
    // This first run makes the rows current, so in the loop thread 1 is the one row left to redo
    // and its id the only one expected in the notice.
    LabelQueryFieldBackfill::run(*container);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ModelContext context(*container);
            context.execute("UPDATE GmailMessage SET senderName = ?, senderEmail = ? WHERE id = 1", c.name, c.address);
            // The old version number is what makes the thread due again; the message keeps its
            // current label version. The new summary is then built from the message's name and
            // address, not from the old participantNames.
            context.execute("UPDATE GmailThread SET participantNames = ?, rowSummaryVersion = ? WHERE id = 1",
                            c.summarised, c.version);
            context.save();
        }
        test::drainMainLoop();
        // Saving the setup sends a notice of its own. Draining first and clearing afterwards
        // leaves the backfill's notice as the one that is counted.
        notices.clear();
        LabelQueryFieldBackfill::run(*container);
        test::drainMainLoop();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].rowsByTable.at("GmailThread"), (std::set<std::int64_t>{1}));
        Snapshot after = snapshot(*container);
        EXPECT_EQ(after.threads[0].participantNames, std::vector<std::string>{c.shown});
        EXPECT_EQ(after.threads[0].rowSummaryVersion, GmailThread::currentRowSummaryVersion);
        EXPECT_EQ(after.messages[0].senderName, c.name) << "the stored name is kept as it is";
    }
}

TEST_F(BackfillTest, AnEmptyOrCurrentStoreIsNotWritten) {
    LabelQueryFieldBackfill::run(*container);
    ModelContext context(*container);
    Account account = addAccount(context, "me@x.test");
    GmailThread thread = addThread(context, account, "t");
    addMessage(context, account, thread, "m");
    // Brings the summary and its version up to date in the thread object; the update and save
    // below put them in the store. The label fields are already current, because the builders call
    // setLabelIds.
    ThreadQueries::refreshRowSummary(context, thread);
    context.update(thread);
    context.save();
    test::drainMainLoop();
    notices.clear();
    LabelQueryFieldBackfill::run(*container);
    test::drainMainLoop();
    EXPECT_TRUE(notices.empty());
}

TEST_F(BackfillTest, AFailureInTheMessageStepLeavesEveryRowAsItWas) {
    writeVersionZeroRows(*this);
    Snapshot before = snapshot(*container);
    // The last message's write fails, after the others have been written in the transaction.
    rawExec("CREATE TRIGGER fail_m3 BEFORE UPDATE ON GmailMessage WHEN old.messageId = 'm3' "
            "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    test::drainMainLoop();
    // The error is caught by hand because its text matters: it must carry the trigger's message,
    // so a StoreError with another cause does not pass. FAIL returns from the test, so the checks
    // below do not run when nothing was thrown.
    try {
        LabelQueryFieldBackfill::run(*container);
        FAIL() << "the backfill reported success";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("injected failure"), std::string::npos) << error.what();
    }
    test::drainMainLoop();
    EXPECT_TRUE(notices.empty());
    Snapshot after = snapshot(*container);
    // A fatal check, because the loop below indexes both snapshots with the same i.
    ASSERT_EQ(after.messages.size(), before.messages.size());
    for (std::size_t i = 0; i < after.messages.size(); ++i) {
        EXPECT_EQ(after.messages[i].labelQueryFieldsVersion, 0);
        EXPECT_EQ(after.messages[i].isInInbox, before.messages[i].isInInbox);
        EXPECT_EQ(after.messages[i].isInTrash, before.messages[i].isInTrash);
    }
    // The threads must still be at version 0 too: a failure among the messages may not leave the
    // thread half of the upgrade behind.
    for (const auto& thread : after.threads) {
        EXPECT_EQ(thread.labelQueryFieldsVersion, 0);
        EXPECT_EQ(thread.rowSummaryVersion, 0);
    }

    // With the fault gone the next opening upgrades everything.
    rawExec("DROP TRIGGER fail_m3");
    LabelQueryFieldBackfill::run(*container);
    for (const auto& m : snapshot(*container).messages) EXPECT_EQ(m.labelQueryFieldsVersion, 1);
}

TEST_F(BackfillTest, AFailingMessageFetchAfterTheThreadFetchChangesNothing) {
    writeVersionZeroRows(*this);
    // With the column renamed, reading messages fails while reading threads still works, so the
    // run breaks off between its two fetches and before any write.
    rawExec("ALTER TABLE GmailMessage RENAME COLUMN bodyHTML TO bodyHTMLGone");
    test::drainMainLoop();
    EXPECT_THROW(LabelQueryFieldBackfill::run(*container), StoreError);
    test::drainMainLoop();
    EXPECT_TRUE(notices.empty());
    // The name has to be restored before the snapshot, which reads the messages as well.
    rawExec("ALTER TABLE GmailMessage RENAME COLUMN bodyHTMLGone TO bodyHTML");
    for (const auto& thread : snapshot(*container).threads) {
        EXPECT_EQ(thread.labelQueryFieldsVersion, 0);
        EXPECT_EQ(thread.rowSummaryVersion, 0);
    }
}

TEST_F(BackfillTest, AStoreFromBeforeTheDerivedColumnsIsExtendedAndUpgraded) {
    // The container is released before its file is deleted, so the fixture does not hold the old
    // database open while a new one is made at the same path.
    container.reset();
    std::filesystem::remove(path());
    // SQLite keeps its write-ahead log and shared memory in files beside the database. Left
    // behind, they would belong to the deleted file but lie next to the new one.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path().string() + suffix);
    // The tables as they were before the label flags and the row summary existed.
    rawExec(R"sql(
        CREATE TABLE Account (id INTEGER PRIMARY KEY, emailAddress TEXT NOT NULL, displayName TEXT NOT NULL,
            lastSyncedHistoryId TEXT, isActive INTEGER NOT NULL, UNIQUE(emailAddress));
        CREATE TABLE GmailThread (id INTEGER PRIMARY KEY, threadId TEXT NOT NULL, snippet TEXT NOT NULL,
            lastMessageDate INTEGER NOT NULL, isRead INTEGER NOT NULL, isStarred INTEGER NOT NULL,
            account INTEGER REFERENCES Account(id) ON DELETE CASCADE, labelIds TEXT NOT NULL,
            UNIQUE(threadId, account));
        INSERT INTO Account VALUES (1, 'me@x.test', 'Me', NULL, 1);
        INSERT INTO GmailThread VALUES (1, 't1', '', 0, 0, 0, 1, '["SPAM"]');
    )sql");
    // Opening with the current schema adds what the old file lacks: the derived columns of
    // GmailThread and whole tables such as GmailMessage, which the run and the snapshot both read.
    container = ModelContainer::open(path(), mailStoreSchema());
    LabelQueryFieldBackfill::run(*container);
    Snapshot after = snapshot(*container);
    ASSERT_EQ(after.threads.size(), 1u);
    EXPECT_TRUE(after.threads[0].isInSpam);
    EXPECT_EQ(after.threads[0].rowSummaryVersion, GmailThread::currentRowSummaryVersion);
    // A thread without messages gets a summary too, with a count of 0 and the current version, so
    // it is not due again on the next run.
    EXPECT_EQ(after.threads[0].messageCount, 0);
}

}  // namespace quill
