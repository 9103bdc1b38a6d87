/*
 * Runs the SQLite-backed model layer against real files in a temporary folder, with two small
 * models, Folder and Note, described by their ModelTraits. A ModelContainer opens the file for a
 * schema, and ModelContexts on it insert, update, remove and fetch; changes become visible to
 * other contexts at save and vanish on rollback, on a failing write or with the context. Raw
 * SQLite helpers look at the file from outside the layer or prepare it beforehand. Later tests put
 * contexts on several threads to check change notices, the single write lock and the binding of a
 * context to its executor.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

using namespace std::string_literals;

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Platform/Store/StoreError.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

namespace quill {

namespace {

// The owner side of the link from Note. Its name is unique by the options below, which is how the
// tests provoke a constraint failure.
struct Folder {
    PersistentID<Folder> id;
    std::string name;
};

// Covers the kinds of field the layer must store: text, optional text, a flag, an integer, a date,
// a list and a link to another model.
struct Note {
    PersistentID<Note> id;
    std::string title;
    std::optional<std::string> body;
    bool pinned = false;
    // Must agree with the default "7" in the traits, so that a new note and a row from before the
    // column existed read alike.
    std::int64_t revision = 7;
    Date created{};
    std::vector<std::string> tags;
    std::optional<PersistentID<Folder>> folder;
};

}  // namespace

template <>
struct ModelTraits<Folder> {
    static constexpr std::string_view entityName = "Folder";
    static constexpr auto fields = std::make_tuple(field("name", &Folder::name));
    // The tests reuse folder names on purpose: a second "Work" fails here, and a name whose insert
    // was rolled back is free again.
    static EntityOptions options() { return {.uniques = {{"name"}}}; }
};

template <>
struct ModelTraits<Note> {
    static constexpr std::string_view entityName = "Note";
    // The third argument is an SQL default. A column that has one can be added to a table that
    // already holds rows; title and created have none, so an older store must bring them along.
    static constexpr auto fields = std::make_tuple(
        field("title", &Note::title), field("body", &Note::body), field("pinned", &Note::pinned, "0"),
        field("revision", &Note::revision, "7"), field("created", &Note::created), field("tags", &Note::tags, "'[]'"),
        link("folder", &Note::folder, DeleteRule::cascade));
    // Uniqueness covers the pair, so the same title may appear in different folders. Only created
    // is listed as an index, yet the first test also expects one for the folder link.
    static EntityOptions options() { return {.uniques = {{"title", "folder"}}, .indexes = {"created"}}; }
};

namespace {

// Only the minor number varies, which is enough to make one store newer than another.
StoreSchema notesSchema(int minor = 0) { return StoreSchema::make<Folder, Note>(1, minor, 0); }

// Builds an unsaved note whose id is still unset; seconds count from the epoch of Date and serve
// to give notes a known order.
Note note(std::string title, std::optional<PersistentID<Folder>> folder, int seconds = 0) {
    Note n;
    n.title = std::move(title);
    n.folder = folder;
    n.created = Date(std::chrono::seconds(seconds));
    return n;
}

// Reads one integer with a connection of the test's own, outside the layer.
std::int64_t rawInteger(const std::filesystem::path& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    // A statement that failed to prepare is null and does not step to a row, so the helper answers
    // -1, a value that no test expects.
    std::int64_t value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

void rawExec(const std::filesystem::path& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // Copied before sqlite3_free releases the text, and the connection is closed before the throw,
    // so a failing statement leaks neither. The pointer is null when there was no error.
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(message);
}

class StoreTest : public ::testing::Test {
protected:
    // Declared before path because members are initialised in that order and path is built from
    // it. GoogleTest makes a new fixture object for each test, so no store is shared between
    // tests.
    test::TempDir dir;
    std::filesystem::path path = dir / "notes.sqlite";
};

}  // namespace

TEST_F(StoreTest, OpenCreatesTheSchemaInWalModeWithTheVersion) {
    auto container = ModelContainer::open(path, notesSchema());
    EXPECT_EQ(container->path(), path);
    // The schema is version 1.0.0, which the file holds as 10000.
    EXPECT_EQ(rawInteger(path, "PRAGMA user_version"), 10000);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The text belongs to the statement, so it has to be compared before the finalize below.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(rawInteger(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'Note_folder'"), 1);
    EXPECT_EQ(rawInteger(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'Note_created'"), 1);

    // Reopening an existing store keeps its rows.
    {
        // The inner block ends the context before the container it refers to is reset.
        ModelContext context(*container);
        Folder f{{}, "Work"};
        context.insert(f);
        context.save();
    }
    container.reset();
    auto reopened = ModelContainer::open(path, notesSchema());
    ModelContext context(*reopened);
    EXPECT_EQ(context.fetchCount<Folder>(), 1);
}

TEST_F(StoreTest, OpeningAFileThatIsNotADatabaseFailsWithSQLitesCode) {
    // The temporary stream is destroyed at the end of this statement, so all 4096 bytes are in the
    // file before the open.
    std::ofstream(path) << std::string(4096, 'x');
    try {
        ModelContainer::open(path, notesSchema());
        FAIL() << "opened a file that is not a database";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.code(), SQLITE_NOTADB);
        EXPECT_NE(std::string(error.what()).find("file is not a database"), std::string::npos) << error.what();
        // 26 is the number of SQLITE_NOTADB: the message must carry the code as well as the text
        // from SQLite.
        EXPECT_NE(std::string(error.what()).find("26"), std::string::npos) << error.what();
    }
}

TEST_F(StoreTest, AStoreOfANewerSchemaVersionIsRefused) {
    // Creates the store as version 1.1.0 and closes it at once; the 1.0.0 schema below is then the
    // older one and must not open it.
    ModelContainer::open(path, notesSchema(1)).reset();
    EXPECT_THROW(ModelContainer::open(path, notesSchema(0)), StoreError);
}

TEST_F(StoreTest, AnOlderStoreGainsTheMissingDefaultedColumns) {
    // Builds the tables by hand without pinned, revision and tags, and with one row already in
    // place, so opening has to add the three columns and fill them from their defaults.
    rawExec(path,
            "CREATE TABLE Folder (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
            "CREATE TABLE Note (id INTEGER PRIMARY KEY, title TEXT NOT NULL, body TEXT, created INTEGER NOT NULL,"
            " folder INTEGER REFERENCES Folder(id) ON DELETE CASCADE);"
            "INSERT INTO Note (title, created) VALUES ('old', 5);");
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext context(*container);
    auto notes = context.fetch<Note>();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "old");
    EXPECT_EQ(notes[0].revision, 7);
    EXPECT_FALSE(notes[0].pinned);
    EXPECT_TRUE(notes[0].tags.empty());
}

TEST_F(StoreTest, ModelsRoundTripAndFetchHonoursPredicateSortAndLimit) {
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext context(*container);
    Folder work{{}, "Work"};
    context.insert(work);
    // The id is given by insert, not by save, so the notes below can link to the folder within the
    // same unit of work.
    ASSERT_TRUE(work.id.isStored());
    for (int i = 0; i < 5; ++i) {
        Note n = note("n" + std::to_string(i), work.id, 100 + i);
        // Odd notes get a body and even ones none. The s suffix keeps the length, so the text
        // after the nul is part of the string; a plain literal would end at the nul.
        n.body = i % 2 ? std::optional<std::string>("body\0with nul"s) : std::nullopt;
        // Quotes, a slash and a non-ASCII letter check that the list encoding gives back what it
        // was given.
        n.tags = {"a", "ü/\"x\""};
        n.created += std::chrono::nanoseconds(123);  // kept exactly
        context.insert(n);
    }
    context.save();

    // Notes n0 to n4 are created at seconds 100 to 104. The predicate drops n4, false sorts in
    // descending order and the limit keeps two, which leaves n3 and then n2.
    auto newest = context.fetch<Note>({.predicate = Predicate("\"folder\" = ? AND \"title\" != ?", work.id.rowId, "n4"),
                                       .sortBy = {{"\"created\"", false}},
                                       .fetchLimit = 2});
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].title, "n3");
    EXPECT_EQ(newest[1].title, "n2");
    EXPECT_EQ(newest[0].body, std::optional<std::string>("body\0with nul"s));
    EXPECT_EQ(newest[1].body, std::nullopt);
    EXPECT_EQ(newest[0].created, Date(std::chrono::seconds(103)) + std::chrono::nanoseconds(123));
    EXPECT_EQ(newest[0].tags, (std::vector<std::string>{"a", "ü/\"x\""}));
    EXPECT_EQ(newest[0].folder, work.id);

    newest[0].pinned = true;
    newest[0].title = "renamed";
    context.update(newest[0]);
    context.remove(newest[1]);
    context.save();
    auto reread = context.model(newest[0].id);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->pinned);
    EXPECT_EQ(reread->title, "renamed");
    // The removed model still carries its id in memory; looking it up finds no row and gives an
    // empty optional, not an error.
    EXPECT_FALSE(context.model(newest[1].id));
    EXPECT_EQ(context.fetchCount<Note>(Predicate("\"pinned\" = ?", true)), 1);

    // A hostile value stays a value.
    EXPECT_EQ(context.fetchCount<Note>(Predicate("\"title\" = ?", "x' OR '1'='1")), 0);
}

TEST_F(StoreTest, AFailureRollsBackEverythingSinceTheLastSave) {
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext context(*container);
    Folder work{{}, "Work"};
    context.insert(work);
    context.save();

    // Valid but unsaved work: it must disappear together with the duplicate that fails after it.
    Folder home{{}, "Home"};
    context.insert(home);
    Folder duplicate{{}, "Work"};
    try {
        context.insert(duplicate);
        FAIL() << "a duplicate was accepted";
    } catch (const StoreError& error) {
        EXPECT_TRUE(error.isUniqueViolation()) << error.what();
    }
    EXPECT_FALSE(context.hasChanges());
    context.save();  // nothing half-done is committed by a later save

    // A second context sees committed rows only, so it shows what the save above really left in
    // the file.
    ModelContext other(*container);
    auto folders = other.fetch<Folder>();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, "Work");
}

TEST_F(StoreTest, AMisusedWriteAlsoRollsBackEverythingSinceTheLastSave) {
    struct Case {
        const char* what;
        // The stored folder is passed in because the first case needs a model that already has a
        // row.
        std::function<void(ModelContext&, Folder& stored)> misuse;
    } cases[] = {
        {"insert of a stored model", [](ModelContext& context, Folder& stored) { context.insert(stored); }},
        {"update of a model never inserted", [](ModelContext& context, Folder&) {
             Folder loose{{}, "Loose"};
             context.update(loose);
         }},
    };
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext context(*container);
    Folder stored{{}, "Stored"};
    context.insert(stored);
    context.save();
    for (const auto& c : cases) {
        // Pending work for the misuse to undo. The same name is used in both passes, so a leftover
        // from the first would break the unique rule in the second.
        Folder home{{}, "Home"};
        context.insert(home);
        // Misuse by the caller is a logic_error, unlike the StoreError of a failing statement, but
        // the rollback is the same.
        EXPECT_THROW(c.misuse(context, stored), std::logic_error) << c.what;
        EXPECT_FALSE(context.hasChanges()) << c.what;
        context.save();
        EXPECT_EQ(context.fetchCount<Folder>(), 1) << c.what;
    }
}

TEST_F(StoreTest, UpdatingARowThatWasDeletedMeanwhileFailsAndRollsBack) {
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext context(*container);
    Folder f{{}, "Gone"};
    context.insert(f);
    context.save();
    // Deletes the row through another context, so f still holds an id although its row is gone.
    ModelContext other(*container);
    other.remove(f);
    other.save();

    Folder unrelated{{}, "Unrelated"};
    context.insert(unrelated);
    f.name = "Renamed";
    try {
        // An SQL UPDATE that matches no row is no error in itself; the layer has to report it,
        // here as SQLITE_NOTFOUND.
        context.update(f);
        FAIL() << "an update of a deleted row reported success";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.code(), SQLITE_NOTFOUND);
    }
    // Zero covers both folders: f was deleted by the other context, and Unrelated was rolled back
    // with the failed update.
    EXPECT_EQ(context.fetchCount<Folder>(), 0);
    EXPECT_THROW(context.insert(f), std::logic_error);  // already has a row id
}

TEST_F(StoreTest, ADeletedRowsIdIsNeverGivenToANewRow) {
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext context(*container);
    Folder first{{}, "First"};
    context.insert(first);
    context.save();
    // Empties the table. An ordinary SQLite rowid is one more than the largest present, so without
    // further care the next insert would get the same id again.
    context.remove(first);
    context.save();
    Folder second{{}, "Second"};
    context.insert(second);
    context.save();
    EXPECT_NE(second.id, first.id);
    EXPECT_FALSE(context.model(first.id));
}

// A model keeps the id its dropped insert was given; a later row must not get it, or an
// update of that model would overwrite the later row. Also when the table had no row yet.
TEST_F(StoreTest, AnIdOfADroppedInsertIsNeverGivenToALaterRow) {
    struct Case {
        const char* what;
        // Inserts the folder and then loses that insert in its own way. The container is passed
        // too because one case needs a context that it can end.
        std::function<void(ModelContainer&, ModelContext&, Folder&)> drop;
    } cases[] = {
        {"rolled back", [](ModelContainer&, ModelContext& context, Folder& f) {
             context.insert(f);
             context.rollback();
         }},
        {"undone by a failing write", [](ModelContainer&, ModelContext& context, Folder& f) {
             // Clash is saved on its own and stays, so only f is pending when the second Clash
             // breaks the unique rule and takes it down.
             Folder first{{}, "Clash"}, clash{{}, "Clash"};
             context.insert(first);
             context.save();
             context.insert(f);
             EXPECT_THROW(context.insert(clash), StoreError);
         }},
        {"dropped with its context", [](ModelContainer& container, ModelContext&, Folder& f) {
             // Goes out of scope at the end of the lambda without a save, which drops the insert
             // of f.
             ModelContext shortLived(container);
             shortLived.insert(f);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A file for each case, ids0 to ids2, so the ids used up by one case cannot hide a reuse
        // in the next.
        auto container = ModelContainer::open(dir / ("ids" + std::to_string(n++) + ".sqlite"), notesSchema());
        ModelContext context(*container);
        Folder dropped{{}, "Dropped"};
        c.drop(*container, context, dropped);
        // The model keeps its id after the drop; without one the comparison below would prove
        // nothing.
        ASSERT_TRUE(dropped.id.isStored()) << c.what;

        Folder later{{}, "Later"};
        context.insert(later);
        context.save();
        EXPECT_NE(later.id, dropped.id) << c.what;
        dropped.name = "Stale";
        // An id is present, so this is not the logic_error of a model never inserted: the row is
        // missing, and the store refuses the update.
        EXPECT_THROW(context.update(dropped), StoreError) << c.what;
        EXPECT_EQ(context.model(later.id)->name, "Later") << c.what;
    }
}

TEST_F(StoreTest, UnsavedChangesAreDroppedWithTheContextAndInvisibleToOthers) {
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext reader(*container);
    {
        ModelContext writer(*container);
        Folder f{{}, "Draft"};
        writer.insert(f);
        EXPECT_EQ(writer.fetchCount<Folder>(), 1);
        // The writer's transaction is still open here; the reader neither waits for it nor sees
        // the draft.
        EXPECT_EQ(reader.fetchCount<Folder>(), 0);
    }
    EXPECT_EQ(reader.fetchCount<Folder>(), 0);
}

TEST_F(StoreTest, DeletingAnOwnerCascadesToItsChildrenOnly) {
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext context(*container);
    Folder a{{}, "A"}, b{{}, "B"};
    context.insert(a);
    context.insert(b);
    // Three notes share a title, which the unique pair allows because their folders differ: a, b
    // and none.
    Note na = note("x", a.id), nb = note("x", b.id), loose = note("x", std::nullopt);
    context.insert(na);
    context.insert(nb);
    context.insert(loose);
    // Only the folder is removed by hand; na goes through the cascade of the link, while nb and
    // the unlinked note must stay.
    context.remove(a);
    context.save();
    EXPECT_FALSE(context.model(na.id));
    EXPECT_TRUE(context.model(nb.id));
    EXPECT_TRUE(context.model(loose.id));
}

TEST_F(StoreTest, ACommitOnAWorkersContextIsAnnouncedOnTheMainActor) {
    auto container = ModelContainer::open(path, notesSchema());
    std::vector<StoreChanges> notices;
    std::vector<bool> onMainThread;
    // The subscription is held in a local for the length of the test, and the vectors that the
    // callback writes to are declared before it so that they outlive it.
    auto subscription = container->observeChanges([&](const StoreChanges& changes) {
        notices.push_back(changes);
        onMainThread.push_back(isMainThread());
    });

    std::int64_t folderId = test::runTask([](ModelContainer& c) -> Task<std::int64_t> {
        // The context is created, used and destroyed inside the worker's job; only the plain row
        // id travels back to the main thread.
        co_return co_await onWorker([&c] {
            ModelContext context(c);
            Folder f{{}, "Worker"};
            context.insert(f);
            context.save();
            return f.id.rowId;
        });
    }(*container));
    // The notice is delivered by the main loop, so it may still be on its way when the worker's
    // task has returned.
    test::runMainLoopUntil([&] { return !notices.empty(); });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(onMainThread[0]);
    EXPECT_EQ(notices[0].rowsByTable.at("Folder"), std::set<std::int64_t>{folderId});
}

TEST_F(StoreTest, CommitsBetweenTwoMainLoopTurnsMakeOneNotice) {
    auto container = ModelContainer::open(path, notesSchema());
    std::vector<StoreChanges> notices;
    auto subscription = container->observeChanges([&](const StoreChanges& changes) { notices.push_back(changes); });

    std::int64_t folderId = 0, noteId = 0;
    // The main thread sits in join and does not turn its loop, so both saves are done before any
    // notice can be delivered.
    std::thread([&] {
        ModelContext context(*container);
        Folder f{{}, "Worker"};
        context.insert(f);
        context.save();
        Note n = note("one", f.id);
        context.insert(n);
        context.save();
        folderId = f.id.rowId;
        noteId = n.id.rowId;
    }).join();
    test::drainMainLoop();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rowsByTable.at("Folder"), std::set<std::int64_t>{folderId});
    EXPECT_EQ(notices[0].rowsByTable.at("Note"), std::set<std::int64_t>{noteId});

    // A cascade names the children's rows too; a rollback announces nothing.
    ModelContext context(*container);
    context.remove(PersistentID<Folder>{folderId});
    context.save();
    Folder dropped{{}, "Dropped"};
    context.insert(dropped);
    context.rollback();
    test::drainMainLoop();
    // Two in all: one for the worker's pair of commits and one for the removal. A third would mean
    // that the rollback was announced.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].rowsByTable.at("Folder"), std::set<std::int64_t>{folderId});
    EXPECT_EQ(notices[1].rowsByTable.at("Note"), std::set<std::int64_t>{noteId});
}

TEST_F(StoreTest, AnActorAndTheMainActorWriteAtTheSameTimeWithoutLosingAnything) {
    auto container = ModelContainer::open(path, notesSchema());
    SerialExecutor actor("persistence");
    constexpr int kSaves = 40;
    std::atomic<bool> actorDone{false};
    std::string actorError;
    actor.post([&] {
        try {
            // Created inside the job so that it belongs to the actor, as a context refuses use
            // from another executor.
            ModelContext context(*container);
            for (int i = 0; i < kSaves; ++i) {
                Folder f{{}, "actor" + std::to_string(i)};
                context.insert(f);
                context.save();
            }
        } catch (const std::exception& error) {
            actorError = error.what();
        }
        // Set last, after a failure too, so the main thread neither waits forever nor reads
        // actorError while it is being written.
        actorDone = true;
    });
    ModelContext& main = container->mainContext();
    test::runTask([](ModelContext& main) -> Task<void> {
        for (int i = 0; i < kSaves; ++i) {
            // Taken anew for each save, because the save ends the unit and frees the lock.
            // Inserting without it could meet the actor's lock and fail as busy.
            co_await main.beginWriting();
            Folder f{{}, "main" + std::to_string(i)};
            main.insert(f);
            main.save();
        }
    }(main));
    test::runMainLoopUntil([&] { return actorDone.load(); });
    EXPECT_EQ(actorError, "");
    // Both sides save 40 folders under different names, so 80 rows mean that neither lost a write.
    EXPECT_EQ(main.fetchCount<Folder>(), 2 * kSaves);
}

TEST_F(StoreTest, TheMainActorWaitsForTheWriteLockAsATaskWhileTheLoopRuns) {
    auto container = ModelContainer::open(path, notesSchema());
    SerialExecutor actor("persistence");
    std::promise<void> holding, release;
    // The shared future keeps the closure copyable; the actor's thread blocks on it with the write
    // lock in hand.
    actor.post([&, released = release.get_future().share()] {
        ModelContext context(*container);
        Folder f{{}, "actor"};
        context.insert(f);  // holds the write lock until released
        holding.set_value();
        released.wait();
        context.save();
    });
    // Returns only once the actor holds the lock, so the insert below is sure to meet it.
    holding.get_future().wait();

    ModelContext& main = container->mainContext();
    // A write that did not wait for the lock fails at once instead of stalling the loop.
    Folder early{{}, "early"};
    try {
        main.insert(early);
        ADD_FAILURE() << "a main-actor write went ahead while the actor held the lock";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.code(), SQLITE_BUSY);
        // The message has to name the call that the caller should have awaited.
        EXPECT_NE(std::string(error.what()).find("beginWriting"), std::string::npos) << error.what();
    }
    EXPECT_EQ(main.fetchCount<Folder>(), 0);  // reads go on meanwhile

    // The actor is let go by a job of a later turn, which only runs if the waiting write
    // leaves the loop free.
    mainActor().post([&] { release.set_value(); });
    test::runTask([](ModelContext& main) -> Task<void> {
        co_await main.beginWriting();
        Folder f{{}, "main"};
        main.insert(f);
        main.save();
    }(main));
    // The two rows are the actor's and main; early was refused and left nothing behind.
    EXPECT_EQ(main.fetchCount<Folder>(), 2);
}

TEST_F(StoreTest, ALockTakenBeforeReadingKeepsOtherWritersOutUntilTheUnitEndsEvenWithoutAWrite) {
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext& main = container->mainContext();
    // A unit can end in two ways, and each must free the lock even though nothing was written in
    // it.
    for (bool save : {true, false}) {
        SerialExecutor actor("persistence");
        std::promise<void> locked, release, done;
        std::int64_t seen = -1;
        actor.post([&, released = release.get_future().share()] {
            ModelContext context(*container);
            // Takes the lock before the first read, so the count read below cannot become outdated
            // while the unit lasts.
            context.lockForWriting();
            locked.set_value();
            released.wait();
            seen = context.fetchCount<Folder>();
            if (save)
                context.save();
            else
                context.rollback();
            done.set_value();
        });
        locked.get_future().wait();
        Folder blocked{{}, save ? "blocked after save" : "blocked after rollback"};
        // The actor has only locked, not written, and that alone must keep this insert out.
        EXPECT_THROW(main.insert(blocked), StoreError) << save;
        release.set_value();
        done.get_future().wait();
        // seen is a plain integer, read only after done is signalled. It is 0 in the first pass
        // and 1 in the second, which finds the row from after save.
        EXPECT_EQ(seen, main.fetchCount<Folder>()) << save;
        // The lock is gone with the unit: a write goes ahead at once.
        Folder after{{}, save ? "after save" : "after rollback"};
        main.insert(after);
        main.save();
    }
    // One row from each pass; the two blocked folders never arrived.
    EXPECT_EQ(main.fetchCount<Folder>(), 2);
}

TEST_F(StoreTest, AContextCanBeUsedFromInsideItsOwnQuery) {
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext context(*container);
    for (const char* name : {"Inbox", "Work"}) {
        Folder f{{}, name};
        context.insert(f);
    }
    context.save();
    std::vector<std::string> seen;
    // The outer statement stays open between rows, so the read, the insert and the commit inside
    // the callback must not disturb its place in the result.
    context.query("SELECT \"id\" FROM \"Folder\" ORDER BY \"id\"", [&](const Statement& row) {
        PersistentID<Folder> id{row.integer(0)};
        std::optional<Folder> folder = context.model(id);  // a nested read
        // ASSERT_TRUE returns from the callback alone, not from the test; the comparison of seen
        // below then catches the missing name.
        ASSERT_TRUE(folder);
        seen.push_back(folder->name);
        Note n = note("about " + folder->name, id);
        context.insert(n);  // a nested write
        context.save();     // and its commit
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"Inbox", "Work"}));
    // Counted through a new context, so the notes are known to be committed and not merely pending
    // in the first one.
    EXPECT_EQ(ModelContext(*container).fetchCount<Note>(), 2);
}

TEST_F(StoreTest, ACloseEndsEveryConnectionAndLaterUseFails) {
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext context(*container);
    Folder f{{}, "Kept"};
    context.insert(f);
    context.save();
    ModelContext& main = container->mainContext();
    // Makes the main context read once, so that close has a used connection to end there as well.
    EXPECT_EQ(main.fetchCount<Folder>(), 1);

    container->close();
    EXPECT_TRUE(container->isClosed());
    EXPECT_THROW(context.fetchCount<Folder>(), StoreError);
    EXPECT_THROW(main.fetchCount<Folder>(), StoreError);
    // The braces matter: with parentheses the statement would declare a pointer named container
    // instead of constructing a context.
    EXPECT_THROW(ModelContext{*container}, StoreError);

    // With every connection closed the files can go and a new store opens in their place.
    for (const char* suffix : {"-wal", "-shm", ""}) std::filesystem::remove(path.string() + suffix);
    auto fresh = ModelContainer::open(path, notesSchema());
    // An empty store shows that the row Kept did not come back from the removed files.
    EXPECT_EQ(ModelContext(*fresh).fetchCount<Folder>(), 0);
}

TEST_F(StoreTest, AContextRefusesUseOutsideItsExecutor) {
    auto container = ModelContainer::open(path, notesSchema());
    ModelContext context(*container);  // the main actor's
    bool refused = false;
    std::thread([&] {
        // Caught inside the thread, because an exception that leaves a thread function ends the
        // program. The join makes the plain flag readable afterwards.
        try {
            context.fetchCount<Folder>();
        } catch (const std::logic_error&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused);
}

}  // namespace quill
