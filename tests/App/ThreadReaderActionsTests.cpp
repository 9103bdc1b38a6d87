// The thread reader's actions through the application state and its sync engine, against the
// local fake Gmail server: closing actions offer undo with their titles, refusals show the
// sentence and the engine's cause, quiet actions flip back without a word.

#include <gtest/gtest.h>

#include "App/AppThreadActionEnvironment.hpp"
#include "App/SyncedAppState.hpp"
#include "ThreadDetail/Conversation/ThreadActions.hpp"
#include "ThreadDetail/Conversation/ThreadDetailModel.hpp"

using namespace quill;
using namespace quill::test::synced;

namespace {

struct ReaderOverState : SyncedState {
    AppThreadActionEnvironment environment{*app};

    // The actions of a thread view on `threadId`, reading the rows as stored now.
    std::unique_ptr<ThreadActions> actionsFor(const std::string& threadId, const std::string& email, int* dismissed) {
        auto read = std::make_shared<ThreadConversation>();
        auto actions = std::make_unique<ThreadActions>(threadId, email, environment, [this, threadId, email, read] {
            *read = ThreadConversation::load(container->mainContext(), threadId, email);
            return read.get();
        });
        actions->dismiss = [dismissed] { ++*dismissed; };
        return actions;
    }
};

}  // namespace

TEST(ThreadReaderActions, ClosingActionsOfferUndoAndRefusalsShowTheSentenceAndTheCause) {
    ReaderOverState s;
    std::string email = s.signIn("ann");
    for (const char* id : {"a", "s", "t", "refused"}) s.addThread(email, id, {"INBOX", "UNREAD"});
    test::runTask(s.engine().performFullSync());

    struct Case {
        const char* thread;
        ClosingThreadAction action;
        const char* title;
        const char* label;
    };
    for (auto c : std::vector<Case>{{"t-a", ClosingThreadAction::archive, "Archived thread", nullptr},
                                    {"t-s", ClosingThreadAction::reportSpam, "Moved thread to spam", "SPAM"},
                                    {"t-t", ClosingThreadAction::trash, "Moved thread to trash", "TRASH"}}) {
        int dismissed = 0;
        auto actions = s.actionsFor(c.thread, email, &dismissed);
        actions->perform(c.action);
        EXPECT_EQ(dismissed, 1) << c.title;
        test::runMainLoopUntil([&] {
            auto offer = s.app->undoCenter().currentItem.get();
            return offer && offer->title == c.title;
        });
        EXPECT_FALSE(contains(s.storedLabels(c.thread), "INBOX")) << c.title;
        if (c.label) EXPECT_TRUE(contains(s.storedLabels(c.thread), c.label)) << c.title;
        EXPECT_FALSE(s.app->actionError.get()) << c.title;
    }

    // A refused archive: the labels come back and the alert carries the sentence and the cause.
    s.server.script("POST", threadPath("t-refused", "modify"), {failing(500), failing(500), failing(500), failing(500)});
    int dismissed = 0;
    s.actionsFor("t-refused", email, &dismissed)->perform(ClosingThreadAction::archive);
    test::runMainLoopUntil([&] { return s.app->actionError.get().has_value(); }, &s.clock);
    std::string cause = s.engine().lastErrorDescription();
    ASSERT_FALSE(cause.empty());
    EXPECT_EQ(s.app->actionError.get()->message, "Could not archive this thread. " + cause);
    EXPECT_TRUE(contains(s.storedLabels("t-refused"), "INBOX"));
    // No offer for a refusal (the earlier one may have run out on the engine's retry clock).
    auto offer = s.app->undoCenter().currentItem.get();
    EXPECT_TRUE(!offer || offer->title == "Moved thread to trash");
}

TEST(ThreadReaderActions, QuietActionsFlipBackWithoutAWordWhenRefused) {
    ReaderOverState s;
    std::string email = s.signIn("ann");
    s.addThread(email, "q", {"INBOX", "UNREAD"});
    test::runTask(s.engine().performFullSync());
    int dismissed = 0;
    auto actions = s.actionsFor("t-q", email, &dismissed);

    actions->toggleStar();
    test::runMainLoopUntil([&] { return contains(s.server.messageLabelIds(email, "q"), "STARRED"); });
    EXPECT_TRUE(contains(s.storedLabels("t-q"), "STARRED"));

    s.server.script("POST", threadPath("t-q", "modify"), {failing(400)});
    actions->markThreadRead();
    test::runMainLoopUntil([&] { return s.engine().lastError() != nullptr; }, &s.clock);
    test::runMainLoopUntil([&] { return contains(s.storedLabels("t-q"), "UNREAD"); });
    EXPECT_FALSE(s.app->actionError.get());
    EXPECT_EQ(dismissed, 0);
}

// Opening a conversation marks it read only when a message of it is unread: a read one sends
// nothing and keeps its stored version, so that the next listing does not fetch it again. An
// unread one, once the server accepted the change, holds the server's version: the next listing
// (the next start's) does not fetch it either.
TEST(ThreadReaderActions, OpeningAConversationMarksItReadOnlyWhenAMessageIsUnread) {
    ReaderOverState s;
    std::string email = s.signIn("ann");
    s.addThread(email, "read", {"INBOX"});
    s.addThread(email, "unread", {"INBOX", "UNREAD"});
    test::runTask(s.engine().performFullSync());
    auto storedVersion = [&](const std::string& threadId) {
        return s.container->mainContext()
            .fetch<GmailThread>({Predicate("\"threadId\" = ?", threadId)})
            .at(0)
            .historyId;
    };
    std::optional<std::string> readVersion = storedVersion("t-read");
    ASSERT_TRUE(readVersion);
    s.server.clearRequests();

    int dismissed = 0;
    auto read = s.actionsFor("t-read", email, &dismissed);
    test::runTask(read->appear());
    test::runTask(read->appear());
    test::drainMainLoop();
    EXPECT_TRUE(s.server.requests().empty());
    EXPECT_EQ(storedVersion("t-read"), readVersion);

    auto unread = s.actionsFor("t-unread", email, &dismissed);
    test::runTask(unread->appear());
    EXPECT_EQ(s.server.requestCount("POST", threadPath("t-unread", "modify")), 1u);
    EXPECT_FALSE(contains(s.storedLabels("t-unread"), "UNREAD"));
    EXPECT_FALSE(contains(s.server.messageLabelIds(email, "unread"), "UNREAD"));
    // Read now: opened again, it sends nothing more.
    test::runTask(unread->appear());
    EXPECT_EQ(s.server.requests().size(), 1u);

    EXPECT_TRUE(storedVersion("t-unread"));
    s.server.clearRequests();
    test::runTask(s.engine().syncThreadsForLabel(std::nullopt, email, true));
    EXPECT_EQ(s.server.requestCount("GET", std::string("/gmail/v1/users/me/threads/t-unread")), 0u);
    EXPECT_EQ(s.server.requestCount("GET", std::string("/gmail/v1/users/me/threads/t-read")), 0u);
}

namespace {

// Stands for the thread view: it owns the model and hands it callbacks that reach back into
// itself, as the real view does. `calls` outlives it, so a callback that runs after the view
// is gone is counted (and reads freed memory, which the sanitizer build reports).
struct ViewStandIn {
    ViewStandIn(ReaderOverState& s, const std::string& threadId, const std::string& email, int& calls)
        : calls(calls), model(threadId, email, s.container, s.environment) {
        model.actions().dismiss = [this] { ++this->calls; };
        model.actions().openComposeWindow = [this](const ComposeWindowRequest&) { ++this->calls; };
    }
    int& calls;
    ThreadDetailModel model;
};

}  // namespace

TEST(ThreadReaderActions, AnActionThatEndsAfterItsViewIsGoneReachesNothingOfTheView) {
    ReaderOverState s;
    std::string email = s.signIn("ann");
    s.addThread(email, "gone", {"INBOX"});
    s.addThread(email, "star", {"INBOX"});
    test::runTask(s.engine().performFullSync());

    // A label change whose server round trip is still under way when another thread opens.
    int calls = 0;
    auto view = std::make_unique<ViewStandIn>(s, "t-gone", email, calls);
    test::runMainLoopUntil([&] { return view->model.hasRead(); });
    auto gate = s.server.gate("POST", threadPath("t-gone", "modify"));
    view->model.actions().applyLabelChange(
        {{}, {"INBOX"}, ThreadUndoSnapshot{"t-gone", {"INBOX"}}});
    test::runMainLoopUntil([&] { return gate->heldCount() >= 1; });
    view.reset();
    gate->release();
    test::runMainLoopUntil([&] {
        auto offer = s.app->undoCenter().currentItem.get();
        return offer && offer->title == std::string(LabelPickerModel::kUndoTitle);
    });
    test::drainMainLoop();
    EXPECT_EQ(calls, 0) << "the change ended after its view was gone and must not dismiss it";
    EXPECT_FALSE(contains(s.storedLabels("t-gone"), "INBOX"));

    // A star toggled just before its view goes: the task starts after the view is gone and
    // still stars the thread, as the view showed it unstarred.
    view = std::make_unique<ViewStandIn>(s, "t-star", email, calls);
    test::runMainLoopUntil([&] { return view->model.hasRead(); });
    view->model.actions().toggleStar();
    view.reset();
    test::runMainLoopUntil([&] { return contains(s.server.messageLabelIds(email, "star"), "STARRED"); });
    test::drainMainLoop();
    EXPECT_EQ(calls, 0);
}
