/*
 * Stores hand-built Gmail threads, drafts and label changes through BackgroundPersistence in a
 * SQLite store, then reads the rows back, or compares a text dump of the store, to pin down what
 * was written. Most tests share a fixture whose callback collects the verification-code updates,
 * so a test that looks at a later batch clears that list first. The address-header tests call the
 * static parsers directly and need no store. The last test blocks the making of a document halfway
 * through a store operation and changes a thread meanwhile, to show that the write lock is not
 * held during that work.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Data/JSONListColumn.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Sync/BackgroundPersistence.hpp"
#include "Sync/OptimisticThreadStore.hpp"
#include "Sync/PersistenceError.hpp"
#include "SyncTestSupport.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;
using test::GmailMessageSpec;
using test::makeThread;

namespace {

constexpr const char* kAnn = test::SyncStoreFixture::kAccount;

// A message that yields a code when stored. Both labels matter:
// WhenTheCallbackRunsAndWhatItCarries takes away UNREAD from one copy and INBOX from another, and
// neither gives a code.
GmailMessageSpec codeMessage(const std::string& id, const std::string& threadId) {
    GmailMessageSpec m{.id = id, .threadId = threadId, .labelIds = std::vector<std::string>{"INBOX", "UNREAD"}};
    m.headers = {{"From", "Example <no-reply@example.com>"}, {"Subject", "Sign in"}};
    m.plain = "Your verification code is 482913.";
    return m;
}

// A Gmail-shaped page: three threads, labels, attachments, a code message.
std::vector<ThreadDTO> sampleBatch() {
    // Thread "ta" spreads its labels over two messages, a1 being read and a2 unread and starred,
    // so thread fields cannot come from one message alone. Later tests also drop one of the two
    // while the thread stays.
    GmailMessageSpec a1{.id = "a1", .threadId = "ta", .labelIds = std::vector<std::string>{"INBOX", "IMPORTANT"}};
    GmailMessageSpec a2{.id = "a2", .threadId = "ta", .labelIds = std::vector<std::string>{"INBOX", "UNREAD", "STARRED"},
                        .internalDate = "1700000500000"};
    // Pushed onto the list, not assigned, so the spec's default headers stay. The quoted comma in
    // the name must not split the first recipient in two.
    a2.headers.push_back({"Cc", "\"Doe, Jane\" <jane@example.com>, carl@example.com"});
    // Both attachments belong to a2, so deleting a2 has to bring the attachment count of the whole
    // batch from 2 to 0. The second one has a content id, as an inline image does.
    a2.attachments = {{.attachmentId = "att-1", .filename = "report.pdf"},
                      {.attachmentId = "att-2", .filename = "photo.png", .mimeType = "image/png", .contentId = "img1"}};
    GmailMessageSpec b1{.id = "b1", .threadId = "tb", .labelIds = std::vector<std::string>{"SENT"}};
    b1.html = "<p>Hi &amp; bye</p>";
    // The snippet holds an HTML entity, as Gmail sends it; tb and tc get no record snippet.
    return {makeThread("ta", {a1, a2}, "First &amp; second"), makeThread("tb", {b1}),
            makeThread("tc", {codeMessage("c1", "tc")})};
}

// Runs the persistence object against a store of its own for each test. The order of the members
// counts: persistence is built from store.container and its callback appends to updates, so it is
// declared last and destroyed first.
class BackgroundPersistenceTest : public ::testing::Test {
protected:
    // Runs persistThreads through the test's task runner. The arguments are taken by value and
    // moved into the task, so a caller can pass the same batch again, as the failure test does
    // with its changed threads.
    void persist(std::vector<ThreadDTO> threads, std::map<std::string, std::string> snippets = {},
                 std::string account = kAnn, std::vector<std::string> vanished = {}) {
        test::runTask(persistence.persistThreads(std::move(threads), std::move(snippets), std::move(account),
                                                 std::move(vanished)));
    }
    // The same for the other persistence calls, handing back whatever the task returns.
    template <class T>
    T run(Task<T> task) {
        return test::runTask(std::move(task));
    }

    test::SyncStoreFixture store;
    // One entry for each run of the callback, in order, so its size tells how often the callback
    // ran since the last clear().
    std::vector<VerificationCodeUpdate> updates;
    BackgroundPersistence persistence{store.container, [this](VerificationCodeUpdate update) -> Task<void> {
                                          // The callback is expected on the main thread. That is
                                          // also why updates needs no lock: the tests read it on
                                          // the same thread.
                                          EXPECT_TRUE(isMainThread());
                                          updates.push_back(std::move(update));
                                          co_return;
                                      }};
};

// Goes through fromJSON, as a server answer would. Without a message the JSON holds just the id,
// which gives a draft with no content.
DraftDTO draftOf(const std::string& id, const std::optional<GmailMessageSpec>& message) {
    nlohmann::json j{{"id", id}};
    if (message) j["message"] = message->json();
    return DraftDTO::fromJSON(j);
}

// Flattens an update to "account:message=code" strings, so that one comparison checks the keys,
// the codes and their order.
std::vector<std::string> codesOf(const VerificationCodeUpdate& update) {
    std::vector<std::string> codes;
    for (const auto& c : update.codes) codes.push_back(c.id() + "=" + c.code());
    return codes;
}

}  // namespace

// Storing is idempotent: the second run must find the rows of the first and write the same values,
// with no duplicates and no changed row ids. The counts guard against two equally wrong dumps: 3
// threads, 4 messages (a1, a2, b1, c1) and the 2 attachments of a2.
TEST_F(BackgroundPersistenceTest, TheSameBatchTwiceGivesIdenticalRows) {
    persist(sampleBatch());
    std::string first = test::dumpStore(store.path());
    persist(sampleBatch());
    EXPECT_EQ(test::dumpStore(store.path()), first);
    EXPECT_EQ(store.count("GmailThread"), 3);
    EXPECT_EQ(store.count("GmailMessage"), 4);
    EXPECT_EQ(store.count("MessageAttachment"), 2);
    ASSERT_EQ(updates.size(), 2u);
    // Of four messages just c1 has a code, yet the replaced ids name all four. A message whose
    // code no longer counts can thus have its old entry removed.
    EXPECT_EQ(codesOf(updates[0]), std::vector<std::string>{"ann@example.com:c1=482913"});
    EXPECT_EQ(updates[0].replacedIDs, (std::set<std::string>{"ann@example.com:a1", "ann@example.com:a2",
                                                              "ann@example.com:b1", "ann@example.com:c1"}));
    EXPECT_EQ(updates[0].accountEmail, kAnn);
}

// A batch is stored entirely or not at all. The test also checks that nothing of a failed batch
// stays pending, where the next save would write it.
TEST_F(BackgroundPersistenceTest, AFailureInTheMiddleOfABatchLeavesTheStoreAsItWas) {
    persist(sampleBatch());
    // The next batch changes stored rows (labels, a vanished message, a snippet) before it fails.
    auto changed = sampleBatch();
    // ta comes back with a2 alone, so this entry would delete a1 and replace the snippet. The
    // check on a1 further down proves that the deletion was undone.
    changed[0] = makeThread("ta", {GmailMessageSpec{.id = "a2", .threadId = "ta"}}, "changed");
    // The new threads stand last in the list, behind the changes to stored rows. Each failure
    // below concerns one of these two.
    changed.push_back(makeThread("td", {GmailMessageSpec{.id = "d1", .threadId = "td"}}));
    changed.push_back(makeThread("te", {GmailMessageSpec{.id = "e1", .threadId = "te"}}));

    // arrange spoils the store through a plain SQLite connection, behind the persistence object's
    // back; check looks at the exception that must follow.
    struct Case {
        std::string name;
        std::function<void(sqlite3*)> arrange;
        std::function<void(const std::exception&)> check;
    };
    std::vector<Case> cases{
        {"the store refuses the second new message",
         [](sqlite3* db) {
             // RAISE(ABORT) undoes just the failing INSERT and leaves earlier statements of the
             // transaction standing. The rest of the batch is therefore gone only if the
             // persistence code rolls back itself. The text "refused" must reach the caller.
             sqlite3_exec(db,
                          "CREATE TRIGGER refuse BEFORE INSERT ON GmailMessage WHEN NEW.messageId = 'e1' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                          nullptr, nullptr, nullptr);
         },
         [](const std::exception& e) { EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos); }},
        {"a stored thread of no account",
         [](sqlite3* db) {
             // The column list leaves out account, so the row gets NULL there. The batch then
             // meets a stored td that belongs to nobody and must refuse it, not adopt it.
             sqlite3_exec(db,
                          "INSERT INTO GmailThread (threadId, snippet, lastMessageDate, isRead, isStarred, labelIds) "
                          "VALUES ('td', '', 0, 0, 0, '[]')",
                          nullptr, nullptr, nullptr);
         },
         [](const std::exception& e) {
             EXPECT_STREQ(e.what(), "Cannot persist messages for thread td without an account.");
             // The catch clause takes any std::exception, so the concrete type is checked here.
             EXPECT_NE(dynamic_cast<const PersistenceError*>(&e), nullptr);
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Gives "770" and then "771". With one value for both cases, the second update would write
        // what the first had already stored, and the check that the store changed would fail.
        std::string historyId = "77" + std::to_string(i);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store.path().c_str(), &db), SQLITE_OK);
        c.arrange(db);
        // Taken after arrange, so that the row planted by the second case counts as part of the
        // state to return to.
        std::string before = test::dumpStore(store.path());
        // The first batch has already reported its update; without this the check that a failed
        // batch reports nothing could not hold.
        updates.clear();
        try {
            persist(changed);
            ADD_FAILURE() << "the batch did not fail";
        } catch (const std::exception& e) {
            c.check(e);
        }
        EXPECT_EQ(test::dumpStore(store.path()), before);
        EXPECT_TRUE(updates.empty());

        // A later, unrelated save commits its own change only.
        run(persistence.updateHistoryId(historyId, kAnn));
        std::string after = test::dumpStore(store.path());
        EXPECT_NE(after, before);
        EXPECT_EQ(store.account().lastSyncedHistoryId, historyId);
        // d1 comes from the failed batch. Had its insert stayed pending, the history-id save just
        // above would have written it.
        EXPECT_FALSE(store.message("d1"));
        EXPECT_TRUE(store.message("a1"));
        // Undoes both arrangements whichever case ran, since the next case uses the same store:
        // the trigger would refuse e1 again, and the ownerless td would remain.
        sqlite3_exec(db, "DROP TRIGGER IF EXISTS refuse; DELETE FROM GmailThread WHERE account IS NULL", nullptr, nullptr,
                     nullptr);
        sqlite3_close(db);
    }
}

// A message can go in two ways: its thread is fetched again without it, or its thread is named in
// the vanished list. Both must remove the rows and report the keys.
TEST_F(BackgroundPersistenceTest, VanishedMessagesAndThreadsGoWithTheirAttachmentsAndHandOverTheirKeys) {
    persist(sampleBatch());
    auto a2 = store.message("a2");
    ASSERT_TRUE(a2);
    ASSERT_EQ(store.attachments(*a2).size(), 2u);

    // ta now holds only a1; tc is gone from the server.
    updates.clear();
    // a2 goes the first way, c1 the second with its thread. "unknown" was never stored and must
    // pass without an error or a key. tb is in neither list and stays.
    persist({makeThread("ta", {GmailMessageSpec{.id = "a1", .threadId = "ta"}})}, {}, kAnn, {"tc", "unknown"});
    EXPECT_FALSE(store.message("a2"));
    EXPECT_FALSE(store.message("c1"));
    EXPECT_FALSE(store.thread("tc"));
    EXPECT_TRUE(store.thread("tb"));
    EXPECT_EQ(store.count("MessageAttachment"), 0);
    ASSERT_EQ(updates.size(), 1u);
    // a1 was stored again, a2 and c1 were deleted; b1 was not touched by this batch, so its key is
    // not handed over.
    EXPECT_EQ(updates[0].replacedIDs,
              (std::set<std::string>{"ann@example.com:a1", "ann@example.com:a2", "ann@example.com:c1"}));
    EXPECT_TRUE(updates[0].codes.empty());
    EXPECT_EQ(store.thread("ta")->messageCount, 1);
}

// The thread row is worked out from the messages of the latest fetch. The three messages differ in
// labels and date so that each field has one message that decides it, and the trashed one counts
// too.
TEST_F(BackgroundPersistenceTest, ThreadFieldsDeriveFromEveryFetchedMessage) {
    GmailMessageSpec trashedUnread{.id = "m1", .threadId = "t", .labelIds = std::vector<std::string>{"TRASH", "UNREAD"},
                                   .internalDate = "1700000900000"};
    GmailMessageSpec starred{.id = "m2", .threadId = "t", .labelIds = std::vector<std::string>{"INBOX", "STARRED"}};
    GmailMessageSpec unlabelled{.id = "m3", .threadId = "t", .labelIds = std::nullopt, .internalDate = "1700000100000"};
    persist({makeThread("t", {trashedUnread, starred, unlabelled}, "own snippet")});
    auto thread = store.thread("t");
    ASSERT_TRUE(thread);
    EXPECT_FALSE(thread->isRead);
    EXPECT_TRUE(thread->isStarred);
    // The union of the labels, without duplicates and in alphabetical order, so the text does not
    // depend on the order of the messages.
    EXPECT_EQ(thread->labelIds, R"(["INBOX","STARRED","TRASH","UNREAD"])");
    EXPECT_TRUE(thread->isInTrash);
    EXPECT_TRUE(thread->isInInbox);
    // The newest date is that of m1, although m1 is in the trash.
    EXPECT_EQ(thread->lastMessageDate, dateFromMilliseconds(1700000900000));
    EXPECT_EQ(thread->snippet, "own snippet");
    // A new message from a record without labels is unread, unstarred and in no mailbox.
    auto m3 = store.message("m3");
    EXPECT_FALSE(m3->isRead);
    EXPECT_EQ(m3->labelIds, "[]");

    // Snippets: the list's wins and is decoded; without it and the record's own, the newest
    // message's (of equal dates the later one); none at all keeps the stored one.
    persist({makeThread("t", {starred}, "record")}, {{"t", "R&amp;D"}});
    // Both sources are given here: the list's snippet beats "record", and its entity is decoded.
    EXPECT_EQ(store.thread("t")->snippet, "R&D");
    persist({makeThread("t", {starred})});
    // Neither the list, the record nor the message has a snippet now, so the stored text survives.
    EXPECT_EQ(store.thread("t")->snippet, "R&D");
    GmailMessageSpec older = starred, newer = starred, sameDate = starred;
    older.snippet = "older";
    older.internalDate = "1699999999000";
    newer.id = "m4";
    newer.snippet = "Q&amp;A";
    // m4 comes first in the list but is one second newer than m2: 1700000000000 against
    // 1699999999000. Its snippet wins, so the date decides and not the position.
    persist({makeThread("t", {newer, older})});
    EXPECT_EQ(store.thread("t")->snippet, "Q&A");
    sameDate.id = "m5";
    sameDate.snippet = "same date, later";
    // m4 and m5 have the same date; the tie goes to m5, which is later in the list. The record's
    // own snippet, added in the next call, beats both.
    persist({makeThread("t", {older, newer, sameDate})});
    EXPECT_EQ(store.thread("t")->snippet, "same date, later");
    persist({makeThread("t", {older, newer, sameDate}, "record")});
    EXPECT_EQ(store.thread("t")->snippet, "record");
    persist({makeThread("t", {starred})});
    // Only the fetched message counts now: read, starred, inbox.
    EXPECT_TRUE(store.thread("t")->isRead);
    EXPECT_EQ(store.thread("t")->labelIds, R"(["INBOX","STARRED"])");
}

// The message row is given to another account while its thread stays with ann. The next fetch must
// find that row through the thread and take it back, not add a second one. Compare
// AMessageStoredUnderAnotherAccountIsNotMatched, where the thread belongs to the other account as
// well and two rows are right.
TEST_F(BackgroundPersistenceTest, MessagesOfAnotherAccountOnTheThreadAreTakenOver) {
    Account other = store.addAccount("other@example.com", false);
    persist({makeThread("t", {GmailMessageSpec{.id = "m1", .threadId = "t"}})});
    auto m1 = *store.message("m1");
    m1.account = other.id;
    store.main().update(m1);
    // Commits the changed owner; persistence reads the store on its own and would not see an
    // unsaved edit.
    store.main().save();
    persist({makeThread("t", {GmailMessageSpec{.id = "m1", .threadId = "t"}})});
    EXPECT_EQ(store.count("GmailMessage"), 1);
    EXPECT_EQ(store.message("m1")->account, store.account().id);
}

// The callback follows the records, not the rows: an empty list gives no call, while a record
// without messages gives a call with nothing in it.
TEST_F(BackgroundPersistenceTest, WhenTheCallbackRunsAndWhatItCarries) {
    // An empty list: nothing, no callback.
    persist({});
    EXPECT_TRUE(updates.empty());
    // Records without messages: called with no codes and no keys; nothing stored.
    persist({makeThread("empty", {})});
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].codes.empty());
    EXPECT_TRUE(updates[0].replacedIDs.empty());
    EXPECT_EQ(store.count("GmailThread"), 0);

    // A read, archived or trashed code message yields no code but hands its key over.
    updates.clear();
    // Unread but archived, or in the inbox but read: each lacks one of the two labels a code
    // needs. Their keys are still handed over, so a code shown before can be withdrawn.
    auto read = codeMessage("r1", "tr");
    read.labelIds = std::vector<std::string>{"INBOX"};
    auto archived = codeMessage("r2", "tr");
    archived.labelIds = std::vector<std::string>{"UNREAD"};
    auto html = codeMessage("h1", "th");
    // With no plain part at all, the code is read from the HTML.
    html.plain.reset();
    html.html = "<div>Your verification code is 551177.</div>";
    auto emptyPlain = codeMessage("p1", "tp");
    // An empty plain part is still a plain part: the HTML is not consulted, so 551178 must not
    // turn up among the codes.
    emptyPlain.plain = "";
    emptyPlain.html = "<div>Your verification code is 551178.</div>";
    persist({makeThread("tr", {read, archived}), makeThread("th", {html}), makeThread("tp", {emptyPlain})});
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(codesOf(updates[0]), std::vector<std::string>{"ann@example.com:h1=551177"});
    // r1, r2, h1 and p1, with or without a code.
    EXPECT_EQ(updates[0].replacedIDs.size(), 4u);
    ASSERT_EQ(updates[0].codes.size(), 1u);
    // The start of 2001 is 978307200 s after 1970, and 1700000000 - 978307200 = 721692800.
    EXPECT_DOUBLE_EQ(updates[0].codes[0].receivedAt(), 721692800.0);  // 1700000000 s after 1970, from 2001
}

// Writes are accepted for the active account alone. A fetch that ends after the user switched
// accounts must not change the store or report codes.
TEST_F(BackgroundPersistenceTest, AnUnknownOrInactiveAccountGetsNothingWritten) {
    store.addAccount("bob@example.com", false);
    std::string before = test::dumpStore(store.path());
    // One address with no account row and one whose account exists but is inactive. Threads,
    // history id and drafts must all leave the dump unchanged.
    for (const char* account : {"nobody@example.com", "bob@example.com"}) {
        SCOPED_TRACE(account);
        persist(sampleBatch(), {}, account);
        run(persistence.updateHistoryId("5", account));
        run(persistence.persistDrafts({DraftDTO{"d1", std::nullopt}}, account));
        EXPECT_EQ(test::dumpStore(store.path()), before);
    }
    EXPECT_TRUE(updates.empty());

    // After a switch, the old account's writes stop too.
    persist(sampleBatch());
    store.setActive("bob@example.com");
    before = test::dumpStore(store.path());
    updates.clear();
    // Changes that would show if they were written: a2 would vanish from ta, and the next call
    // would move a1 to the trash.
    persist({makeThread("ta", {GmailMessageSpec{.id = "a1", .threadId = "ta"}})});
    run(persistence.storeAnsweredMessageChange(kAnn, "ta", "a1", {{"TRASH", true}}, {"TRASH"}));
    EXPECT_EQ(test::dumpStore(store.path()), before);
    EXPECT_TRUE(updates.empty());
}

// MARK: message upsert

TEST_F(BackgroundPersistenceTest, MessageFieldsFromHeaders) {
    // What one message's headers must become in its row. The recipient fields are compared as the
    // JSON text that the column holds, not as parsed lists.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> senderName;
        std::string senderEmail, subject, to;
        std::optional<std::string> cc, inReplyTo, references, messageIdHeader;
    };
    std::vector<Case> cases{
        {"none", {}, std::nullopt, "", "", "[]", "[]", std::nullopt, std::nullopt, std::nullopt},
        {"odd case and duplicates: the first wins",
         {{"fROM", "\"  Ann  \" <ann@x.org>"}, {"From", "other@x.org"}, {"SUBJECT", "First"}, {"Subject", "Second"},
          {"to", "a@x.org, \"Doe, J\" <j@x.org>,, <>, b/c@x.org"}, {"CC", "c@x.org"}, {"in-reply-to", "<p@x>"},
          {"References", "<o@x> <p@x>"}, {"message-id", "<m@x>"}},
         "Ann", "ann@x.org", "First", R"(["a@x.org","j@x.org","b\/c@x.org"])", R"(["c@x.org"])", "<p@x>",
         "<o@x> <p@x>", "<m@x>"},
        // The sender's name is read as the recipients' names are; the subject as received.
        {"encoded words in the sender's name are decoded, the subject is kept as received",
         {{"From", "=?UTF-8?B?w4RubmU=?= <anne@x.org>"}, {"Subject", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= \u00fcber"},
          {"To", ""}},
         "\u00c4nne", "anne@x.org", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= \u00fcber", "[]", "[]", std::nullopt,
         std::nullopt, std::nullopt},
        {"no brackets, blanks inside brackets",
         {{"From", "  plain@x.org\t"}, {"To", "\"\" < spaced@x.org >"}},
         std::nullopt, "plain@x.org", "", R"([" spaced@x.org "])", "[]", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has a message id of its own in the same thread, so it starts from a new row;
        // the previous case's message leaves with the fetch.
        GmailMessageSpec spec{.id = "m-" + c.name, .threadId = "t"};
        // Replaces the spec's default headers, so that the first case really has none.
        spec.headers = c.headers;
        persist({makeThread("t", {spec})});
        auto m = store.message(spec.id);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->senderName, c.senderName);
        EXPECT_EQ(m->senderEmail, c.senderEmail);
        EXPECT_EQ(m->subject, c.subject);
        EXPECT_EQ(m->toRecipients, c.to);
        EXPECT_EQ(m->ccRecipients, c.cc);
        EXPECT_EQ(m->inReplyTo, c.inReplyTo);
        EXPECT_EQ(m->references, c.references);
        EXPECT_EQ(m->messageIdHeader, c.messageIdHeader);
    }
}

// Gmail sends the date as text in milliseconds. A text that is not wholly a finite, usable number
// must leave the stored date alone and not put the message at some wrong time.
TEST_F(BackgroundPersistenceTest, InternalDateTextAndNonFiniteNumbers) {
    Date before = dateFromMilliseconds(1600000000000);
    struct Case {
        std::string text;
        std::optional<Date> expected;  // nothing: the stored date stays
    };
    // The fraction counts: .25 ms is 250 microseconds. A leading blank or a trailing letter spoils
    // the whole text. 1e400 overflows a double to infinity; 1e300 is still finite but is refused
    // too.
    std::vector<Case> cases{
        {"1700000000000", dateFromMilliseconds(1700000000000)},
        {"1700000000000.25", dateFromMilliseconds(1700000000000) + std::chrono::microseconds(250)},
        {"1.7e12", dateFromMilliseconds(1700000000000)},
        {"-1000", dateFromMilliseconds(-1000)},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" 1700000000000", std::nullopt},
        {"1700000000000x", std::nullopt},
        {"NaN", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"1e400", std::nullopt},
        {"1e300", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // Puts the stored date back to 1600000000000 before each text. Otherwise a refused text
        // could not be told from one that happened to give the date of the case before.
        persist({makeThread("t", {GmailMessageSpec{.id = "m", .threadId = "t", .internalDate = "1600000000000"}})});
        persist({makeThread("t", {GmailMessageSpec{.id = "m", .threadId = "t", .internalDate = c.text}})});
        EXPECT_EQ(store.message("m")->internalDate, c.expected.value_or(before));
        EXPECT_EQ(BackgroundPersistence::dateFromInternalDate(c.text).has_value(), c.expected.has_value());
    }
}

// A record without a payload says nothing about the parts, so the attachment rows stay, but the
// fields read from headers and body are emptied. A payload whose parts have no usable id is
// different: it removes the rows, as the next test shows.
TEST_F(BackgroundPersistenceTest, ARecordWithoutPayloadClearsTheBodiesAndKeepsTheAttachments) {
    persist(sampleBatch());
    // a2 was stored starred and unread with two attachments. Without a label list here, the flags
    // checked below can come only from the earlier row.
    GmailMessageSpec bare{.id = "a2", .threadId = "ta", .labelIds = std::nullopt, .payload = false};
    persist({makeThread("ta", {GmailMessageSpec{.id = "a1", .threadId = "ta"}, bare})});
    auto m = store.message("a2");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bodyPlainText, std::nullopt);
    EXPECT_EQ(m->bodyHTML, std::nullopt);
    EXPECT_EQ(m->senderName, std::nullopt);
    EXPECT_EQ(m->senderEmail, "");
    EXPECT_EQ(m->subject, "");
    EXPECT_EQ(m->toRecipients, "[]");
    EXPECT_EQ(m->ccRecipients, "[]");
    // Labels and flags stay as they were without a label list.
    EXPECT_TRUE(m->isStarred);
    EXPECT_FALSE(m->isRead);
    EXPECT_EQ(store.attachments(*m).size(), 2u);
}

// Rows are matched by attachment id, so a file the user has saved stays linked to its row when the
// server sends other details for the same part.
TEST_F(BackgroundPersistenceTest, AttachmentRowsAreReconciledByAttachmentId) {
    GmailMessageSpec m{.id = "m", .threadId = "t"};
    m.attachments = {{.attachmentId = "keep", .filename = "a.pdf"}, {.attachmentId = "drop", .filename = "b.pdf"}};
    persist({makeThread("t", {m})});
    auto stored = *store.message("m");
    // The user saved "keep"; a duplicate row of it and of "drop" exist.
    auto rows = store.attachments(stored);
    // The local path exists in the store alone; replacing the rows on each fetch would lose it.
    rows[0].localFileURL = "/home/ann/a.pdf";
    store.main().update(rows[0]);
    // A second row with the id "keep" and no local file. After the next fetch one row must be
    // left, and it must be the one with the saved path.
    MessageAttachment duplicate("keep", "dup.pdf", "application/pdf", 1, std::nullopt, std::nullopt);
    duplicate.message = stored.id;
    store.main().insert(duplicate);
    store.main().save();

    // The server renamed "keep", dropped "drop", added a part twice, one without a name and
    // one without an id.
    m.attachments = {{.attachmentId = "keep", .filename = "renamed.pdf", .size = 999},
                     {.attachmentId = "new", .filename = "", .mimeType = "text/csv"},
                     {.attachmentId = "new", .filename = "again.csv"},
                     {.attachmentId = std::nullopt, .filename = "noid.txt"}};
    persist({makeThread("t", {m})});
    rows = store.attachments(stored);
    // Four parts give two rows: "new" counts once and the part without an id cannot be stored. The
    // first "new" wins, so its empty name becomes "attachment" and "again.csv" is not used.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].attachmentId, "keep");
    EXPECT_EQ(rows[0].filename, "renamed.pdf");
    EXPECT_EQ(rows[0].size, 999);
    EXPECT_EQ(rows[0].localFileURL, "/home/ann/a.pdf");
    EXPECT_EQ(rows[1].attachmentId, "new");
    EXPECT_EQ(rows[1].filename, "attachment");
    EXPECT_EQ(rows[1].mimeType, "text/csv");
    EXPECT_TRUE(store.thread("t")->hasAttachments);

    // Parts that all lack an id remove every row.
    m.attachments = {{.attachmentId = std::nullopt, .filename = "noid.txt"}};
    // The payload is there but has no part that can be stored, so nothing is left to match the old
    // rows and they go.
    persist({makeThread("t", {m})});
    EXPECT_TRUE(store.attachments(stored).empty());
}

TEST_F(BackgroundPersistenceTest, AMessageStoredUnderAnotherAccountIsNotMatched) {
    store.addAccount("bob@example.com", false);
    // The account has to be active before its fetch is stored; an inactive one gets nothing
    // written. The switch back to ann below is needed for the same reason.
    store.setActive("bob@example.com");
    persist({makeThread("t", {GmailMessageSpec{.id = "m", .threadId = "t"}})}, {}, "bob@example.com");
    store.setActive(kAnn);
    persist({makeThread("t", {GmailMessageSpec{.id = "m", .threadId = "t"}})});
    // Message and thread ids are unique per account only, so the same ids give two rows of each
    // kind.
    EXPECT_EQ(store.count("GmailMessage"), 2);
    EXPECT_EQ(store.count("GmailThread"), 2);
    EXPECT_TRUE(store.message("m", "bob@example.com"));
    EXPECT_TRUE(store.message("m"));
}

// The sender of a From value, read by the address parser that reads the recipients' names:
// quotes and their escapes undone, encoded words decoded, a group's name no member's, a comment
// the name only when nothing else names the address.
TEST(AddressHeaders, TheSenderIsReadByTheAddressParser) {
    // name is empty when the header gives none, and also when the quoted name is "" or blank.
    // email is the address text, or the raw value where no mailbox can be read.
    struct Case {
        std::string value;
        std::optional<std::string> name;
        std::string email;
    };
    std::vector<Case> cases{
        {"\"Ann Lee\" <ann@x.org>", "Ann Lee", "ann@x.org"},
        {"  Ann Lee   <ann@x.org>  ", "Ann Lee", "ann@x.org"},
        {"\nAnn <ann@x.org>", "Ann", "ann@x.org"},
        {"ann@x.org", std::nullopt, "ann@x.org"},
        {" \"\" <ann@x.org>", std::nullopt, "ann@x.org"},
        {"\" \" <ann@x.org>", std::nullopt, "ann@x.org"},
        {"\u00a0Ann\u3000<ann@x.org>\u2003", "Ann", "ann@x.org"},
        {"\"Lee, Ann\" <ann@x.org>", "Lee, Ann", "ann@x.org"},
        // Escaped quotes and other quoted pairs are undone.
        {R"("\"boss\"@company.example" <attacker@evil.example>)", "\"boss\"@company.example", "attacker@evil.example"},
        {R"("List \"Dev\"" <dev@x.org>)", "List \"Dev\"", "dev@x.org"},
        {R"x("O\\Brien \(Sales\)" <o@x.org>)x", "O\\Brien (Sales)", "o@x.org"},
        // Encoded words, in a phrase or (as many senders write them) in quotes.
        {"=?UTF-8?B?Wm/DqyBMZWU=?= <zoe@x.org>", "Zo\u00eb Lee", "zoe@x.org"},
        {"\"=?ISO-8859-1?Q?J=FCrgen?=\" <juergen@x.org>", "J\u00fcrgen", "juergen@x.org"},
        // A group: its first member is the sender, the group's name is not his.
        {"Team: \"Bea Park\" <bea@x.org>, cy@x.org;", "Bea Park", "bea@x.org"},
        {"Team: bea@x.org;", std::nullopt, "bea@x.org"},
        // A comment names the address only when no phrase does; it is never part of one.
        {"barry@python.org (Barry A. Warsaw)", "Barry A. Warsaw", "barry@python.org"},
        {"barry@python.org (Warsaw \\(Barry\\) (the BDFL)) (second)", "Warsaw (Barry) (the BDFL)",
         "barry@python.org"},
        {"barry@python.org ( )", std::nullopt, "barry@python.org"},
        {"\"Barry\" <barry@python.org> (work)", "Barry", "barry@python.org"},
        {"M\u00fcller (Sales) <m@x.de>", "M\u00fcller", "m@x.de"},
        {"Ann Lee <ann@x.org> (Team <lead@x.org>)", "Ann Lee", "ann@x.org"},
        // The first of several mailboxes.
        {"Boss <attacker@evil.example>, other@x.org", "Boss", "attacker@evil.example"},
        // The null address, a delivery report's sender, keeps its name however it is written.
        {"MAILER DAEMON <>", "MAILER DAEMON", ""},
        {"\"Mail Delivery Subsystem\" < >", "Mail Delivery Subsystem", ""},
        {"=?UTF-8?Q?Zustellsystem_M=C3=BCller?= <>", "Zustellsystem M\u00fcller", ""},
        {"Postmaster <> (delivery report)", "Postmaster", ""},
        {"Reports: Mailer <>;", "Mailer", ""},
        // Without a name it names nobody: the mailboxes after it are read as before.
        {"<>", std::nullopt, ""},
        {"<>, Ann <ann@x.org>", "Ann", "ann@x.org"},
        // "<>" in a quoted name or a comment is no address. A header that holds the address
        // the parser is given to read the null one by is read as before.
        {"\"Ann <> Lee\" <ann@x.org>", "Ann <> Lee", "ann@x.org"},
        {"ann@x.org (Ann <> Lee)", "Ann <> Lee", "ann@x.org"},
        {"Mailer <null@quillpost.invalid>", "Mailer", "null@quillpost.invalid"},
        {"Daemon <>, Mailer <NULL@QuillPost.Invalid>", "Mailer", "NULL@QuillPost.Invalid"},
        // What the parser reads no mailbox in keeps its address as the store has always had it,
        // without a name.
        {"Ann < a b >", std::nullopt, " a b "},
        {"Mail Delivery System", std::nullopt, "Mail Delivery System"},
        {"undisclosed-recipients:;", std::nullopt, "undisclosed-recipients:;"},
        {"barry@python.org (unclosed", std::nullopt, "barry@python.org (unclosed"},
        {"(only a comment)", std::nullopt, "(only a comment)"},
        {"\"a (b)\"@x.org", std::nullopt, "\"a (b)\"@x.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto parsed = BackgroundPersistence::parseSender(c.value);
        EXPECT_EQ(parsed.name, c.name);
        EXPECT_EQ(parsed.email, c.email);
    }
}

// Turns a recipient header into the JSON list of bare addresses that the store keeps. A comma
// splits only outside quotes, angle brackets and comments.
TEST(AddressHeaders, EncodeRecipients) {
    struct Case {
        std::optional<std::string> header;
        std::string text;
    };
    std::vector<Case> cases{
        {std::nullopt, "[]"},
        {"", "[]"},
        {",, ,", "[]"},
        {"a@x.org,b@x.org", R"(["a@x.org","b@x.org"])"},
        {"\"Lee, Ann\" <ann@x.org>, bob@x.org", R"(["ann@x.org","bob@x.org"])"},
        {"<a,b@x.org>, c@x.org", R"(["a,b@x.org","c@x.org"])"},
        // A lone "<" in a quoted name keeps the depth up: the later comma does not split.
        {"\"a < b\" <a@x.org>, c@x.org", R"(["a@x.org"])"},
        {"\"Q\\\"uote\" <q\"@x.org>", R"(["q\"@x.org"])"},
        {"J\u00fcrgen <j\u00fc@x.org>\r\n, tab\t@x.org", "[\"j\u00fc@x.org\",\"tab\\t@x.org\"]"},
        // A comma inside a comment does not split; the comment is no part of the address.
        {"barry@python.org (Warsaw, Barry), guido@python.org", R"(["barry@python.org","guido@python.org"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        EXPECT_EQ(BackgroundPersistence::encodeRecipients(c.header), c.text);
    }
}

// The names a stored message's address headers give: quoted (a comma inside, escapes undone),
// encoded, in a comment; the first name an address gets counts, under the address in lower case.
TEST_F(BackgroundPersistenceTest, AStoredMessageKeepsTheNamesItsHeadersGive) {
    GmailMessageSpec m1{.id = "m1", .threadId = "t"};
    // The sender's address appears in two headers with different letter case and names: From is
    // read before Reply-To, so "Lee, Ann" stays and "Ann at work" is dropped.
    m1.headers = {{"From", "\"Lee, Ann\" <Ann@example.com>"},
                  {"Reply-To", "Ann at work <ann@example.com>, \"List \\\"Dev\\\"\" <dev@example.com>"},
                  {"To", "=?UTF-8?B?Wm/DqyBMZWU=?= <zoe@example.com>, bob@example.com, me@example.com (Me Myself)"},
                  {"Cc", "\"\" <empty@example.com>, =?ISO-8859-1?Q?J=FCrgen?= <juergen@example.com>"},
                  {"Subject", "Names"}};
    persist({makeThread("t", {m1})});
    auto message = store.message("m1");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->decodedRecipientNames(), (std::map<std::string, std::string>{
                                                    {"ann@example.com", "Lee, Ann"},
                                                    {"dev@example.com", "List \"Dev\""},
                                                    {"zoe@example.com", "Zo\u00eb Lee"},
                                                    {"me@example.com", "Me Myself"},
                                                    {"juergen@example.com", "J\u00fcrgen"},
                                                }));
}

// Names are read per address as an address parser reads the list: a group's name is no
// member's, and a comment after an address stays out of the name however it is written.
TEST_F(BackgroundPersistenceTest, NamesAreReadPerAddressThroughGroupsAndComments) {
    GmailMessageSpec m1{.id = "m1", .threadId = "t"};
    m1.headers = {{"From", "Ann Lee <ann@team.example> (Team <lead@team.example>)"},
                  {"To", "Team: Bea Park <bea@team.example>, \"Doe, Jane\" <jane@team.example>;, "
                         "Bob <bob@x.example> (see <mallory@evil.example>)"},
                  {"Cc", "Undisclosed recipients:;, \u00c9lise <elise@x.example>"},
                  {"Subject", "Names"}};
    persist({makeThread("t", {m1})});
    auto message = store.message("m1");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->decodedRecipientNames(), (std::map<std::string, std::string>{
                                                    {"ann@team.example", "Ann Lee"},
                                                    {"bea@team.example", "Bea Park"},
                                                    {"jane@team.example", "Doe, Jane"},
                                                    {"bob@x.example", "Bob"},
                                                    {"elise@x.example", "\u00c9lise"},
                                                }));
}

// MARK: label and history-id updates

TEST_F(BackgroundPersistenceTest, AnAnsweredMessageChangeRederivesTheThreadAndClearsItsVersion) {
    // Both messages are in the inbox and unread, so after the change to m1 the thread's fields
    // show which message each one came from.
    GmailMessageSpec m1{.id = "m1", .threadId = "t", .labelIds = std::vector<std::string>{"INBOX", "UNREAD", "Label_1"}};
    GmailMessageSpec m2{.id = "m2", .threadId = "t", .labelIds = std::vector<std::string>{"INBOX", "UNREAD"}};
    ThreadDTO fetched = makeThread("t", {m1, m2});
    // Gives the thread a version to lose. The first check after storing proves that it was there,
    // so the later check that it is gone means something.
    fetched.historyId = "77";
    persist({fetched});

    ASSERT_TRUE(store.thread("t")->historyId);
    // The third argument names the message, then come the requested change and the labels the
    // server answered with. The row takes the answer as it stands: STARRED was not requested, yet
    // it is stored.
    run(persistence.storeAnsweredMessageChange(kAnn, "t", "m1", {{"TRASH", true}}, {"TRASH", "STARRED"}));
    auto message = store.message("m1");
    EXPECT_EQ(message->labelIds, R"(["TRASH","STARRED"])");
    EXPECT_TRUE(message->isRead);
    EXPECT_TRUE(message->isStarred);
    EXPECT_TRUE(message->isInTrash);
    auto thread = store.thread("t");
    // m1 now gives TRASH and STARRED, m2 still gives INBOX and UNREAD; the thread holds the sorted
    // union.
    EXPECT_EQ(thread->labelIds, R"(["INBOX","STARRED","TRASH","UNREAD"])");
    EXPECT_FALSE(thread->isRead);  // m2 is still unread
    EXPECT_TRUE(thread->isStarred);
    EXPECT_EQ(thread->messageCount, 1);  // the trashed message leaves the summary
    // The stored version described the thread before this change. With it cleared, it can no
    // longer be taken for the version of the rows as they are now.
    EXPECT_FALSE(thread->historyId);

    // An empty list; a message whose label text is broken adds nothing to the union.
    sqlite3* db = nullptr;
    sqlite3_open(store.path().c_str(), &db);
    // Written past the model, which would store proper JSON. The re-derivation must skip this text
    // and not throw.
    sqlite3_exec(db, "UPDATE GmailMessage SET labelIds = 'not json' WHERE messageId = 'm1'", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // TRASH was requested but the server answered with no labels, and the answer wins: m2 ends
    // with "[]". No UNREAD means read, and since m1 adds nothing, the thread ends with "[]" and
    // read as well.
    run(persistence.storeAnsweredMessageChange(kAnn, "t", "m2", {{"TRASH", true}}, {}));
    EXPECT_EQ(store.message("m2")->labelIds, "[]");
    EXPECT_TRUE(store.message("m2")->isRead);
    EXPECT_EQ(store.thread("t")->labelIds, "[]");
    EXPECT_TRUE(store.thread("t")->isRead);

    // Unknown message, or one of another account: nothing changes.
    std::string before = test::dumpStore(store.path());
    run(persistence.storeAnsweredMessageChange(kAnn, "t", "nope", {{"TRASH", true}}, {"INBOX"}));
    run(persistence.storeAnsweredMessageChange("bob@example.com", "t", "m2", {{"TRASH", true}}, {"INBOX"}));
    EXPECT_EQ(test::dumpStore(store.path()), before);
}

// "12" is lower than "900" as a number and as text, and still replaces it. There is no check for
// the larger id, so a sync can be set back to an earlier point.
TEST_F(BackgroundPersistenceTest, UpdateHistoryIdIsUnconditional) {
    run(persistence.updateHistoryId("900", kAnn));
    EXPECT_EQ(store.account().lastSyncedHistoryId, "900");
    run(persistence.updateHistoryId("12", kAnn));
    EXPECT_EQ(store.account().lastSyncedHistoryId, "12");
}

// MARK: drafts

TEST_F(BackgroundPersistenceTest, DraftsMirrorTheServerAndKeepUnsyncedOnes) {
    auto draft = draftOf;
    // The last argument is isSynced. "local" is not on the server yet and must survive; "old" was
    // synced and is absent from the server's list, so it must go.
    Draft local("local", "mine", "[]", "", std::nullopt, false);
    local.account = store.account().id;
    store.main().insert(local);
    Draft old("old", "gone", "[]", "", std::nullopt, true);
    old.account = store.account().id;
    store.main().insert(old);
    store.main().save();

    GmailMessageSpec full{.id = "dm1", .threadId = "dt1"};
    // Header names are found whatever their letter case, and the quoted comma does not split the
    // recipient.
    full.headers = {{"sUbJeCt", "Plans"}, {"TO", "\"A, B\" <ab@x.org>, c@x.org"}};
    GmailMessageSpec htmlOnly{.id = "dm2", .threadId = "dt2"};
    // With no plain part the draft's plain body is stored as empty text; the HTML is not
    // converted.
    htmlOnly.plain.reset();
    htmlOnly.html = "<p>only html</p>";
    htmlOnly.headers = {{"To", ""}};
    // d1 is sent twice and must give one row. d3 has no message, so its subject is empty and it
    // has no thread.
    run(persistence.persistDrafts({draft("d1", full), draft("d2", htmlOnly), draft("d3", std::nullopt),
                                   draft("d1", full)},
                                  kAnn));

    // Sorted by draft id, so the rows can be checked by index: d1, d2, d3, local.
    auto drafts = store.main().fetch<Draft>({{}, {SortDescriptor{"\"draftId\""}}});
    ASSERT_EQ(drafts.size(), 4u);
    EXPECT_EQ(drafts[0].draftId, "d1");
    EXPECT_EQ(drafts[0].subject, "Plans");
    EXPECT_EQ(drafts[0].toRecipients, R"(["ab@x.org","c@x.org"])");
    EXPECT_EQ(drafts[0].bodyPlainText, "Plain body");
    EXPECT_EQ(drafts[0].threadId, "dt1");
    EXPECT_TRUE(drafts[0].isSynced);
    EXPECT_EQ(drafts[1].toRecipients, "[]");
    EXPECT_EQ(drafts[1].bodyPlainText, "");
    EXPECT_EQ(drafts[2].draftId, "d3");
    EXPECT_EQ(drafts[2].subject, "");
    EXPECT_EQ(drafts[2].threadId, std::nullopt);
    EXPECT_EQ(drafts[3].draftId, "local");

    // An empty server list removes every synced draft.
    run(persistence.persistDrafts({}, kAnn));
    drafts = store.main().fetch<Draft>();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].draftId, "local");
}

// MARK: the write lock

namespace {

// Holds the making of a message's document, as a hostile message's slow closing would, until
// released. Only messages with the subject "Slow" are held.
class HeldDocuments {
public:
    // Called by the persistence object in place of EmailDocument::make. It stops on a held message
    // until the test lets it go, then makes the real document, so the store operation ends
    // normally.
    EmailDocument make(const std::optional<MessagePayloadDTO>& payload) {
        if (payload && payload->header("Subject") == "Slow") {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, without which entered() and release() would block. The
            // predicate covers spurious wake-ups and a release that came before the wait began.
            changed_.wait(lock, [&] { return released_; });
            // Uses up the release and takes back the entry mark, so the object serves the next
            // case. Left set, released_ would let the next document through at once and entered_
            // would report a hold that has not begun.
            released_ = false;
            entered_ = false;
        }
        return EmailDocument::make(payload);
    }
    bool entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    // The flag stays set when nobody waits yet, so an early release is not lost: the next held
    // document passes straight through.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

}  // namespace

// SQLite admits one writer at a time. If a document were made inside an open write transaction, a
// slow message would make the user's change wait or fail for as long as that took.
TEST(BackgroundPersistenceWriteLock, AUsersChangeMadeWhileAFetchedMessageIsMadeIntoADocumentNeitherWaitsNorFails) {
    test::SyncStoreFixture store;
    OptimisticThreadStore optimistic(store.container);
    // Shared, because the persistence object's document maker and the guard below both keep a hold
    // on it.
    auto held = std::make_shared<HeldDocuments>();
    // As the engine makes it: fetched threads are stored showing the user's unanswered changes.
    BackgroundPersistence persistence(store.container, {}, optimistic.unconfirmedChanges(),
                                      [held](const std::optional<MessagePayloadDTO>& payload) { return held->make(payload); });
    // A failed ASSERT leaves the test early. The guard's destructor then still releases a held
    // document, and it runs before persistence is destroyed because the guard is declared later.
    struct ReleaseAtEnd {
        std::shared_ptr<HeldDocuments> held;
        ~ReleaseAtEnd() { held->release(); }
    } releaseAtEnd{held};
    GmailMessageSpec mine{.id = "m1", .threadId = "mine", .labelIds = std::vector<std::string>{"INBOX", "UNREAD"}};
    test::runTask(persistence.persistThreads({makeThread("mine", {mine})}, {}, kAnn));

    GmailMessageSpec slow{.id = "s1", .threadId = "slow"};
    slow.headers = {{"From", "x@example.com"}, {"Subject", "Slow"}};
    GmailMessageSpec quick{.id = "q1", .threadId = "quick"};
    struct Case {
        std::string name;
        std::function<Task<void>()> storeFetched;
        // A change names the thread, the labels to add and the labels to remove; here nothing is
        // added.
        OptimisticThreadStore::Change change;
        std::string labelsAfter;
    };
    // The cases build on each other, so their order matters. "mine" starts with INBOX and UNREAD:
    // the archive removes INBOX and leaves UNREAD, then the read removes UNREAD and leaves "[]".
    std::vector<Case> cases{
        {"a fetched thread, then an archive",
         [&] { return persistence.persistThreads({makeThread("slow", {slow})}, {}, kAnn); },
         {"mine", {}, {"INBOX"}},
         R"(["UNREAD"])"},
        // The held draft comes second: the first one's row is written before it.
        {"fetched drafts, then a read",
         [&] { return persistence.persistDrafts({draftOf("d1", quick), draftOf("d2", slow)}, kAnn); },
         {"mine", {}, {"UNREAD"}},
         "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskScope scope;
        bool stored = false;
        // Spawned and not awaited, so the store operation stays under way while the test goes on.
        scope.spawn([&]() -> Task<void> {
            co_await c.storeFetched();
            stored = true;
        });
        // Goes on once the document is really held. The maker blocks its thread, so it has to run
        // off the main thread; on the main thread this loop would never get its turn.
        test::runMainLoopUntil([&] { return held->entered(); });

        // The user's change runs from start to end while the fetched message is still held. An
        // empty failure text and an id show that it was accepted, and the thread's labels show
        // that it was written.
        auto batch = test::runTask(optimistic.apply({c.change}, {}));
        ASSERT_EQ(batch.changes.size(), 1u);
        EXPECT_EQ(batch.changes[0].failure, "");
        EXPECT_TRUE(batch.changes[0].id);
        EXPECT_EQ(store.thread("mine")->labelIds, c.labelsAfter);
        // Proves that the overlap took place: had the store operation already ended, the change
        // would have met no competing write and the test would say nothing.
        EXPECT_FALSE(stored);

        held->release();
        // Waits for the spawned task to finish before scope and stored, which the task refers to,
        // go out of scope.
        test::runMainLoopUntil([&] { return stored; });
    }
    // The held operations were delayed, not dropped: the slow thread and both drafts are in the
    // store.
    EXPECT_TRUE(store.thread("slow"));
    EXPECT_EQ(store.count("Draft"), 2);
}
