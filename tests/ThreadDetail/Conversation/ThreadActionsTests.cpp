/*
 * Checks what the actions of an open thread ask of the sync engine and what follows: closing the
 * view, an undo offer, an alert or a compose window. An action starts a task and returns, so a
 * test calls it, runs the main loop until the expected calls or requests have come, and only then
 * looks at the logs. The conversation is shared through a pointer and may be changed between the
 * call and the task. The forward tests add a scripted part reader whose answer can be held back.
 */
#include <gtest/gtest.h>

#include "Compose/ComposeState.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/SharedResult.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "ThreadDetail/Conversation/RecordingThreadEnvironment.hpp"
#include "ThreadDetail/Conversation/ThreadActions.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

using test::RecordingEnvironment;

// Days count from the epoch, so a larger one is a newer message. The constructor is given "m"
// before the id, and messageId is then set to the bare id.
GmailMessage message(std::string id, int day, bool starred = false) {
    GmailMessage m("m" + id, "t1", "Subject", "Ann", "ann@example.test", R"(["me@example.test"])", std::nullopt,
                   Date(std::chrono::hours(24 * day)), "body", std::nullopt, false, starred, R"(["INBOX"])", std::nullopt,
                   std::nullopt, std::nullopt);
    m.messageId = id;
    return m;
}

// A forward's part reader with a scripted answer (or failure), recording what it was asked and
// whether on the main loop.
class ScriptedPartReader : public ForwardPartReader {
public:
    // One entry for each part asked about, in order; an empty entry means the part is sent as its
    // plain words.
    std::vector<std::optional<ForwardPart>> answer;
    bool fails = false;
    std::vector<std::vector<std::string>> asked;
    // Once a reading has run off the main loop this stays false.
    bool onMainThread = true;

    // While set, a reading answers only once the test settles it.
    std::optional<SharedResult<void>> held;

    Task<std::vector<std::optional<ForwardPart>>> read(std::vector<std::string> parts) override {
        asked.push_back(parts);
        onMainThread = onMainThread && isMainThread();
        // The answer is copied before the wait, so a test can script the next reading while this
        // one is held. The failure flag, by contrast, is read after the wait.
        std::vector<std::optional<ForwardPart>> answering = answer;
        if (held) co_await held->ignoringCancellation();
        if (fails) throw std::runtime_error("the engine ended");
        co_return answering;
    }
};

// The HTML alternative a window opened with the request sends: the state made of it, once
// every reading its forward waits for has answered.
std::string sentHTMLOf(const ComposeWindowRequest& request) {
    std::shared_ptr<ComposeState> state = request.makeComposeState();
    // The encoded message itself is dropped; running it to its end is what makes the state take in
    // the parts that were read, so the body must be looked at after this line.
    test::runTask(state->buildEncodedMessage());
    return state->htmlBody.get().value_or("");
}

class ThreadActionsTest : public ::testing::Test {
protected:
    ThreadActionsTest() {
        GmailThread thread("t1", "", Date{}, false, false, "[]");
        // INBOX is given twice on purpose: the undo snapshots must hold it once.
        thread.setLabelIds({"INBOX", "UNREAD", "INBOX"});
        conversation.thread = thread;
        // The two lists run in opposite orders, oldest first here and newest first below, so a
        // mix-up of one with the other would show.
        conversation.threadMessages = {message("old", 1), message("new", 2)};
        conversation.queryMessages = {message("new", 2), message("old", 1)};
        actions.dismiss = [this] { ++dismissed; };
        actions.openComposeWindow = [this](const ComposeWindowRequest& r) { requests.push_back(r); };
    }

    // Runs the main loop until the spawned tasks have reported.
    void settle(std::size_t expectedCalls) {
        // The count covers all calls since the log was last cleared. A call is logged before its
        // answer is handled, so the loop is drained afterwards to let the alert, the undo offer or
        // the closing happen.
        test::runMainLoopUntil([&] { return env.engine->calls.size() >= expectedCalls; });
        test::drainMainLoop();
    }

    // The newest message has two HTML parts, which a scripted reader reads.
    std::shared_ptr<ScriptedPartReader> readerOfTwoParts() {
        auto reader = std::make_shared<ScriptedPartReader>();
        env.partReader = reader;
        GmailMessage newest = message("new", 2);
        // The first part leaves its bold tag open, which would run on into the second if the two
        // were not handled apart.
        newest.bodyHTML = HTMLBodyParts::joined({"<p>one <b>open", "<p>two</p>"});
        conversation.threadMessages = {message("old", 1), newest};
        conversation.queryMessages = {newest, message("old", 1)};
        return reader;
    }

    // The environment and the conversation come before the actions, which keep a reference and a
    // pointer to them, so they are built first and destroyed last.
    RecordingEnvironment env;
    ThreadConversation conversation;
    ThreadActions actions{"t1", "me@example.test", env, [this] { return &conversation; }};
    int dismissed = 0;
    std::vector<ComposeWindowRequest> requests;
};

TEST_F(ThreadActionsTest, ClosingActionsDismissAtOnceThenOfferUndo) {
    struct Case {
        ClosingThreadAction action;
        const char* call;
        const char* title;
        const char* undoFailure;
    };
    for (auto c : std::vector<Case>{
             {ClosingThreadAction::archive, "archive t1", "Archived thread", "Could not undo archiving this thread."},
             {ClosingThreadAction::reportSpam, "spam t1", "Moved thread to spam", "Could not undo moving this thread to spam."},
             {ClosingThreadAction::trash, "trash t1", "Moved thread to trash", "Could not undo moving this thread to trash."}}) {
        env.engine->calls.clear();
        env.undos.clear();
        dismissed = 0;
        // The loop has not run when the next two checks are made: closing is part of the call
        // itself, while the engine is asked from a task.
        actions.perform(c.action);
        EXPECT_EQ(dismissed, 1) << c.call << ": closed before the engine is asked";
        EXPECT_TRUE(env.engine->calls.empty());
        settle(1);
        EXPECT_EQ(env.engine->calls, std::vector<std::string>{c.call});
        ASSERT_EQ(env.undos.size(), 1u) << c.call;
        EXPECT_EQ(env.undos[0].title, c.title);
        EXPECT_EQ(env.undos[0].failure, c.undoFailure);
        ASSERT_EQ(env.undos[0].snapshots.size(), 1u);
        EXPECT_EQ(env.undos[0].snapshots[0].labelIds, (std::vector<std::string>{"INBOX", "UNREAD"}));
        EXPECT_TRUE(env.alerts.empty());
    }
}

TEST_F(ThreadActionsTest, ClosingActionFailuresShowTheSentenceAndOfferNoUndo) {
    env.engine->answer = false;
    actions.perform(ClosingThreadAction::archive);
    settle(1);
    EXPECT_EQ(env.alerts, std::vector<std::string>{"Could not archive this thread."});
    EXPECT_TRUE(env.undos.empty());

    // Without a sync engine the view still closes and the sentence stands alone.
    env.alerts.clear();
    // With no engine nothing is logged, so the test waits for the alert instead of a call.
    env.hasEngine = false;
    actions.perform(ClosingThreadAction::trash);
    test::runMainLoopUntil([&] { return !env.alerts.empty(); });
    EXPECT_EQ(env.alerts, std::vector<std::string>{"Could not move this thread to trash."});
    // Two closings in all, one for each action so far: neither failure kept the view open.
    EXPECT_EQ(dismissed, 2);

    // Without a thread row success offers no undo.
    env.hasEngine = true;
    env.engine->answer = true;
    env.engine->calls.clear();
    // The snapshot is made from the thread row, so without one there is nothing an undo could
    // restore.
    conversation.thread.reset();
    actions.perform(ClosingThreadAction::reportSpam);
    settle(1);
    EXPECT_TRUE(env.undos.empty());
}

TEST_F(ThreadActionsTest, QuietActionsAndTheStarDecidedWhenTheTaskRuns) {
    actions.markThreadUnread();
    actions.markThreadRead();
    settle(2);
    EXPECT_EQ(env.engine->calls, (std::vector<std::string>{"unread t1", "read t1"}));

    env.engine->calls.clear();
    conversation.thread->isStarred = false;
    // The row says unstarred here but starred when the task runs, and the call must be the one
    // that fits the later state.
    actions.toggleStar();
    conversation.thread->isStarred = true;  // changed before the task ran
    settle(1);
    EXPECT_EQ(env.engine->calls, std::vector<std::string>{"unstar t1"});

    env.engine->answer = false;
    actions.markThreadRead();
    // The log still has the unstar call, so the second call is the one awaited.
    settle(2);
    EXPECT_TRUE(env.alerts.empty()) << "quiet failures are not shown";
    EXPECT_TRUE(env.undos.empty());
}

TEST_F(ThreadActionsTest, RepliesAnswerTheNewestShownMessageFromTheSignedInAddress) {
    actions.reply(ReplyKind::reply);
    actions.reply(ReplyKind::forward);
    test::runMainLoopUntil([&] { return requests.size() >= 2; });
    ASSERT_EQ(requests.size(), 2u);
    // Each is made on the worker pool: they may come in either order.
    if (requests[0].mode != ComposeMode::reply) std::swap(requests[0], requests[1]);
    EXPECT_EQ(requests[0].mode, ComposeMode::reply);
    EXPECT_EQ(requests[0].fromEmail, "me@example.test");
    EXPECT_EQ(requests[0].threadId, std::optional<std::string>("t1"));
    // The name of the sender being answered is passed on with the address.
    EXPECT_EQ(requests[0].toRecipientNames, (std::map<std::string, std::string>{{"ann@example.test", "Ann"}}));
    EXPECT_EQ(requests[1].mode, ComposeMode::forward);
    EXPECT_EQ(dismissed, 0) << "the thread stays open";

    // Each of the next two replies lacks one thing, first the address and then a shown message.
    // The query's messages are still there, so they do not make up for an empty thread list.
    env.user.reset();
    actions.reply(ReplyKind::replyAll);
    conversation.threadMessages.clear();
    env.user = "me@example.test";
    actions.reply(ReplyKind::reply);
    test::drainMainLoop();
    EXPECT_EQ(requests.size(), 2u) << "nothing without a signed-in address or a shown message";
}

TEST_F(ThreadActionsTest, AppearingFetchesAnEmptyThreadThenMarksAnUnreadOneRead) {
    // Collected over both of the next two runs, so the single true and false also prove that the
    // first run, which fetches nothing, reports no loading.
    std::vector<bool> loading;
    actions.onLoadingChanged = [&](bool on) { loading.push_back(on); };
    env.engine->duringLoad = [&] { EXPECT_TRUE(actions.isLoading()); };

    // The task is run to its end here, so there is no need to wait for calls.
    test::runTask(actions.appear());
    EXPECT_EQ(env.engine->calls, std::vector<std::string>{"read t1"}) << "messages shown: no fetch";

    env.engine->calls.clear();
    conversation.threadMessages.clear();
    test::runTask(actions.appear());
    EXPECT_EQ(env.engine->calls, (std::vector<std::string>{"load t1 me@example.test", "read t1"}));
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));

    // A conversation without an unread message is only fetched when empty, never marked read:
    // by its row's flag, or without a row by its messages'.
    env.engine->calls.clear();
    // The messages are left as they were: when there is a row, its flag alone decides.
    conversation.thread->isRead = true;
    test::runTask(actions.appear());
    EXPECT_EQ(env.engine->calls, std::vector<std::string>{"load t1 me@example.test"});
    env.engine->calls.clear();
    conversation.threadMessages = {message("old", 1), message("new", 2)};
    test::runTask(actions.appear());
    EXPECT_TRUE(env.engine->calls.empty());
    env.engine->calls.clear();
    conversation.thread.reset();
    for (auto& m : conversation.queryMessages) m.isRead = true;
    test::runTask(actions.appear());
    EXPECT_TRUE(env.engine->calls.empty());
    // The last one in this list is the older message, so one unread message anywhere is enough,
    // not just the newest.
    conversation.queryMessages.back().isRead = false;
    test::runTask(actions.appear());
    EXPECT_EQ(env.engine->calls, std::vector<std::string>{"read t1"});

    // A view of another account than the signed-in one, or of nobody, does neither.
    env.engine->calls.clear();
    // The messages are unread at this point, so only the account keeps the thread from being
    // marked read.
    env.user = "someone.else@example.test";
    test::runTask(actions.appear());
    env.user.reset();
    test::runTask(actions.appear());
    EXPECT_TRUE(env.engine->calls.empty());
}

TEST_F(ThreadActionsTest, LabelChangesTakeTheRoadOfAClosingAction) {
    // Labels to add, labels to remove, and the labels to go back to on undo.
    LabelChange change{{"Label_a"}, {"INBOX"}, ThreadUndoSnapshot{"t1", {"INBOX"}}};
    actions.applyLabelChange(change);
    settle(1);
    EXPECT_EQ(env.engine->calls, std::vector<std::string>{"labels t1 +Label_a -INBOX"});
    ASSERT_EQ(env.undos.size(), 1u);
    EXPECT_EQ(env.undos[0].title, "Updated thread labels");
    EXPECT_EQ(env.undos[0].failure, "Could not undo the label changes on this thread.");
    EXPECT_EQ(dismissed, 1) << "closed after success";

    actions.applyLabelChange(LabelChange{});
    // There is no call to wait for, so the loop is simply emptied. The count of closings checked
    // further down shows that the view was not closed either.
    test::drainMainLoop();
    EXPECT_EQ(env.engine->calls.size(), 1u) << "an unchanged Done sends nothing";

    env.engine->answer = false;
    actions.applyLabelChange(change);
    // The log is not cleared, so this waits for the second call, the one that fails.
    settle(2);
    EXPECT_EQ(env.alerts, std::vector<std::string>{"Could not update this thread's labels."});
    EXPECT_EQ(dismissed, 1) << "a failure leaves the view open";

    env.hasEngine = false;
    actions.applyLabelChange(change);
    test::runMainLoopUntil([&] { return env.alerts.size() == 2; });
    EXPECT_EQ(env.alerts[1], "Could not update this thread's labels.");
}

TEST_F(ThreadActionsTest, ForwardOfSeveralPartsSendsEachAsThePartReaderReadIt) {
    auto reader = readerOfTwoParts();

    reader->answer = {ForwardPart::html("<p>one <b>written</b></p>"), std::nullopt};
    actions.reply(ReplyKind::forward);
    // The window is asked for before the reader has to have run, so the two are awaited one after
    // the other.
    test::runMainLoopUntil([&] { return requests.size() >= 1; });
    test::runMainLoopUntil([&] { return reader->asked.size() >= 1; });
    ASSERT_EQ(reader->asked, (std::vector<std::vector<std::string>>{{"<p>one <b>open", "<p>two</p>"}}));
    EXPECT_TRUE(reader->onMainThread);
    std::string html = sentHTMLOf(requests[0]);
    // The first part appears as the reader wrote it, with its tag closed. The second had no
    // answer, so only its words are left, without the paragraph tag.
    EXPECT_NE(html.find("<div><p>one <b>written</b></p></div>\n<div>two</div>"), std::string::npos) << html;

    // A reader that fails leaves each part its words; a reply reads nothing.
    reader->fails = true;
    actions.reply(ReplyKind::forward);
    actions.reply(ReplyKind::reply);
    test::runMainLoopUntil([&] { return requests.size() >= 3; });
    if (requests[1].mode != ComposeMode::forward) std::swap(requests[1], requests[2]);
    html = sentHTMLOf(requests[1]);
    // Both parts have now lost their tags, but the forward is still made.
    EXPECT_NE(html.find("<div>one open</div>\n<div>two</div>"), std::string::npos) << html;
    // One reading for each forward; the reply between them added none. The count is final, since
    // the second forward's message has been built by now.
    EXPECT_EQ(reader->asked.size(), 2u);
}

// The window of a forward opens before its parts are read, its HTML alternative giving each
// part as its words; the part reader's answer then becomes the HTML sent, and a send asked for
// meanwhile waits for it. A second forward is not held by the first's reading.
TEST_F(ThreadActionsTest, AForwardsWindowOpensBeforeItsPartsAreRead) {
    auto reader = readerOfTwoParts();
    reader->answer = {ForwardPart::html("<p>one <b>written</b></p>"), std::nullopt};
    SharedResult<void> first;
    // Copies of a shared result settle together, so setting the test's own copy later releases the
    // reader.
    reader->held = first;

    actions.reply(ReplyKind::forward);
    test::runMainLoopUntil([&] { return requests.size() >= 1 && reader->asked.size() >= 1; });
    // The request already has a complete body made of the words alone, so the window has something
    // to show while the parts are read.
    ASSERT_TRUE(requests[0].htmlBody);
    EXPECT_NE(requests[0].htmlBody->find("<div>one open</div>\n<div>two</div>"), std::string::npos)
        << *requests[0].htmlBody;
    std::shared_ptr<ComposeState> state = requests[0].makeComposeState();
    state->toRecipients = {"bob@example.test"};
    std::optional<std::string> encoded;
    // The task writes to a local of this test, which is why the test must wait for the result
    // before it ends.
    spawnDetached([state, &encoded]() -> Task<void> { encoded = co_await state->buildEncodedMessage(); });

    // A second forward, read at once, while the first is still held.
    reader->held.reset();
    reader->answer = {ForwardPart::html("<p>one <i>again</i></p>"), ForwardPart::html("<p>two</p>")};
    actions.reply(ReplyKind::forward);
    test::runMainLoopUntil([&] { return requests.size() >= 2; });
    // Builds the second message to its end while the first is still held, which would never finish
    // if the two shared one wait.
    std::string second = sentHTMLOf(requests[1]);
    EXPECT_NE(second.find("<div><p>one <i>again</i></p></div>\n<div><p>two</p></div>"), std::string::npos) << second;
    EXPECT_FALSE(encoded) << "the first forward's send waits for its reading";

    // The first forward now gets the answer copied when it was asked, "written", and not "again",
    // which was scripted for the second.
    first.set();
    test::runMainLoopUntil([&] { return encoded.has_value(); });
    EXPECT_NE(state->htmlBody.get()->find("<div><p>one <b>written</b></p></div>\n<div>two</div>"), std::string::npos)
        << *state->htmlBody.get();
}

}  // namespace
}  // namespace quill
