/*
 * Exercises the opening, retrying, upgrading and resetting of the local mail store against real
 * SQLite files in a temporary folder. Constructing a controller starts an opening that finishes
 * while the main loop turns, so the tests wait with settled before they look at the result. The
 * outcome is either a published container or a startup failure with a message and diagnostics, and
 * the log is checked alongside. Where a test prepares the file with raw SQL, an earlier controller
 * first creates the schema and goes out of scope.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "App/PersistenceController.hpp"
#include "Data/Account.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"
#include "StoreTestFiles.hpp"

using namespace quill;
using quill::test::hasTable;
using quill::test::settled;
using quill::test::writeGarbage;
namespace fs = std::filesystem;

namespace {

// The message tells which stage failed: this one also follows a reset whose removals succeeded but
// whose reopening did not, while the next is for files the reset could not remove.
const std::string kOpenMessage =
    "Could not open the local mail database. Your Gmail data remains on the server.";
const std::string kResetMessage =
    "Could not reset the local mail database. Your Gmail data remains on the server.";

// An entry that cannot be removed, even by the superuser: a folder with something in it.
void makeUnremovable(const fs::path& path) {
    // The path itself becomes the folder, so a plain, non-recursive remove fails with ENOTEMPTY,
    // the code the reset test expects in the diagnostics.
    fs::create_directories(path);
    std::ofstream(path / "keep") << "x";
}

// "threads drafts versions": how many stored threads and drafts keep their server version,
// and each account's decoding rules version.
std::string storedVersions(const fs::path& store) {
    // Opened read-only, so that looking at the store can neither create nor upgrade it.
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    // One thread with a historyId, one draft with a messageId and an account at version 0 give "1
    // 1 0". Callers store an Account row first: group_concat over no rows is NULL, and joining
    // with NULL makes the whole text NULL.
    sqlite3_prepare_v2(db,
                       "SELECT (SELECT count(*) FROM GmailThread WHERE historyId IS NOT NULL) || ' ' || "
                       "(SELECT count(*) FROM Draft WHERE messageId IS NOT NULL) || ' ' || "
                       "(SELECT group_concat(decodingRulesVersion) FROM Account)",
                       -1, &s, nullptr);
    // The column's text belongs to the statement, so it is copied into the string before the
    // statement is finalized.
    std::string text = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
    sqlite3_finalize(s);
    sqlite3_close(db);
    return text;
}

// Splits at newlines and keeps empty pieces: "a\nb" gives two entries, "a\n" gives "a" and an
// empty one, and an empty text gives one empty entry. A size of 4 therefore means exactly three
// newlines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    out.push_back(text.substr(start));
    return out;
}

// Each test gets a fresh instance. The declaration order matters, since store is built from dir,
// and wal and shm from store. The data folder is not created here, so a first start has to make
// it.
class PersistenceControllerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path store = dir / "data" / "MailStore.sqlite";
    fs::path wal = fs::path(store.string() + "-wal");
    fs::path shm = fs::path(store.string() + "-shm");
    test::LogCapture log;
};

}  // namespace

TEST_F(PersistenceControllerTest, AFirstStartCreatesAndPublishesTheStore) {
    PersistenceController controller(store);
    settled(controller);
    ASSERT_TRUE(controller.modelContainer.get());
    EXPECT_FALSE(controller.startupFailure.get());
    EXPECT_EQ(controller.modelContainer.get()->path(), store);
    EXPECT_EQ(controller.storeURL, store);
    EXPECT_TRUE(fs::exists(store));
    // A plain successful opening logs nothing, which lets other tests read an empty log as a sign
    // that no upgrade or failure took place.
    EXPECT_TRUE(log.lines("Persistence").empty());
}

// Another program in the middle of a write (a second copy of the application, a backup tool)
// keeps the store's schema check waiting for its lock; the main loop turns meanwhile.
TEST_F(PersistenceControllerTest, TheStoreOpensWhileTheMainLoopTurns) {
    {
        // Creates the store and lets its controller go, so that the second opening meets an
        // existing file and a lock held by the writer alone.
        PersistenceController first(store);
        test::runMainLoopUntil([&] { return first.modelContainer.get() != nullptr; });
    }
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &writer), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write, and
    // the opening would find nothing to wait for.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    PersistenceController controller(store);
    bool turned = false;
    // The idle callback can run only from the main loop, so the flag shows that the constructor
    // returned and the loop turned while the lock was still held. It removes itself after one run,
    // so the pointer to the local flag is not used again.
    g_idle_add(
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &turned);
    test::runMainLoopUntil([&] { return turned; });
    EXPECT_FALSE(controller.modelContainer.get());
    EXPECT_FALSE(controller.startupFailure.get()) << "neither open nor failed while it waits";

    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    // Waits for either outcome, so that a failed opening shows up in the expectations below
    // instead of leaving the wait without an end condition.
    test::runMainLoopUntil([&] { return controller.modelContainer.get() || controller.startupFailure.get(); });
    EXPECT_TRUE(controller.modelContainer.get());
    EXPECT_FALSE(controller.startupFailure.get());
    EXPECT_TRUE(log.lines("Persistence").empty());
}

TEST_F(PersistenceControllerTest, TheStoreFolderAndFilesAreTheUsersAloneEvenWhenTheyWereNot) {
    using test::modeOf;
    // Under this umask a new folder would usually get 0755 and a new file 0644, so the 0700 and
    // 0600 below have to come from the controller and not from the environment.
    test::ScopedUmask usual(022);
    // A first start.
    {
        PersistenceController controller(store);
        settled(controller);
        ASSERT_TRUE(controller.modelContainer.get());
        EXPECT_EQ(modeOf(store.parent_path()), 0700u);
        EXPECT_EQ(modeOf(store), 0600u);
        // The journals exist while a connection is open.
        ModelContext context(*controller.modelContainer.get());
        // The fetch makes the context use its connection, so the journal files are there to be
        // checked.
        EXPECT_EQ(context.fetchCount<Account>(), 0);
        EXPECT_EQ(modeOf(wal), 0600u);
        EXPECT_EQ(modeOf(shm), 0600u);
    }
    // Files an older build left readable by everyone are narrowed at the next start.
    ASSERT_TRUE(fs::exists(store));
    for (const auto& file : {store, wal, shm}) {
        std::ofstream(file, std::ios::app).flush();  // a journal the last close removed comes back empty
        // This gives 0646, wider than the umask would have left it, and the folder below gets
        // 0755; both have to be narrowed although they already exist.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read | fs::perms::others_write);
    }
    fs::permissions(store.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    PersistenceController again(store);
    settled(again);
    ASSERT_TRUE(again.modelContainer.get());
    ModelContext context(*again.modelContainer.get());
    EXPECT_EQ(context.fetchCount<Account>(), 0);
    EXPECT_EQ(modeOf(store.parent_path()), 0700u);
    for (const auto& file : {store, wal, shm}) EXPECT_EQ(modeOf(file), 0600u) << file;
}

TEST_F(PersistenceControllerTest, AFileThatIsNotADatabaseFailsWithDiagnosticsAndOneLogEntry) {
    writeGarbage(store);
    PersistenceController controller(store);
    settled(controller);
    EXPECT_FALSE(controller.modelContainer.get());
    ASSERT_TRUE(controller.startupFailure.get());
    const auto& failure = *controller.startupFailure.get();
    EXPECT_EQ(failure.message, kOpenMessage);
    EXPECT_EQ(failure.storeURL, store);
    // The diagnostics are read by position: description, error domain, code, store path.
    auto diagnostics = lines(failure.diagnostics);
    ASSERT_EQ(diagnostics.size(), 4u) << failure.diagnostics;
    EXPECT_NE(diagnostics[0].find("StoreError"), std::string::npos) << diagnostics[0];
    EXPECT_NE(diagnostics[0].find("not a database"), std::string::npos) << diagnostics[0];
    EXPECT_EQ(diagnostics[1], "Domain: SQLite");
    EXPECT_EQ(diagnostics[2], "Code: " + std::to_string(SQLITE_NOTADB));
    EXPECT_EQ(diagnostics[3], "Store: " + store.string());
    // The diagnostics go into the log unchanged as a single entry, line breaks included.
    EXPECT_EQ(log.lines("Persistence"),
              std::vector<std::string>{"Persistence/error: Persistence startup failed: " + failure.diagnostics});
    EXPECT_TRUE(fs::exists(store)) << "a failed opening deletes nothing";
}

TEST_F(PersistenceControllerTest, RetryReportsEachFailureAndOpensOnceTheFileIsFixed) {
    writeGarbage(store);
    PersistenceController controller(store);
    settled(controller);
    // The observers are added after the first failure has settled, so the counters cover just the
    // two retries below.
    int containerNotices = 0, failureNotices = 0;
    auto s1 = controller.modelContainer.observe([&](const auto&) { ++containerNotices; });
    auto s2 = controller.startupFailure.observe([&](const auto&) { ++failureNotices; });

    controller.retry();
    settled(controller);
    EXPECT_FALSE(controller.modelContainer.get());
    EXPECT_TRUE(controller.startupFailure.get());
    EXPECT_EQ(failureNotices, 1) << "every failure is announced, even an equal one";
    EXPECT_EQ(containerNotices, 0);
    // One entry from the failed start and one from the failed retry.
    EXPECT_EQ(log.lines("Persistence").size(), 2u);

    // With the file gone, the retry creates a new store instead of reading the garbage again.
    fs::remove(store);
    controller.retry();
    settled(controller);
    EXPECT_TRUE(controller.modelContainer.get());
    EXPECT_FALSE(controller.startupFailure.get());
    EXPECT_EQ(containerNotices, 1);
    // The second notice is the failure being cleared; the successful opening announces both values
    // but adds no log entry.
    EXPECT_EQ(failureNotices, 2);
    EXPECT_EQ(log.lines("Persistence").size(), 2u);
}

// An opening is announced from its start to its outcome, so that the ways out can wait for
// it visibly; a retry or reset asked for meanwhile starts nothing.
TEST_F(PersistenceControllerTest, AnOpeningIsAnnouncedUntilItsOutcomeAndNothingElseStartsMeanwhile) {
    writeGarbage(store);
    PersistenceController controller(store);
    // Already true when the constructor returns, before the main loop has turned.
    EXPECT_TRUE(controller.opening.get());
    settled(controller);
    std::vector<bool> notices;
    auto subscription = controller.opening.observe([&](bool opening) { notices.push_back(opening); });

    controller.retry();
    // The notice arrives inside retry itself, so an observer knows of the opening before any of it
    // has finished.
    EXPECT_EQ(notices, std::vector<bool>{true});
    controller.retry();
    controller.resetLocalStore();
    settled(controller);
    // Had the second retry or the reset been queued or started, further true and false notices
    // would follow.
    EXPECT_EQ(notices, (std::vector<bool>{true, false}));
    EXPECT_TRUE(test::holdsGarbage(store)) << "the reset asked for meanwhile removed nothing";
    EXPECT_EQ(log.lines("Persistence").size(), 2u) << "one opening at start, one retry";
}

TEST_F(PersistenceControllerTest, AStoreFromANewerSchemaIsNotOpened) {
    fs::create_directories(store.parent_path());
    // SQLite stores user_version without giving it a meaning, so the refusal comes from the
    // program's own schema check. The extra table serves as a marker that the file was left in
    // place.
    test::runSQL(store, "PRAGMA user_version = 990000; CREATE TABLE future(x);");
    PersistenceController controller(store);
    settled(controller);
    EXPECT_FALSE(controller.modelContainer.get());
    ASSERT_TRUE(controller.startupFailure.get());
    EXPECT_EQ(controller.startupFailure.get()->message, kOpenMessage);
    EXPECT_TRUE(hasTable(store, "future"));
}

TEST_F(PersistenceControllerTest, AFailedUpgradeIsAFailedOpeningAndItsStoreIsNotPublished) {
    {
        PersistenceController first(store);
        settled(first);
    }
    // A message stored before the derived fields existed, whose upgrade the store refuses.
    test::runSQL(store, R"sql(
        INSERT INTO Account (id, emailAddress, displayName, isActive) VALUES (1, 'me@x.test', 'Me', 1);
        INSERT INTO GmailMessage (id, messageId, threadId, subject, senderEmail, toRecipients, internalDate,
                                  isRead, isStarred, labelIds, account)
            VALUES (1, 'm1', 't1', 'Hello', 'ann@x.test', '[]', 1000, 0, 0, '["INBOX"]', 1);
        CREATE TRIGGER refuse BEFORE UPDATE ON GmailMessage BEGIN SELECT RAISE(ABORT, 'upgrade refused'); END;
    )sql");
    // Drops what the first opening may have logged, so that the count below covers the refused
    // upgrade alone.
    log.clear();

    PersistenceController controller(store);
    settled(controller);
    EXPECT_FALSE(controller.modelContainer.get());
    ASSERT_TRUE(controller.startupFailure.get());
    const auto& failure = *controller.startupFailure.get();
    EXPECT_EQ(failure.message, kOpenMessage);
    // The trigger's own text shows that the opening failed in the upgrade and not at an earlier
    // step.
    EXPECT_NE(failure.diagnostics.find("upgrade refused"), std::string::npos) << failure.diagnostics;
    EXPECT_EQ(log.lines("Persistence").size(), 1u);

    // The refused store was closed: the fault can be mended from outside and a retry opens it.
    test::runSQL(store, "DROP TRIGGER refuse");
    // The mail table is still there after the failure, so the retry upgrades the existing row
    // instead of starting from an empty store.
    ASSERT_TRUE(hasTable(store, "GmailMessage"));
    controller.retry();
    settled(controller);
    ASSERT_TRUE(controller.modelContainer.get());
    EXPECT_FALSE(controller.startupFailure.get());
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    // Read with plain SQL to see what the upgrade wrote: the message's labelIds hold INBOX, so the
    // derived isInInbox is 1, and the fields version is 1.
    sqlite3_prepare_v2(db, "SELECT labelQueryFieldsVersion, isInInbox FROM GmailMessage", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 1);
    EXPECT_EQ(sqlite3_column_int(s, 1), 1);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST_F(PersistenceControllerTest, AStoreOfTheBuildBeforeHasItsMailFetchedAgainOnceAndSaysSo) {
    {
        PersistenceController first(store);
        settled(first);
    }
    // Mail as the build before stored it: no version of the decoding rules kept.
    test::runSQL(store, R"sql(
        ALTER TABLE Account DROP COLUMN decodingRulesVersion;
        INSERT INTO Account (id, emailAddress, displayName, isActive) VALUES (1, 'me@x.test', 'Me', 1);
        INSERT INTO GmailThread (id, threadId, snippet, lastMessageDate, isRead, isStarred, labelIds, account, historyId)
            VALUES (1, 't1', '', 0, 0, 0, '["INBOX"]', 1, '500'), (2, 't2', '', 0, 0, 0, '["INBOX"]', 1, NULL);
        INSERT INTO Draft (draftId, subject, toRecipients, bodyPlainText, isSynced, account, messageId)
            VALUES ('d1', 'Plans', '[]', '', 1, 1, 'dm1');
    )sql");
    auto stored = [&] { return storedVersions(store); };
    log.clear();
    {
        PersistenceController controller(store);
        settled(controller);
    }
    // Thread t1 loses its '500' and draft d1 its 'dm1', so both counts are 0, and the account now
    // carries the current version.
    EXPECT_EQ(stored(), "0 0 " + std::to_string(Account::currentDecodingRulesVersion));
    // The counts cover rows that had a version to clear: t2 was stored with a NULL historyId, so
    // two threads are reported as 1. An account whose version column was missing is reported as
    // version 0.
    EXPECT_EQ(log.lines("Persistence"),
              std::vector<std::string>{"Persistence/info: Mail was stored under older decoding rules (version 0, now " +
                                       std::to_string(Account::currentDecodingRulesVersion) +
                                       "); it is fetched again as it is listed: threads 1, drafts 1"});

    // Once: what is fetched afterwards keeps its version through the next opening.
    test::runSQL(store, "UPDATE GmailThread SET historyId = '600'; UPDATE Draft SET messageId = 'dm2';");
    log.clear();
    {
        PersistenceController again(store);
        settled(again);
    }
    // The SQL above gave both threads and the draft a version, hence "2 1"; a second marking would
    // have brought them back to "0 0".
    EXPECT_EQ(stored(), "2 1 " + std::to_string(Account::currentDecodingRulesVersion));
    EXPECT_TRUE(log.lines("Persistence").empty());
}

// Mail that cannot be marked for fetching again only keeps its old text a while longer: the
// store opens all the same, nothing of the marking is half done, and the next start tries
// again and records the version only then.
TEST_F(PersistenceControllerTest, AFailedDecodingRulesUpgradeStillOpensTheStoreAndTheNextStartTriesAgain) {
    {
        PersistenceController first(store);
        settled(first);
    }
    const std::string current = std::to_string(Account::currentDecodingRulesVersion);
    // Mail stored under older rules, in a store that refuses to clear a thread's version.
    test::runSQL(store, R"sql(
        INSERT INTO Account (id, emailAddress, displayName, isActive, decodingRulesVersion)
            VALUES (1, 'me@x.test', 'Me', 1, 0);
        INSERT INTO GmailThread (id, threadId, snippet, lastMessageDate, isRead, isStarred, labelIds, account, historyId)
            VALUES (1, 't1', '', 0, 0, 0, '["INBOX"]', 1, '500');
        INSERT INTO Draft (draftId, subject, toRecipients, bodyPlainText, isSynced, account, messageId)
            VALUES ('d1', 'Plans', '[]', '', 1, 1, 'dm1');
        CREATE TRIGGER refuse BEFORE UPDATE ON GmailThread WHEN NEW.historyId IS NULL AND OLD.historyId IS NOT NULL
            BEGIN SELECT RAISE(ABORT, 'clearing refused'); END;
    )sql");
    log.clear();
    {
        PersistenceController controller(store);
        settled(controller);
        ASSERT_TRUE(controller.modelContainer.get());
        EXPECT_FALSE(controller.startupFailure.get());
        ModelContext context(*controller.modelContainer.get());
        EXPECT_EQ(context.fetchCount<Account>(), 1);
    }
    // Only the thread's clearing is refused, yet the draft keeps its version too and the account
    // stays at 0. The marking is all or nothing, and the unchanged 0 is what makes the next start
    // try again.
    EXPECT_EQ(storedVersions(store), "1 1 0");
    // The code is SQLite's extended one, 19 + 7 * 256 = 1811, more precise than the general
    // constraint error 19. The detail is logged as private, so the trigger's text does not appear.
    EXPECT_EQ(log.lines("Persistence"),
              std::vector<std::string>{
                  "Persistence/error: Mail stored under older decoding rules could not be marked for fetching again "
                  "(SQLite " + std::to_string(SQLITE_CONSTRAINT_TRIGGER) +
                  "); the store opens without it and the next start tries again: <private>"});

    test::runSQL(store, "DROP TRIGGER refuse");
    log.clear();
    {
        PersistenceController again(store);
        settled(again);
        ASSERT_TRUE(again.modelContainer.get());
    }
    // With the trigger gone the same rows are cleared in one go, and the version moves from 0 to
    // the current one.
    EXPECT_EQ(storedVersions(store), "0 0 " + current);
    EXPECT_EQ(log.lines("Persistence"),
              std::vector<std::string>{"Persistence/info: Mail was stored under older decoding rules (version 0, now " +
                                       current + "); it is fetched again as it is listed: threads 1, drafts 1"});
}

// Reset: the journal files go first, every file is tried, and any file left over keeps
// the store closed with the reset message.
TEST_F(PersistenceControllerTest, ResetRemovesTheStoreFilesOrReportsWhatStays) {
    enum Entry { absent, garbage, unremovable };
    const struct {
        const char* name;
        // The order main, shm, wal is repeated in files and entries below, so that index k means
        // the same file throughout.
        Entry main, shm, wal;
        bool opens;
    } cases[] = {
        {"no files", absent, absent, absent, true},
        {"only the main file", garbage, absent, absent, true},
        {"all three", garbage, garbage, garbage, true},
        {"-shm cannot be removed", garbage, unremovable, garbage, false},
        {"-wal cannot be removed", garbage, garbage, unremovable, false},
        {"main file cannot be removed", unremovable, garbage, garbage, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir caseDir;
        fs::path main = caseDir / "MailStore.sqlite";
        fs::path files[] = {main, fs::path(main.string() + "-shm"), fs::path(main.string() + "-wal")};
        writeGarbage(main);  // the failure the reset is offered for
        PersistenceController controller(main);
        settled(controller);
        ASSERT_TRUE(controller.startupFailure.get());
        // Clears the garbage that caused the failure, so that the case's own layout is the whole
        // content of the folder when the reset runs.
        fs::remove(main);
        Entry entries[] = {c.main, c.shm, c.wal};
        for (int k = 0; k < 3; ++k) {
            if (entries[k] == garbage) writeGarbage(files[k]);
            if (entries[k] == unremovable) makeUnremovable(files[k]);
        }
        log.clear();

        controller.resetLocalStore();
        settled(controller);

        for (int k = 0; k < 3; ++k) {
            if (entries[k] == unremovable) {
                // The folder's content has to survive: a reset that deleted recursively would
                // remove it and wrongly count as a success.
                EXPECT_TRUE(fs::exists(files[k] / "keep")) << k;
            }
        }
        if (c.opens) {
            EXPECT_TRUE(controller.modelContainer.get());
            EXPECT_FALSE(controller.startupFailure.get());
            EXPECT_TRUE(log.lines("Persistence").empty());
            // The main file exists again even where the case began without one, because a
            // successful reset goes on to create a new store.
            EXPECT_TRUE(fs::exists(main));
        } else {
            // One failed removal does not stop the others: with an unremovable -shm, the -wal and
            // the main file still go.
            for (int k = 0; k < 3; ++k) {
                if (entries[k] == garbage) {
                    EXPECT_FALSE(fs::exists(files[k])) << "every removable file goes: " << k;
                }
            }
            EXPECT_FALSE(controller.modelContainer.get());
            ASSERT_TRUE(controller.startupFailure.get());
            const auto& failure = *controller.startupFailure.get();
            EXPECT_EQ(failure.message, kResetMessage);
            auto diagnostics = lines(failure.diagnostics);
            ASSERT_EQ(diagnostics.size(), 4u);
            // The failure comes from the file system and not from SQLite, so the domain differs
            // from that of a failed opening; ENOTEMPTY is the refusal to remove the folder that
            // holds "keep".
            EXPECT_EQ(diagnostics[1], "Domain: POSIX");
            EXPECT_EQ(diagnostics[2], "Code: " + std::to_string(ENOTEMPTY));
            EXPECT_EQ(diagnostics[3], "Store: " + main.string());
            EXPECT_EQ(log.lines("Persistence").size(), 1u);
        }
    }
}

TEST_F(PersistenceControllerTest, AResetWhoseReopeningFailsReportsTheOpeningContext) {
    // The store's folder is taken by a file: nothing to remove, and nothing can be created.
    writeGarbage(dir / "data");
    // The path below "data" cannot exist while "data" is a regular file, so this first opening
    // fails as well.
    PersistenceController controller(store);
    settled(controller);
    ASSERT_TRUE(controller.startupFailure.get());
    controller.resetLocalStore();
    settled(controller);
    EXPECT_FALSE(controller.modelContainer.get());
    ASSERT_TRUE(controller.startupFailure.get());
    // The removal stage had nothing to do and passed, so the failure belongs to the reopening and
    // carries the opening message, not the reset one.
    EXPECT_EQ(controller.startupFailure.get()->message, kOpenMessage);
}

TEST_F(PersistenceControllerTest, ResetClosesAnOpenStoreBeforeRemovingIt) {
    PersistenceController controller(store);
    settled(controller);
    // Held past the reset, so that the old container can still be asked about its state and its
    // address cannot be reused by the new one, which keeps the inequality below meaningful.
    auto container = controller.modelContainer.get();
    ASSERT_TRUE(container);
    controller.resetLocalStore();
    settled(controller);
    // Closed although the test still holds it, so the reset closes the store explicitly and does
    // not rely on the last reference going away.
    EXPECT_TRUE(container->isClosed());
    ASSERT_TRUE(controller.modelContainer.get());
    EXPECT_NE(controller.modelContainer.get(), container);
}

// A journal whose database is gone must not be read into a new store of the same name, and
// a new store is never made beside one that cannot be removed.
TEST_F(PersistenceControllerTest, AnOrphanedJournalIsRemovedBeforeANewStoreIsMade) {
    fs::create_directories(store.parent_path());
    {
        // A live database in WAL mode whose journal holds a table not yet checkpointed.
        sqlite3* db = nullptr;
        sqlite3_open(store.c_str(), &db);
        // With automatic checkpoints off, the table and its row stay in the -wal file and are not
        // moved into the main file while the connection is open.
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE stale(x);"
                         "INSERT INTO stale VALUES (1);", nullptr, nullptr, nullptr);
        // Copied while the connection is open, because closing the last connection checkpoints the
        // journal and deletes it.
        fs::copy_file(wal, dir / "orphan-wal");
        sqlite3_close(db);
        fs::remove(store);
        // The close has usually removed both journals already; removing a missing file is not an
        // error, so these lines just make sure before the saved journal is put back alone.
        fs::remove(wal);
        fs::remove(shm);
        fs::copy_file(dir / "orphan-wal", wal);
    }
    PersistenceController controller(store);
    settled(controller);
    ASSERT_TRUE(controller.modelContainer.get());
    // Finding the table here would mean that the old journal had been read into the new store.
    EXPECT_FALSE(hasTable(store, "stale"));

    // And when the orphan cannot be removed, no store is made beside it.
    controller.modelContainer.get()->close();
    test::TempDir other;
    fs::path otherStore = other / "MailStore.sqlite";
    // A folder with content in the journal's place, next to no database at all, so the orphan is
    // the one obstacle to creating the store.
    makeUnremovable(fs::path(otherStore.string() + "-wal"));
    PersistenceController refused(otherStore);
    settled(refused);
    EXPECT_FALSE(refused.modelContainer.get());
    ASSERT_TRUE(refused.startupFailure.get());
    EXPECT_EQ(refused.startupFailure.get()->message, kOpenMessage);
    // The check for leftovers has to come before the database file is created, or an empty store
    // would be left here.
    EXPECT_FALSE(fs::exists(otherStore));
}
