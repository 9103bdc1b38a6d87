// Optimistic thread changes, single and bulk, and their undo, through the sync engine against
// the local fake Gmail server (with its hold gate), a real store file and a fake clock.

#include <gtest/gtest.h>

#include "Data/MailStoreSchema.hpp"
#include "SyncEngineFixture.hpp"

using namespace quill;
using namespace quill::test;

namespace {

std::string threadPath(const std::string& threadId, const char* call) {
    return std::string(kThreadsPath) + "/" + threadId + "/" + call;
}

ScriptedReply failing() { return status(500); }

class ThreadMutationTest : public SyncEngineTest {
protected:
    ThreadMutationTest() { userLabels = {"Label_1", "Label_A", "Label_B"}; }

    // Inbox threads t-a … t-e, newest first, listed into the loaded inbox page; t-c has two
    // messages, one of them unread.
    void SetUp() override {
        SyncEngineTest::SetUp();
        long long date = 1700000050000;
        for (const char* id : {"a", "b", "c", "d", "e"}) {
            addMessage(id, {"INBOX", "UNREAD"}, std::string("t-") + id, std::to_string(date));
            date -= 10000;
        }
        addMessage("c2", {"INBOX", "Label_1"}, "t-c", "1700000030001");
        run(engine.syncThreads(email));
        ASSERT_EQ(pages("INBOX"), (SyncEngine::Pages{{"t-a", "t-b", "t-c", "t-d", "t-e"}}));
    }

    std::set<std::string> threadLabels(const std::string& threadId) {
        auto thread = store.thread(threadId);
        if (!thread) return {};
        auto ids = GmailThread::decodeLabelIds(thread->labelIds);
        return {ids.begin(), ids.end()};
    }
    std::set<std::string> messageLabels(const std::string& messageId) {
        auto ids = GmailMessage::decodeLabelIds(store.message(messageId)->labelIds);
        return {ids.begin(), ids.end()};
    }

    void setStoredVersion(const std::string& threadId, std::optional<std::string> version) {
        GmailThread thread = *store.thread(threadId);
        thread.historyId = std::move(version);
        run(store.main().beginWriting());
        store.main().update(thread);
        store.main().save();
    }

    // Starts `task` and runs the main loop until `gate` holds `held` requests.
    template <class T>
    void startHeld(TaskScope& scope, Task<T> task, std::optional<T>& result, const GateHandle& gate,
                   std::size_t held = 1) {
        scope.spawn([&result, task = std::move(task)]() mutable -> Task<void> { result = co_await std::move(task); });
        runMainLoopUntil([&] { return gate->heldCount() == held; }, &clock);
    }
};

// MARK: the optimistic flow

TEST_F(ThreadMutationTest, TheChangeShowsWhileHeldAndARefusalPutsBackEveryRowAndThePagePosition) {
    std::string before = dumpStore(store.path());
    std::optional<std::string> version = store.thread("t-c")->historyId;
    ASSERT_TRUE(version);
    auto gate = server.gate("POST", threadPath("t-c", "modify"));
    server.scriptEvery("POST", threadPath("t-c", "modify"), failing());
    TaskScope scope;
    std::optional<bool> result;
    startHeld(scope, engine.archiveThread("t-c"), result, gate);

    EXPECT_FALSE(threadLabels("t-c").contains("INBOX"));
    EXPECT_FALSE(messageLabels("c").contains("INBOX"));
    EXPECT_FALSE(messageLabels("c2").contains("INBOX"));
    EXPECT_EQ(pages("INBOX"), (SyncEngine::Pages{{"t-a", "t-b", "t-d", "t-e"}}));
    EXPECT_FALSE(engine.lastError());

    test::LogCapture log;
    gate->release();
    runMainLoopUntil([&] { return result.has_value(); }, &clock);
    EXPECT_FALSE(*result);
    // Every row is put back; only the stored version stays cleared, so that the next listing
    // fetches the thread again.
    EXPECT_FALSE(store.thread("t-c")->historyId);
    setStoredVersion("t-c", version);
    EXPECT_EQ(dumpStore(store.path()), before);
    EXPECT_EQ(pages("INBOX"), (SyncEngine::Pages{{"t-a", "t-b", "t-c", "t-d", "t-e"}}));
    ASSERT_TRUE(engine.lastError());
    EXPECT_TRUE(hasLine(log, "SyncEngine/error: archiveThread: failed — " + engine.lastErrorDescription()));
    expectStoreInvariants();
}

TEST_F(ThreadMutationTest, AMessageStoredWhileTheRequestIsOutKeepsItsLabelsWhenTheChangeIsPutBack) {
    auto gate = server.gate("POST", threadPath("t-a", "modify"));
    server.scriptEvery("POST", threadPath("t-a", "modify"), failing());
    TaskScope scope;
    std::optional<bool> result;
    startHeld(scope, engine.markThreadRead("t-a"), result, gate);
    // A reply arrives and is stored while the change is on its way.
    addMessage("a2", {"INBOX", "UNREAD", "Label_9"}, "t-a", "1700000090000");
    run(engine.loadThread("t-a", email));
    gate->release();
    runMainLoopUntil([&] { return result.has_value(); }, &clock);

    EXPECT_FALSE(*result);
    EXPECT_EQ(messageLabels("a"), (std::set<std::string>{"INBOX", "UNREAD"}));
    EXPECT_EQ(messageLabels("a2"), (std::set<std::string>{"INBOX", "UNREAD", "Label_9"}));
    EXPECT_EQ(store.thread("t-a")->messageCount, 2);
    EXPECT_FALSE(store.thread("t-a")->isRead);
}

TEST_F(ThreadMutationTest, AFailedLocalWriteIsLoggedLeavesThePagesAndStillSends) {
    store.rawExec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON \"GmailThread\" WHEN OLD.\"threadId\" = 't-b' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    std::string before = dumpStore(store.path());
    test::LogCapture log;
    EXPECT_TRUE(run(engine.archiveThread("t-b")));
    EXPECT_EQ(dumpStore(store.path()), before);
    EXPECT_EQ(pages("INBOX")[0].size(), 5u);
    EXPECT_EQ(server.requestCount("POST", threadPath("t-b", "modify")), 1u);
    auto lines = syncLines(log);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("SyncEngine/error: archiveThread: local change failed — ") &&
               line.find("disk full") != std::string::npos;
    }));
}

// MARK: single-thread actions

TEST_F(ThreadMutationTest, EachActionSendsItsRequestAndChangesItsLabelsLocally) {
    using Labels = std::set<std::string>;
    struct Case {
        const char* name;
        std::function<Task<bool>(SyncEngine&, std::string)> action;
        const char* call;
        nlohmann::json body;
        Labels after;  // t-c's labels afterwards; it starts with INBOX, UNREAD, Label_1
    };
    std::vector<Case> cases{
        {"markThreadRead", [](SyncEngine& e, std::string id) { return e.markThreadRead(id); }, "modify",
         {{"removeLabelIds", {"UNREAD"}}}, {"INBOX", "Label_1"}},
        {"markThreadUnread", [](SyncEngine& e, std::string id) { return e.markThreadUnread(id); }, "modify",
         {{"addLabelIds", {"UNREAD"}}}, {"INBOX", "Label_1", "UNREAD"}},
        {"starThread", [](SyncEngine& e, std::string id) { return e.starThread(id); }, "modify",
         {{"addLabelIds", {"STARRED"}}}, {"INBOX", "Label_1", "UNREAD", "STARRED"}},
        {"unstarThread", [](SyncEngine& e, std::string id) { return e.unstarThread(id); }, "modify",
         {{"removeLabelIds", {"STARRED"}}}, {"INBOX", "Label_1", "UNREAD"}},
        {"archiveThread", [](SyncEngine& e, std::string id) { return e.archiveThread(id); }, "modify",
         {{"removeLabelIds", {"INBOX"}}}, {"Label_1", "UNREAD"}},
        {"reportSpam", [](SyncEngine& e, std::string id) { return e.reportSpam(id); }, "modify",
         {{"addLabelIds", {"SPAM"}}, {"removeLabelIds", {"INBOX"}}}, {"Label_1", "UNREAD", "SPAM"}},
        {"modifyThreadLabels",
         [](SyncEngine& e, std::string id) { return e.modifyThreadLabels(id, {"Label_A", "Label_B"}, {"Label_B"}); },
         "modify", {{"addLabelIds", {"Label_A"}}}, {"Label_1", "UNREAD", "SPAM", "Label_A"}},
        {"trashThread", [](SyncEngine& e, std::string id) { return e.trashThread(id); }, "trash", nullptr,
         {"Label_1", "SPAM", "Label_A", "TRASH"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        test::LogCapture log;
        EXPECT_TRUE(run(c.action(engine, "t-c")));
        EXPECT_EQ(threadLabels("t-c"), c.after);
        auto thread = store.thread("t-c");
        EXPECT_EQ(thread->isRead, !c.after.contains("UNREAD"));
        EXPECT_EQ(thread->isStarred, c.after.contains("STARRED"));
        // Every message gets the added labels, also those that lacked the removed ones.
        for (const char* message : {"c", "c2"})
            for (const char* label : {"UNREAD", "STARRED", "SPAM", "TRASH", "INBOX"})
                if (!c.after.contains(label)) EXPECT_FALSE(messageLabels(message).contains(label)) << message << label;
        auto requests = server.requests("POST", std::string(kThreadsPath) + "/*");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, threadPath("t-c", c.call));
        if (c.body.is_null())
            EXPECT_TRUE(requests[0].body.empty());
        else
            EXPECT_EQ(requests[0].jsonBody(), c.body);
        EXPECT_TRUE(hasLine(log, std::string("SyncEngine/info: ") + c.name + ": succeeded for t-c"));
        expectStoreInvariants();
        // The server holds the same labels as the store.
        if (c.after.contains("TRASH")) break;
        run(engine.loadThread("t-c", email));
        EXPECT_EQ(threadLabels("t-c"), c.after);
    }
}

TEST_F(ThreadMutationTest, AnEmptyLabelChangeSendsNothingAndAnUnstoredThreadIsStillSent) {
    server.script("POST", threadPath("t-a", "modify"), {status(400)});
    EXPECT_FALSE(run(engine.starThread("t-a")));
    ASSERT_TRUE(engine.lastError());
    server.clearRequests();
    EXPECT_TRUE(run(engine.modifyThreadLabels("t-a", {"Label_X"}, {"Label_X"})));
    EXPECT_TRUE(run(engine.modifyThreadLabels("t-a", {}, {})));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(engine.lastError());

    // Not stored locally: nothing changes here, the server is still told.
    std::string before = dumpStore(store.path());
    auto ids = server.addSyntheticThreads(email, 1, {"INBOX"});
    EXPECT_TRUE(run(engine.archiveThread(ids[0])));
    EXPECT_EQ(dumpStore(store.path()), before);
    EXPECT_EQ(server.requestCount("POST", threadPath(ids[0], "modify")), 1u);
}

TEST_F(ThreadMutationTest, PagesOfLoadedLabelsTakeTheThreadAtItsDatePlaceAndUnloadedOnesStayUnlisted) {
    run(engine.syncThreadsForLabel("UNREAD", email, false));
    ASSERT_EQ(pages("UNREAD"), (SyncEngine::Pages{{"t-a", "t-b", "t-c", "t-d", "t-e"}}));
    run(engine.markThreadRead("t-c"));
    EXPECT_EQ(pages("UNREAD"), (SyncEngine::Pages{{"t-a", "t-b", "t-d", "t-e"}}));
    run(engine.markThreadUnread("t-c"));
    EXPECT_EQ(pages("UNREAD"), (SyncEngine::Pages{{"t-a", "t-b", "t-c", "t-d", "t-e"}}));
    // STARRED is not loaded: no entry appears.
    run(engine.starThread("t-c"));
    EXPECT_FALSE(engine.threadPages().contains("STARRED"));
    // Archiving leaves the all-mail pages alone.
    run(engine.syncThreadsForLabel(std::nullopt, email, false));
    auto allMail = pages("ALL_MAIL");
    run(engine.archiveThread("t-a"));
    EXPECT_EQ(pages("ALL_MAIL"), allMail);
}

// MARK: verification-code messages

TEST_F(ThreadMutationTest, TrashingACodeMessageChecksTheCodeAndTheReply) {
    auto code = [&](std::string id, std::string account) {
        return VerificationCode(std::move(id), "123456", std::move(account), "s@example.com", "example.com", 0.0);
    };
    // An id that does not start with its account: nothing is sent.
    EXPECT_THROW(run(engine.trashVerificationMessage(code("other@example.com:a", email))), APIError);
    EXPECT_EQ(server.requestCount("POST", "/gmail/v1/users/me/messages/*"), 0u);

    // A reply for another message, or without TRASH: refused, the store keeps its labels.
    for (const char* reply : {R"({"id":"zzz","threadId":"t-a","labelIds":["TRASH"]})",
                              R"({"id":"a","threadId":"t-a","labelIds":["INBOX"]})", R"({"id":"a","threadId":"t-a"})"}) {
        SCOPED_TRACE(reply);
        server.script("POST", "/gmail/v1/users/me/messages/a/trash", {body(reply)});
        try {
            run(engine.trashVerificationMessage(code(email + ":a", email)));
            ADD_FAILURE() << "accepted";
        } catch (const APIError& e) {
            EXPECT_EQ(e.kind(), APIError::Kind::invalidResponse);
        }
        EXPECT_EQ(messageLabels("a"), (std::set<std::string>{"INBOX", "UNREAD"}));
    }
    EXPECT_FALSE(engine.lastError());

    // Accepted: the server's labels are stored and the loaded pages rebuilt.
    run(engine.syncThreadsForLabel("TRASH", email, false));
    run(engine.trashVerificationMessage(code(email + ":a", email)));
    EXPECT_TRUE(messageLabels("a").contains("TRASH"));
    EXPECT_EQ(pages("TRASH"), (SyncEngine::Pages{{"t-a"}}));
}

// A listing fetches a code message's conversation, the server reads it, and the message is moved
// to the trash before the listing's reply comes back: that copy, from before the trash, must not
// put the message back where it was. It is stored showing the trash on that message alone, and
// as no version of the thread, so that the next listing fetches it again.
TEST_F(ThreadMutationTest, ACopyFetchedBeforeACodeMessageWasTrashedNeverBringsItBack) {
    struct Case {
        const char* name;
        const char* messageId;
        const char* threadId;
        std::vector<std::string> others;
    };
    const std::vector<Case> cases{
        {"the conversation's only message", "a", "t-a", {}},
        {"one message of two", "c2", "t-c", {"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store holds no version the server knows (another client changed the thread), so
        // the listing fetches it.
        setStoredVersion(c.threadId, std::nullopt);
        auto copyHeld = server.replyGate("GET", std::string(kThreadsPath) + "/" + c.threadId);
        TaskScope scope;
        bool listed = false;
        scope.spawn([&]() -> Task<void> {
            co_await engine.syncThreadsForLabel(std::string("INBOX"), email, true);
            listed = true;
        });
        runMainLoopUntil([&] { return copyHeld->heldCount() == 1; }, &clock);
        run(engine.trashVerificationMessage(
            VerificationCode(email + ":" + c.messageId, "123456", email, "s@example.com", "example.com", 0.0)));
        ASSERT_TRUE(messageLabels(c.messageId).contains("TRASH"));
        copyHeld->release();
        runMainLoopUntil([&] { return listed; }, &clock);

        EXPECT_TRUE(messageLabels(c.messageId).contains("TRASH"));
        for (const std::string& other : c.others) EXPECT_FALSE(messageLabels(other).contains("TRASH")) << other;
        EXPECT_TRUE(threadLabels(c.threadId).contains("TRASH"));
        EXPECT_FALSE(store.thread(c.threadId)->historyId);
        expectStoreInvariants();

        // The next listing that names the thread fetches it again, and agrees with the server.
        server.clearRequests();
        run(engine.syncThreadsForLabel(std::string("TRASH"), email, true));
        EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/" + c.threadId), 1u);
        EXPECT_TRUE(messageLabels(c.messageId).contains("TRASH"));
        EXPECT_TRUE(store.thread(c.threadId)->historyId);
    }
}

TEST_F(ThreadMutationTest, ACodeOfAnotherAccountIsMovedButRebuildsNoPages) {
    std::string second = uniqueEmail("bea");
    server.addAccount(second, "Bea");
    signIn(second);
    store.addAccount(second, false);
    server.addMessage(second, GmailMessageSpec{.id = "b1", .threadId = "tb1"}.json());
    auto before = engine.threadPages();
    run(engine.trashVerificationMessage(VerificationCode(second + ":b1", "1", second, "s@example.com", "example.com", 0.0)));
    auto requests = server.requests("POST", "/gmail/v1/users/me/messages/b1/trash");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].account, second);
    auto labels = server.messageLabelIds(second, "b1");
    EXPECT_NE(std::find(labels.begin(), labels.end(), "TRASH"), labels.end());
    EXPECT_EQ(engine.threadPages(), before);
}

// MARK: bulk

TEST_F(ThreadMutationTest, BulkPutsBackOnlyTheFailedThreadsEachToItsOwnPlace) {
    // t-b and t-c fail (neighbours on one page), t-d succeeds.
    std::string before = dumpStore(store.path());
    for (const char* id : {"t-b", "t-c"}) server.scriptEvery("POST", threadPath(id, "modify"), failing());
    test::LogCapture log;
    BulkOperationResult result = run(engine.bulkArchive({"t-b", "t-c", "t-d"}));
    EXPECT_EQ(result.successCount, 1);
    EXPECT_EQ(result.failureCount, 2);
    EXPECT_EQ(result.errors.size(), 2u);
    EXPECT_TRUE(result.errors.contains("t-b") && result.errors.contains("t-c"));
    EXPECT_EQ(pages("INBOX"), (SyncEngine::Pages{{"t-a", "t-b", "t-c", "t-e"}}));
    EXPECT_TRUE(threadLabels("t-b").contains("INBOX"));
    EXPECT_TRUE(threadLabels("t-c").contains("INBOX"));
    EXPECT_FALSE(threadLabels("t-d").contains("INBOX"));
    ASSERT_TRUE(engine.lastError());
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: bulkArchive: starting for 3 threads"));
    expectStoreInvariants();

    // One of three: counts 2/1.
    server.clearScripts();
    server.scriptEvery("POST", threadPath("t-a", "modify"), failing());
    result = run(engine.bulkStar({"t-a", "t-b", "t-e"}));
    EXPECT_EQ(result.successCount, 2);
    EXPECT_EQ(result.failureCount, 1);
    EXPECT_FALSE(threadLabels("t-a").contains("STARRED"));
    EXPECT_TRUE(threadLabels("t-b").contains("STARRED"));
    EXPECT_TRUE(engine.lastError());
}

TEST_F(ThreadMutationTest, BulkTrashAndLabelChangesSendWhatTheySayAndAnEmptyListSendsNothing) {
    server.clearRequests();
    BulkOperationResult result = run(engine.bulkTrash({"t-a", "t-b"}));
    EXPECT_TRUE(result.isFullSuccess());
    EXPECT_FALSE(engine.lastError());
    EXPECT_EQ(threadLabels("t-a"), (std::set<std::string>{"TRASH"}));
    for (const auto& request : server.requests("POST", std::string(kThreadsPath) + "/*")) {
        EXPECT_TRUE(request.path.ends_with("/trash"));
        EXPECT_TRUE(request.body.empty());
    }
    EXPECT_EQ(pages("INBOX"), (SyncEngine::Pages{{"t-c", "t-d", "t-e"}}));

    server.clearRequests();
    test::LogCapture log;
    result = run(engine.bulkModifyLabels({"t-c", "t-d"}, {"Label_A", "Label_B"}, {"Label_B", "INBOX"}));
    EXPECT_TRUE(result.isFullSuccess());
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: bulkModifyLabels: starting for 2 threads, add=[Label_A, Label_B], "
                             "remove=[Label_B, INBOX]"));
    auto modifies = server.requests("POST", threadPath("t-d", "modify"));
    ASSERT_EQ(modifies.size(), 1u);
    EXPECT_EQ(modifies[0].jsonBody(), nlohmann::json({{"addLabelIds", {"Label_A"}}, {"removeLabelIds", {"INBOX"}}}));
    EXPECT_EQ(threadLabels("t-d"), (std::set<std::string>{"Label_A", "UNREAD"}));

    server.clearRequests();
    EXPECT_EQ(run(engine.bulkModifyLabels({"t-c"}, {"Label_A"}, {"Label_A"})).totalCount(), 0);
    EXPECT_EQ(run(engine.bulkMarkRead({})).totalCount(), 0);
    EXPECT_TRUE(server.requests().empty());
}

// MARK: undo

TEST_F(ThreadMutationTest, RestoreSendsUntrashThenOneModifyAndPutsTheThreadBack) {
    ThreadUndoSnapshot snapshot{"t-a", {"INBOX", "UNREAD"}};
    run(engine.trashThread("t-a"));
    server.clearRequests();
    EXPECT_TRUE(run(engine.restoreThread(snapshot)));
    auto posts = server.requests("POST", std::string(kThreadsPath) + "/*");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].path, threadPath("t-a", "untrash"));
    EXPECT_EQ(posts[1].path, threadPath("t-a", "modify"));
    EXPECT_EQ(posts[1].jsonBody(), nlohmann::json({{"addLabelIds", {"INBOX", "UNREAD"}}}));
    EXPECT_EQ(threadLabels("t-a"), (std::set<std::string>{"INBOX", "UNREAD"}));
    EXPECT_EQ(pages("INBOX"), (SyncEngine::Pages{{"t-a", "t-b", "t-c", "t-d", "t-e"}}));

    // Equal sets: nothing is sent, lastError stays.
    server.clearRequests();
    run(engine.archiveThread("t-zz-not-stored"));
    server.clearRequests();
    ASSERT_TRUE(engine.lastError());
    EXPECT_TRUE(run(engine.restoreThread({"t-a", {"UNREAD", "INBOX", "INBOX"}})));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(engine.lastError());

    // Undo of spam: one modify that adds INBOX and removes SPAM, no trash call.
    run(engine.reportSpam("t-b"));
    server.clearRequests();
    EXPECT_TRUE(run(engine.restoreThread({"t-b", {"INBOX", "UNREAD"}})));
    posts = server.requests("POST", std::string(kThreadsPath) + "/*");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].jsonBody(), nlohmann::json({{"addLabelIds", {"INBOX"}}, {"removeLabelIds", {"SPAM"}}}));
}

TEST_F(ThreadMutationTest, AFailedModifyAfterUntrashLeavesTheThreadInTheTrashLocally) {
    run(engine.trashThread("t-a"));
    server.scriptEvery("POST", threadPath("t-a", "modify"), failing());
    EXPECT_FALSE(run(engine.restoreThread({"t-a", {"INBOX", "UNREAD"}})));
    EXPECT_EQ(threadLabels("t-a"), (std::set<std::string>{"TRASH"}));
    EXPECT_EQ(server.requestCount("POST", threadPath("t-a", "untrash")), 1u);
    EXPECT_TRUE(engine.lastError());
}

TEST_F(ThreadMutationTest, ThreeSnapshotsWithTheSecondFailingRestoreTheOthers) {
    BulkOperationResult archived = run(engine.bulkArchive({"t-a", "t-b", "t-c"}));
    ASSERT_TRUE(archived.isFullSuccess());
    server.scriptEvery("POST", threadPath("t-b", "modify"), failing());
    BulkOperationResult result = run(engine.restoreThreads(
        {{"t-a", {"INBOX", "UNREAD"}}, {"t-b", {"INBOX", "UNREAD"}}, {"t-c", {"INBOX", "UNREAD", "Label_1"}}}));
    EXPECT_EQ(result.successCount, 2);
    EXPECT_EQ(result.failureCount, 1);
    ASSERT_TRUE(result.errors.contains("t-b"));
    EXPECT_TRUE(threadLabels("t-a").contains("INBOX"));
    EXPECT_FALSE(threadLabels("t-b").contains("INBOX"));
    EXPECT_TRUE(threadLabels("t-c").contains("INBOX"));
    // The third restore reached the server, which cleared the second one's error.
    EXPECT_FALSE(engine.lastError());
    EXPECT_TRUE(run(engine.restoreThreads({})).isFullSuccess());
}

TEST_F(ThreadMutationTest, ARestoreFailingWithoutARecordedErrorGetsTheFallbackText) {
    // The session ends while the restore is held: the failure is not recorded for the new one.
    auto gate = server.gate("POST", threadPath("t-a", "modify"));
    server.scriptEvery("POST", threadPath("t-a", "modify"), failing());
    TaskScope scope;
    std::optional<BulkOperationResult> result;
    startHeld(scope, engine.restoreThreads({{"t-a", {"INBOX", "UNREAD", "Label_Z"}}}), result, gate);
    engine.resetSessionCaches();
    gate->release();
    runMainLoopUntil([&] { return result.has_value(); }, &clock);
    ASSERT_TRUE(result->errors.contains("t-a"));
    try {
        std::rethrow_exception(result->errors.at("t-a"));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unknown restore failure.");
    }
    EXPECT_FALSE(engine.lastError());
}

// MARK: changes the server has not confirmed

TEST_F(ThreadMutationTest, AChangeLostWithTheProcessIsRepairedByTheNextListing) {
    auto gate = server.gate("POST", threadPath("t-c", "modify"));
    {
        // A run of the program that archives t-c and ends before the server hears of it: its
        // engine goes with the request on its way, then the task that waited for the change.
        auto ended = std::make_unique<SyncEngine>(client, store.container);
        TaskScope scope;
        std::optional<bool> result;
        startHeld(scope, ended->archiveThread("t-c"), result, gate);
        ASSERT_FALSE(threadLabels("t-c").contains("INBOX"));
        ended.reset();
    }
    // The next run, on the same store file; the server has not acted on the request.
    auto reopened = ModelContainer::open(store.path(), mailStoreSchema());
    SyncEngine next(client, reopened);
    server.clearRequests();
    run(next.syncThreadsForLabel(std::string("INBOX"), email, true));

    EXPECT_EQ(gate->heldCount(), 1u);
    EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/*"), 1u);
    EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/t-c"), 1u);
    EXPECT_EQ(threadLabels("t-c"), (std::set<std::string>{"INBOX", "UNREAD", "Label_1"}));
    EXPECT_TRUE(messageLabels("c").contains("INBOX"));
    EXPECT_TRUE(store.thread("t-c")->historyId);
    EXPECT_EQ(next.threadPages().at("INBOX"), (SyncEngine::Pages{{"t-a", "t-b", "t-c", "t-d", "t-e"}}));
    expectStoreInvariants();
}

TEST_F(ThreadMutationTest, ACopyFetchedWhileTheChangeIsOnItsWayKeepsShowingTheChange) {
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "accepted");
        server.clearScripts();
        auto gate = server.gate("POST", threadPath("t-c", "modify"));
        if (refused) server.scriptEvery("POST", threadPath("t-c", "modify"), failing());
        TaskScope scope;
        std::optional<bool> result;
        startHeld(scope, engine.archiveThread("t-c"), result, gate);

        // The inbox is listed again and the conversation opened: the server still holds t-c
        // in the inbox.
        server.clearRequests();
        run(engine.syncThreadsForLabel(std::string("INBOX"), email, true));
        run(engine.loadThread("t-c", email));
        EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/t-c"), 2u);
        EXPECT_EQ(threadLabels("t-c"), (std::set<std::string>{"UNREAD", "Label_1"}));
        EXPECT_EQ(messageLabels("c"), (std::set<std::string>{"UNREAD"}));
        EXPECT_EQ(messageLabels("c2"), (std::set<std::string>{"Label_1"}));
        EXPECT_FALSE(store.thread("t-c")->historyId);
        expectStoreInvariants();

        gate->release();
        runMainLoopUntil([&] { return result.has_value(); }, &clock);
        EXPECT_EQ(*result, !refused);
        EXPECT_EQ(threadLabels("t-c").contains("INBOX"), refused);
        EXPECT_EQ(messageLabels("c").contains("INBOX"), refused);

        // The next listing agrees with the server.
        server.clearRequests();
        run(engine.syncThreadsForLabel(std::string("INBOX"), email, true));
        EXPECT_EQ(threadLabels("t-c").contains("INBOX"), refused);
        EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/t-c"), refused ? 1u : 0u);
        expectStoreInvariants();
    }
}

// A listing fetches the thread while its change is on the way (the change cleared the stored
// version, so the listing fetches it): the server reads the thread before the change reaches it.
// The two answers come in either order; neither order may bring the old labels back, in the
// store or in the list read from it at the next start. A copy stored after the change's answer
// is no version of the thread; one stored before it shows the change, and the answer then finds
// the store holding exactly the thread it answers with, whose version the copy takes.
TEST_F(ThreadMutationTest, ACopyFetchedBeforeTheChangeReachedTheServerNeverUndoesIt) {
    struct Case {
        const char* name;
        std::function<Task<bool>(const std::string&)> change;
        // The label the change takes from the thread, and the list it thus leaves.
        const char* label;
        // The copy's answer comes first; else the change's does.
        bool copyFirst;
    };
    const std::vector<Case> cases{
        {"archive, answered before the copy", [&](const std::string& id) { return engine.archiveThread(id); }, "INBOX",
         false},
        {"archive, answered after the copy", [&](const std::string& id) { return engine.archiveThread(id); }, "INBOX",
         true},
        {"mark read, answered before the copy", [&](const std::string& id) { return engine.markThreadRead(id); },
         "UNREAD", false},
        {"mark read, answered after the copy", [&](const std::string& id) { return engine.markThreadRead(id); }, "UNREAD",
         true},
    };
    const std::vector<std::string> threadIds{"t-a", "t-b", "t-c", "t-d"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string& id = threadIds[i];
        SCOPED_TRACE(c.name);
        auto changeHeld = server.gate("POST", threadPath(id, "modify"));
        auto copyHeld = server.replyGate("GET", std::string(kThreadsPath) + "/" + id);
        TaskScope scope;
        std::optional<bool> changed;
        startHeld(scope, c.change(id), changed, changeHeld);
        ASSERT_FALSE(threadLabels(id).contains(c.label));
        bool listed = false;
        scope.spawn([&]() -> Task<void> {
            co_await engine.syncThreadsForLabel(std::string("INBOX"), email, true);
            listed = true;
        });
        runMainLoopUntil([&] { return copyHeld->heldCount() == 1; }, &clock);
        if (c.copyFirst) {
            copyHeld->release();
            runMainLoopUntil([&] { return listed; }, &clock);
            changeHeld->release();
            runMainLoopUntil([&] { return changed.has_value(); }, &clock);
        } else {
            changeHeld->release();
            runMainLoopUntil([&] { return changed.has_value(); }, &clock);
            copyHeld->release();
            runMainLoopUntil([&] { return listed; }, &clock);
        }
        ASSERT_TRUE(*changed);
        EXPECT_FALSE(threadLabels(id).contains(c.label));
        for (const std::string& messageId : server.threadMessageIds(email, id))
            EXPECT_FALSE(messageLabels(messageId).contains(c.label)) << messageId;
        EXPECT_EQ(store.thread(id)->historyId.has_value(), c.copyFirst);
        expectStoreInvariants();

        // The next start shows the stored list before its listing answers.
        {
            SyncEngine next(client, ModelContainer::open(store.path(), mailStoreSchema()));
            run(next.showStoredFirstPage(std::string(c.label), email));
            auto shown = next.threadPages().count(c.label) ? next.threadPages().at(c.label)[0] : std::vector<std::string>{};
            EXPECT_TRUE(std::find(shown.begin(), shown.end(), id) == shown.end());
        }

        // The next listing that names the thread fetches it again unless the store holds its
        // version, and agrees with the server.
        server.clearRequests();
        run(engine.syncThreadsForLabel(std::nullopt, email, true));
        EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/" + id), c.copyFirst ? 0u : 1u);
        EXPECT_FALSE(threadLabels(id).contains(c.label));
        EXPECT_TRUE(store.thread(id)->historyId);
    }
}

// A change the server accepted leaves the stored copy at the version the server answered with,
// when the store holds exactly that thread: the next listing (the next start's) fetches nothing
// for it. A refused change, or an answer showing what the store does not hold (a message that
// came meanwhile, labels another client changed), leaves no version: the next listing fetches
// exactly those threads.
TEST_F(ThreadMutationTest, AnAcceptedChangeKeepsTheServersVersionAndOnlyAnUnheldOneIsFetchedAgain) {
    using Ids = std::set<std::string>;
    struct Case {
        const char* name;
        std::function<void()> change;
        Ids touched;
        Ids unversioned;
    };
    std::vector<Case> cases{
        {"read", [&] { run(engine.markThreadRead("t-a")); }, {"t-a"}, {}},
        {"archive", [&] { run(engine.archiveThread("t-c")); }, {"t-c"}, {}},
        {"refused star",
         [&] {
             server.script("POST", threadPath("t-b", "modify"), {status(400)});
             run(engine.starThread("t-b"));
         },
         {"t-b"},
         {"t-b"}},
        {"a message came before the change",
         [&] {
             addMessage("a2", {"INBOX", "UNREAD"}, "t-a", "1700000060000");
             run(engine.markThreadRead("t-a"));
         },
         {"t-a"},
         {"t-a"}},
        {"another client starred a message before the change",
         [&] {
             run(client.requestVoid(APIEndpoint::modifyMessage("c2"), ModifyRequest{{{"STARRED"}}, std::nullopt}, email));
             run(engine.markThreadUnread("t-c"));
         },
         {"t-c"},
         {"t-c"}},
        {"bulk", [&] { run(engine.bulkMarkRead({"t-b", "t-e"})); }, {"t-b", "t-e"}, {}},
        {"undo", [&] { run(engine.restoreThread({"t-a", {"INBOX", "UNREAD"}})); }, {"t-a"}, {}},
        {"bulk undo",
         [&] { run(engine.restoreThreads({{"t-c", {"INBOX", "UNREAD", "Label_1"}}, {"t-e", {"INBOX", "UNREAD"}}})); },
         {"t-c", "t-e"},
         {}},
    };
    const Ids all{"t-a", "t-b", "t-c", "t-d", "t-e"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(engine.syncThreadsForLabel(std::nullopt, email, true));
        for (const std::string& id : all) ASSERT_TRUE(store.thread(id)->historyId) << id;
        std::map<std::string, std::optional<std::string>> before;
        for (const std::string& id : all) before[id] = store.thread(id)->historyId;
        c.change();
        for (const std::string& id : all) {
            EXPECT_EQ(!store.thread(id)->historyId, c.unversioned.contains(id)) << id;
            // An untouched thread keeps its version; a changed one has a later one.
            if (!c.touched.contains(id)) EXPECT_EQ(store.thread(id)->historyId, before[id]) << id;
        }

        // The next listings fetch exactly the threads the store holds no version of.
        server.clearRequests();
        run(engine.syncThreadsForLabel(std::nullopt, email, true));
        Ids fetched;
        for (const auto& request : server.requests("GET", std::string(kThreadsPath) + "/*"))
            fetched.insert(request.path.substr(std::string(kThreadsPath).size() + 1));
        EXPECT_EQ(fetched, c.unversioned);
        for (const std::string& id : all) EXPECT_TRUE(store.thread(id)->historyId) << id;
        expectStoreInvariants();
    }
}

// MARK: overlapping changes

TEST_F(ThreadMutationTest, OverlappingChangesOfOneThreadEndAsTheServerAnswered) {
    // The first change is held and refused; the second, sent meanwhile, is accepted or refused.
    struct Case {
        const char* name;
        bool secondFails;
        bool secondTouchesTheSameLabel;
        std::set<std::string> expected;
    };
    std::vector<Case> cases{
        {"other label accepted", false, false, {"INBOX", "UNREAD", "STARRED"}},
        {"other label refused", true, false, {"INBOX", "UNREAD"}},
        {"same label accepted", false, true, {"UNREAD"}},
        {"same label refused", true, true, {"INBOX", "UNREAD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // t-e starts as INBOX, UNREAD on both sides.
        server.clearScripts();
        run(engine.modifyThreadLabels("t-e", {"INBOX", "UNREAD"}, {"STARRED", "TRASH"}));
        ASSERT_EQ(threadLabels("t-e"), (std::set<std::string>{"INBOX", "UNREAD"}));
        auto gate = server.gate("POST", threadPath("t-e", "trash"));
        server.scriptEvery("POST", threadPath("t-e", "trash"), failing());
        // Refused at once: a retry would wait on the fake clock, which stands still while the
        // first request is held.
        if (c.secondFails) server.scriptEvery("POST", threadPath("t-e", "modify"), status(400));

        TaskScope scope;
        std::optional<bool> first, second;
        startHeld(scope, engine.trashThread("t-e"), first, gate);
        scope.spawn([&]() -> Task<void> {
            second = c.secondTouchesTheSameLabel ? co_await engine.archiveThread("t-e")
                                                 : co_await engine.starThread("t-e");
        });
        runMainLoopUntil([&] { return second.has_value(); }, &clock);
        gate->release();
        runMainLoopUntil([&] { return first.has_value(); }, &clock);
        EXPECT_FALSE(*first);
        EXPECT_EQ(*second, !c.secondFails);
        EXPECT_EQ(threadLabels("t-e"), c.expected);
        EXPECT_EQ(messageLabels("e"), c.expected);
        EXPECT_EQ(engine.threadPages().at("INBOX")[0].back() == "t-e", c.expected.contains("INBOX"));
    }
}

}  // namespace
