/*
 * Runs ThreadListModel over a message store, a scripted engine and a recording environment, and
 * checks its rows, overlays, paging, actions, undo and badge. A typical test stores threads, names
 * their ids in the engine's page map, lets the model appear and then waits in settle. The wait is
 * needed because rows are read asynchronously, after the list appears, after an engine signal and
 * after a save to the store. The engine's page gives the candidates and their order, while the
 * stored threads decide which of them show and with what content.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "Data/MailStoreFixture.hpp"
#include "Inbox/ThreadListModel.hpp"
#include "RecordingThreadListEnvironment.hpp"
#include "ScriptedThreadListEngine.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {

namespace {

using Ids = std::vector<std::string>;

}  // namespace

// GoogleTest builds a new fixture for each test, so logs, pages and store contents do not carry
// over. The models are locals of the test bodies and so go before the engine and the environment
// they are lent.
class ThreadListModelTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    // The account is saved first because thread() attaches its threads to it.
    void SetUp() override {
        ModelContext context(*container);
        account = addAccount(context, "me@x.test");
        context.save();
    }

    // Saves through a context of its own, so that the thread is in the store when a model reads.
    // The copy returned is what the row actions take. The default label is INBOX; tests of other
    // lists pass their own.
    GmailThread thread(const std::string& id, std::vector<std::string> labels = {"INBOX"}, int day = 0) {
        ModelContext context(*container);
        GmailThread t = addThread(context, account, id, labels, day);
        context.save();
        return t;
    }

    // Replaces the thread's whole label list, so a label to be kept must be named again. A failed
    // ASSERT_EQ leaves only this helper: the failure is recorded, but the calling test goes on.
    void setLabels(const std::string& id, std::vector<std::string> labels) {
        ModelContext context(*container);
        auto found = context.fetch<GmailThread>({.predicate = Predicate("\"threadId\" = ?", id)});
        ASSERT_EQ(found.size(), 1u);
        found[0].setLabelIds(labels);
        context.update(found[0]);
        context.save();
    }

    // The list is not on screen yet; a test that needs rows calls appear() itself. Without the
    // engine it stands for a list whose store is not configured. A reader is passed only by the
    // test that shares one between lists.
    std::unique_ptr<ThreadListModel> makeModel(std::optional<std::string> label, bool withEngine = true,
                                               std::shared_ptr<ThreadPageReader> reader = nullptr) {
        ThreadListServices services{.environment = environment};
        services.engine = withEngine ? &engine : nullptr;
        services.pageReader = std::move(reader);
        return std::make_unique<ThreadListModel>(
            container, ThreadListConfiguration{.labelId = std::move(label), .title = "T", .accountEmail = "me@x.test"},
            std::move(services));
    }

    // Waits until every read asked for so far has been applied.
    static void settle(ThreadListModel& model) {
        // The loop is drained first so that changes still waiting on it can start their reads.
        // Asking isResolving() straight away could find it false before a read has begun.
        test::drainMainLoop();
        test::runMainLoopUntil([&] { return !model.isResolving(); });
    }

    // Keeps the display order, so comparing with an Ids value checks the order as well as the
    // members.
    static Ids rowIds(const ThreadListModel& model) {
        Ids ids;
        for (const auto& t : model.displayedThreads()) ids.push_back(t.threadId);
        return ids;
    }

    Account account;
    test::ScriptedThreadListEngine engine;
    test::RecordingThreadListEnvironment environment;
};

TEST_F(ThreadListModelTest, ShowsOnlyTheListedIdsOfTheShownPageInPageOrder) {
    for (const char* id : {"t1", "t2", "t3", "t4"}) thread(id);
    thread("archived", {"Label_1"});
    auto model = makeModel("INBOX");
    model->appear();
    settle(*model);
    EXPECT_TRUE(rowIds(*model).empty());  // no page list yet: the engine gives the stored one
    EXPECT_EQ(model->overlay().kind, ThreadListOverlay::Kind::empty);
    EXPECT_TRUE(engine.calls.empty());    // the inbox starts no sync of its own
    EXPECT_EQ(engine.storedPageRequests, Ids{"INBOX me@x.test"});

    // Three reasons keep an id out of the rows: "missing" has no stored thread, "archived" is
    // stored without the INBOX label, and t4 is on the second page. What remains keeps the page's
    // order, t3, t1, t2, and not the order in which the threads were stored.
    engine.setPages("INBOX", {{"t3", "missing", "t1", "archived", "t2"}, {"t4"}});
    settle(*model);
    EXPECT_EQ(rowIds(*model), (Ids{"t3", "t1", "t2"}));
    EXPECT_EQ(model->overlay().kind, ThreadListOverlay::Kind::none);
    EXPECT_EQ(model->prerenderThreadIds(), (Ids{"t3", "t1", "t2"}));

    // Unlike the inbox, a label list asks for a sync when it appears. The log was empty up to
    // here, so it can be compared as a whole.
    auto label = makeModel("Label_1");
    label->appear();
    settle(*label);
    // settle waits for the reads of rows, which says nothing about the sync request, so the loop
    // is drained once more before the log is read.
    test::drainMainLoop();
    EXPECT_EQ(engine.calls, (Ids{"syncThreadsForLabel Label_1 me@x.test"}));
    EXPECT_EQ(engine.storedPageRequests, (Ids{"INBOX me@x.test", "Label_1 me@x.test"}));

    // Nobody signed in: nothing is asked for.
    environment.user.reset();
    auto nobody = makeModel("Label_2");
    nobody->appear();
    settle(*nobody);
    // The two requests are those of the inbox and Label_1 above; a third would have come from this
    // list.
    EXPECT_EQ(engine.storedPageRequests.size(), 2u);
}

// Both threads carry the same labels, TRASH and Label_1, so the difference must come from their
// messages: "gone" has only m1, in the trash, while "partly" also has m3 outside it. One message
// outside is enough to keep a thread in the label list.
TEST_F(ThreadListModelTest, AThreadEntirelyInTheTrashShowsOnlyInTheTrashList) {
    ModelContext context(*container);
    GmailThread gone = addThread(context, account, "gone", {"TRASH", "Label_1"});
    addMessage(context, account, gone, "m1", {"TRASH"});
    GmailThread partly = addThread(context, account, "partly", {"TRASH", "Label_1"});
    addMessage(context, account, partly, "m2", {"TRASH"});
    addMessage(context, account, partly, "m3", {"Label_1"});
    context.save();
    // Both pages name both threads, so rows that differ can only come from the lists' own
    // filtering. Writing the map without a signal is enough, since no model exists yet.
    engine.pageMap["Label_1"] = {{"gone", "partly"}};
    engine.pageMap["TRASH"] = {{"gone", "partly"}};

    auto labelList = makeModel("Label_1");
    auto trashList = makeModel("TRASH");
    labelList->appear();
    trashList->appear();
    settle(*labelList);
    settle(*trashList);
    EXPECT_EQ(rowIds(*labelList), (Ids{"partly"}));
    EXPECT_EQ(rowIds(*trashList), (Ids{"gone", "partly"}));
}

TEST_F(ThreadListModelTest, StoreChangesUpdateTheRowsWithoutAReload) {
    for (const char* id : {"t1", "t2", "t3"}) thread(id);
    engine.pageMap["INBOX"] = {{"t1", "t2", "t3"}};
    auto model = makeModel("INBOX");
    std::vector<ThreadListModel::RowsUpdate> updates;
    // Connected before the list appears, so the first fill is entry 0 and the waits below can
    // count on from it.
    auto sub = model->observeRows([&](const ThreadListModel::RowsUpdate& u) { updates.push_back(u); });
    model->appear();
    settle(*model);
    ASSERT_EQ(updates.size(), 1u);

    {
        ModelContext context(*container);
        auto t2 = context.fetch<GmailThread>({.predicate = Predicate("\"threadId\" = 't2'")});
        t2[0].subject = "Changed";
        t2[0].isRead = true;
        context.update(t2[0]);
        context.save();
    }
    // Waits for the number of updates too, because right after the save the model may not have
    // started to read and isResolving() alone would end the wait at once.
    test::runMainLoopUntil([&] { return updates.size() == 2 && !model->isResolving(); });
    // New content in a row that stays where it is does not count as structural. The row is named
    // by its index: t2 is row 1 of t1, t2, t3.
    EXPECT_FALSE(updates[1].structural);
    EXPECT_EQ(updates[1].changed, (std::vector<std::size_t>{1}));
    EXPECT_EQ(model->displayedThreads()[1].subject, "Changed");

    // Archived by the engine: it leaves the inbox at once, whatever the page list says.
    setLabels("t1", {"Label_1"});
    test::runMainLoopUntil([&] { return updates.size() == 3 && !model->isResolving(); });
    // A row that leaves makes the update structural. The indexes refer to the new rows: with t1
    // gone, t2 has moved from 1 to 0 and t3 from 2 to 1, so both are listed although neither
    // thread was edited.
    EXPECT_TRUE(updates[2].structural);
    EXPECT_EQ(updates[2].changed, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(rowIds(*model), (Ids{"t2", "t3"}));
}

// The mailbox's lists read through one reader: a list that goes while its read is on the way
// leaves the next list's reads alone.
TEST_F(ThreadListModelTest, ListsSharingOneReaderEachGetTheirOwnRows) {
    for (const char* id : {"t1", "t2"}) thread(id);
    thread("s1", {"SENT"});
    engine.pageMap["INBOX"] = {{"t2", "t1"}};
    engine.pageMap["SENT"] = {{"s1"}};
    auto reader = std::make_shared<ThreadPageReader>(container);
    auto inbox = makeModel("INBOX", true, reader);
    inbox->appear();
    // Checked before the loop gets to run. If the read had already finished, destroying the list
    // next would no longer exercise a read on its way.
    ASSERT_TRUE(inbox->isResolving());
    inbox.reset();  // its read is still queued on the reader
    auto sent = makeModel("SENT", true, reader);
    // Has the same label as the list just destroyed, so the answer to the abandoned read is for
    // the very page this list wants. It must still get its rows from its own read.
    auto again = makeModel("INBOX", true, reader);
    sent->appear();
    again->appear();
    settle(*sent);
    settle(*again);
    EXPECT_EQ(rowIds(*sent), (Ids{"s1"}));
    EXPECT_EQ(rowIds(*again), (Ids{"t2", "t1"}));
}

// Each of the first five rows, as it comes on screen, renders its thread's newest body ahead.
TEST_F(ThreadListModelTest, TheFirstRowsRenderTheirNewestHTMLBodyAhead) {
    {
        ModelContext context(*container);
        // Adds a thread with its messages, given as id, day and HTML body, where nullopt means no
        // HTML. It works in the enclosing context and does not save; the one save after the last
        // call stores them together.
        auto add = [&](const char* threadId, std::vector<std::tuple<const char*, int, std::optional<std::string>>> messages) {
            GmailThread t = addThread(context, account, threadId, {"INBOX"});
            for (auto& [id, day, html] : messages) {
                GmailMessage m = addMessage(context, account, t, id, {"INBOX"}, day);
                m.bodyHTML = html;
                context.update(m);
            }
        };
        // The newest message is added between two older ones, so picking by position, first or
        // last, would give the wrong body.
        add("newest", {{"n-old", 1, "<p>old</p>"}, {"n-new", 2, "<p>new</p>"}, {"n-mid", 1, "<p>mid</p>"}});
        add("plainNewest", {{"p-old", 1, "<p>older html</p>"}, {"p-new", 2, std::nullopt}});
        add("sameDate", {{"s-first", 3, "<b>first</b>"}, {"s-second", 3, "<b>second</b>"}});
        add("noMessages", {});
        // The fifth row, still within the first five. Its message is already in the pool's done
        // set, so it must not be asked for again.
        add("rendered", {{"r-1", 1, "<p>already</p>"}});
        // Has an HTML body that could be rendered, but as the sixth row of the page it lies beyond
        // the limit.
        add("sixth", {{"x-1", 1, "<p>sixth</p>"}});
        add("emptyHTML", {{"e-1", 1, ""}});
        context.save();
    }
    // A pool holding a finished pre-render of "r-1", recording what it is asked to render.
    struct RecordingPool : MessagePrerendering {
        std::set<std::string> done{"r-1"};
        std::vector<std::pair<std::string, std::string>> rendered;
        bool hasPrerendered(const std::string& id) const override { return done.count(id) > 0; }
        // Marks the message done as soon as it is asked for, so hasPrerendered answers true when
        // the same row comes on screen again.
        void prerenderMessage(const std::string& id, const std::string& html) override {
            rendered.emplace_back(id, html);
            done.insert(id);
        }
    } pool;
    auto& prerendered = pool.rendered;
    // Nobody signed in: the list asks the engine for nothing, only its rows matter here.
    environment.user.reset();
    // Filled in by hand because makeModel has no parameter for the pool.
    ThreadListServices services{.environment = environment, .engine = &engine, .prerendering = &pool};
    engine.pageMap["INBOX"] = {{"newest", "plainNewest", "sameDate", "noMessages", "rendered", "sixth", "emptyHTML"}};
    ThreadListModel model(container, {.labelId = "INBOX", .title = "Inbox", .accountEmail = "me@x.test"}, services);
    model.appear();
    settle(model);
    ASSERT_EQ(model.displayedThreads().size(), 7u);
    // Does what a view would do as rows scroll in, for the seven rows and so beyond the first
    // five. It returns only when reading ahead is over; otherwise an empty log could just mean
    // that the bodies had not been read yet.
    auto allRowsAppear = [&] {
        for (const auto& t : model.displayedThreads()) model.prerenderLatestMessage(t);
        test::runMainLoopUntil([&] { return !model.isReadingAhead(); });
    };

    // Ticking rows renders nothing ahead.
    model.enterSelectionMode();
    allRowsAppear();
    EXPECT_TRUE(prerendered.empty());
    model.exitSelectionMode();

    allRowsAppear();
    using Rendered = std::vector<std::pair<std::string, std::string>>;
    // The order in which the bodies arrive is not what is tested, so the log is sorted before it
    // is compared.
    std::sort(prerendered.begin(), prerendered.end());
    // Two of the first five rows render. For plainNewest the older HTML is not used in place of a
    // newest message without any, noMessages has nothing to offer, and r-1 was done before. Of the
    // two messages with the same date, s-first is the one expected.
    EXPECT_EQ(prerendered, (Rendered{{"n-new", "<p>new</p>"}, {"s-first", "<b>first</b>"}}));

    // Coming on screen again renders nothing twice.
    allRowsAppear();
    EXPECT_EQ(prerendered.size(), 2u);
}

TEST_F(ThreadListModelTest, AFailedStoreReadKeepsTheRowsShown) {
    thread("t1");
    engine.pageMap["INBOX"] = {{"t1"}};
    auto model = makeModel("INBOX");
    model->appear();
    settle(*model);
    ASSERT_EQ(rowIds(*model), (Ids{"t1"}));

    test::LogCapture logs;
    // With the table renamed, the next read of the threads fails in the database itself, after a
    // first read that worked.
    rawExec("ALTER TABLE \"GmailThread\" RENAME TO \"Moved\"");
    // Taken before the signal. The rows are meant to stay the same, so only a higher count shows
    // that the failed read has come to its end.
    auto before = model->resolveCount();
    // Emits without altering the page list, so the only thing that differs from the first read is
    // the store.
    engine.changed();
    test::runMainLoopUntil([&] { return model->resolveCount() > before && !model->isResolving(); });
    EXPECT_EQ(rowIds(*model), (Ids{"t1"}));
    bool logged = false;
    // rfind from position 0 tests for a prefix, which leaves the text after the list's name, such
    // as the cause of the error, free to vary.
    for (const auto& line : logs.lines("ThreadList"))
        logged = logged || line.rfind("ThreadList/error: Could not read the threads of INBOX", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(ThreadListModelTest, PagingClampRefreshAndLoadingAPage) {
    for (int i = 0; i < 4; ++i) thread("t" + std::to_string(i), {"Label_1"});
    engine.pageMap["Label_1"] = {{"t0"}, {"t1"}, {"t2"}};
    auto model = makeModel("Label_1");
    model->appear();
    settle(*model);
    EXPECT_TRUE(model->showPaginationControls());
    // Two steps over the three loaded pages lead from index 0 to index 2. No token is set for the
    // label, so the last loaded page is also the end of the list.
    test::runTask(model->goToNextPage());
    test::runTask(model->goToNextPage());
    settle(*model);
    EXPECT_EQ(model->currentPageIndex(), 2);
    EXPECT_EQ(rowIds(*model), (Ids{"t2"}));
    EXPECT_FALSE(model->hasNextPage());

    engine.setPages("Label_1", {{"t0"}});  // a forced sync left one page
    settle(*model);
    // Index 2 no longer exists with one page left, so the list falls back to the last one, 1 - 1 =
    // 0. With no second page and no token there is nothing to page through, and the controls go as
    // well.
    EXPECT_EQ(model->currentPageIndex(), 0);
    EXPECT_EQ(rowIds(*model), (Ids{"t0"}));
    EXPECT_FALSE(model->showPaginationControls());

    // The last loaded page with a token: the next page comes from the server.
    engine.tokens.insert("Label_1");
    // The only page queued, so loading it also drops the token. That is why the list moves to
    // index 1, shows t3 and then reports no next page.
    engine.serverPages["Label_1"] = {{"t3"}};
    // The token and the queue are plain fields of the engine, so the signal has to be sent by
    // hand.
    engine.changed();
    EXPECT_TRUE(model->hasNextPage());
    test::runTask(model->goToNextPage());
    settle(*model);
    EXPECT_EQ(model->currentPageIndex(), 1);
    EXPECT_EQ(rowIds(*model), (Ids{"t3"}));
    EXPECT_FALSE(model->isLoadingPage());
    EXPECT_FALSE(model->hasNextPage());

    // Nobody signed in: nothing is loaded and the loading flag stays off.
    environment.user.reset();
    // Loading the page above used up the token. It is put back so that there is a page to ask for,
    // and the missing address is what stops the load.
    engine.tokens.insert("Label_1");
    engine.calls.clear();
    test::runTask(model->goToNextPage());
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(model->currentPageIndex(), 1);

    environment.user = "me@x.test";
    test::runTask(model->refreshCurrentList());
    EXPECT_EQ(engine.calls.back(), "syncThreadsForLabel Label_1 me@x.test force");
    // The inbox refreshes by a partial sync where a label list forces a sync of its label. It does
    // so even though this list has never appeared.
    auto inbox = makeModel("INBOX");
    test::runTask(inbox->refreshCurrentList());
    EXPECT_EQ(engine.calls.back(), "performPartialSync me@x.test");
}

// The rows of another page, whichever way the list moved to it, are shown from the list's top;
// rows that change on the page shown keep the place the list is scrolled to.
TEST_F(ThreadListModelTest, TheRowsOfAnotherPageComeFromTheTop) {
    for (int i = 0; i < 4; ++i) thread("t" + std::to_string(i), {"Label_1"});
    engine.pageMap["Label_1"] = {{"t0", "t1"}, {"t2", "t3"}};
    auto model = makeModel("Label_1");
    std::vector<ThreadListModel::RowsUpdate> updates;
    auto sub = model->observeRows([&](const ThreadListModel::RowsUpdate& u) { updates.push_back(u); });
    model->appear();
    settle(*model);
    // Checks the number of updates before handing out the latest, so a step that sent none or two
    // is noticed. EXPECT_EQ does not stop the test, hence the default update for an empty log,
    // where back() would be undefined.
    auto last = [&](std::size_t count) {
        EXPECT_EQ(updates.size(), count);
        return updates.empty() ? ThreadListModel::RowsUpdate{} : updates.back();
    };
    // The first fill is not a move to another page, so it does not ask for the top.
    EXPECT_FALSE(last(1).fromTop);

    test::runTask(model->goToNextPage());
    settle(*model);
    EXPECT_TRUE(last(2).fromTop) << "next";
    // The added STARRED leaves t3 on the page in its old place, which gives an update without any
    // change of page.
    setLabels("t3", {"Label_1", "STARRED"});
    test::runMainLoopUntil([&] { return updates.size() == 3 && !model->isResolving(); });
    EXPECT_FALSE(last(3).fromTop) << "a change on the page shown";
    model->goToPreviousPage();
    settle(*model);
    EXPECT_TRUE(last(4).fromTop) << "previous";

    // A page list that shrank below the shown page moves the list to its last page.
    test::runTask(model->goToNextPage());
    settle(*model);
    // Update 5 was the step to the second page just before. This one shrinks the list to a single
    // page, so update 6 comes from the move back to index 0 without anybody having asked for a
    // page.
    engine.setPages("Label_1", {{"t1", "t0"}});
    settle(*model);
    EXPECT_EQ(model->currentPageIndex(), 0);
    EXPECT_TRUE(last(6).fromTop) << "clamped";
}

TEST_F(ThreadListModelTest, OverlayPriority) {
    using K = ThreadListOverlay::Kind;
    std::optional<std::string> error = "The network is down";
    struct Case {
        bool rows, engine, syncing;
        std::optional<std::string> error;
        K expected;
    };
    // The fields are rows, engine, syncing, error and the kind expected. Rows win over everything
    // else, then a running sync hides an error, and an error hides the empty state. The last case
    // shows that without an engine neither the sync nor the error counts.
    const Case cases[] = {
        {true, true, true, error, K::none},     {false, true, true, error, K::syncing},
        {false, true, false, error, K::failed}, {false, true, false, std::nullopt, K::empty},
        {false, false, true, error, K::empty},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadListOverlay::choose(c.rows, c.engine, c.syncing, c.error).kind, c.expected);
    // The failed overlay also carries the text of the error for the view to show.
    EXPECT_EQ(ThreadListOverlay::choose(false, true, false, error).errorDescription, "The network is down");
}

TEST_F(ThreadListModelTest, RowActionsReportFailuresAndOfferUndo) {
    // INBOX is there twice and Label_2 stands before Label_1, so that the undo snapshot below
    // shows both effects: duplicates are dropped and the labels come out sorted, as INBOX,
    // Label_1, Label_2.
    GmailThread t = thread("t1", {"INBOX", "Label_2", "INBOX", "Label_1"});
    // This list never appears and has no rows; the actions work on the thread they are handed.
    auto model = makeModel("INBOX");
    test::runTask(model->archiveThread(t));
    ASSERT_EQ(environment.undos.size(), 1u);
    EXPECT_EQ(environment.undos[0].title, "Archived thread");
    EXPECT_EQ(environment.undos[0].failure, "Could not undo archiving this thread.");
    EXPECT_EQ(environment.undos[0].snapshots[0].labelIds, (Ids{"INBOX", "Label_1", "Label_2"}));

    // From here on the engine answers false for t1. The archive above is the only change that
    // succeeded, so the undo log must stay at one entry: a refused change offers nothing to undo.
    engine.failing.insert("t1");
    test::runTask(model->trashThread(t));
    test::runTask(model->toggleStar(t));  // silent
    EXPECT_EQ(environment.undos.size(), 1u);
    EXPECT_EQ(environment.syncErrors, (Ids{"Could not move this thread to trash."}));

    // Without an engine archiving still reports its failure. The read toggle comes second, so an
    // alert of its own would take the last place in the log.
    auto unconfigured = makeModel("INBOX", false);
    test::runTask(unconfigured->archiveThread(t));
    test::runTask(unconfigured->toggleRead(t));
    EXPECT_EQ(environment.syncErrors.back(), "Could not archive this thread.");

    // labelIds holds the labels as JSON text. Text that cannot be decoded gives a snapshot without
    // labels, and taking the snapshot does not throw.
    GmailThread undecodable = t;
    undecodable.labelIds = "not json";
    EXPECT_TRUE(ThreadListModel::threadUndoSnapshot(undecodable).labelIds.empty());
}

TEST_F(ThreadListModelTest, BulkActionsSendTheDisplayedTicksAndHandleTheResult) {
    for (int i = 1; i <= 5; ++i) thread("t" + std::to_string(i));
    engine.pageMap["INBOX"] = {{"t1", "t2", "t3", "t4", "t5"}};
    auto model = makeModel("INBOX");
    model->appear();
    settle(*model);

    // Two refused: no undo, the alert with the counts, selection mode stays.
    model->enterSelectionMode();
    for (const char* id : {"t1", "t2", "t3", "t4", "t5"}) model->handleSelectionTap(id, false);
    // Looked up when an action runs, so it can be set after the ticks. Of the five ids sent, t2
    // and t4 are refused, which gives the 3 of 5 and the 2 failed in the message.
    engine.failing = {"t2", "t4"};
    test::runTask(model->performBulkAction(BulkThreadAction::archive));
    EXPECT_TRUE(environment.undos.empty());
    EXPECT_TRUE(model->showBulkActionAlert());
    EXPECT_EQ(model->bulkActionAlertMessage(), "Completed for 3 of 5 threads (2 failed)");
    EXPECT_TRUE(model->selection().isActive());
    model->dismissBulkActionAlert();
    EXPECT_FALSE(model->showBulkActionAlert());

    // Ticks of threads no longer displayed are not sent, and the undo counts what was.
    engine.failing.clear();
    model->selection().setSelectedIds({"t1", "t3", "t5", "elsewhere1", "elsewhere2"});
    test::runTask(model->performBulkAction(BulkThreadAction::trash));
    EXPECT_EQ(engine.bulkIds.back(), (Ids{"t1", "t3", "t5"}));
    ASSERT_EQ(environment.undos.size(), 1u);
    EXPECT_EQ(environment.undos[0].title, "Moved 3 threads to trash");
    EXPECT_EQ(environment.undos[0].failure, "Could not undo moving these threads to trash.");
    EXPECT_EQ(environment.undos[0].snapshots.size(), 3u);
    // A complete success ends selection mode and clears the ticks, those of threads not displayed
    // included.
    EXPECT_FALSE(model->selection().isActive());
    EXPECT_TRUE(model->selection().selectedIds().empty());

    // Read, unread and star register no undo; a full success ends selection mode.
    model->enterSelectionMode();
    model->handleSelectionTap("t2", false);
    test::runTask(model->performBulkAction(BulkThreadAction::star));
    EXPECT_EQ(engine.calls.back(), "bulkStar");
    EXPECT_EQ(environment.undos.size(), 1u);
    EXPECT_FALSE(model->selection().isActive());

    // Nothing ticked, or nothing ticked on the page: nothing is sent.
    auto sent = engine.bulkIds.size();
    model->enterSelectionMode();
    test::runTask(model->performBulkAction(BulkThreadAction::markRead));
    model->selection().setSelectedIds({"elsewhere"});
    test::runTask(model->performBulkAction(BulkThreadAction::markRead));
    EXPECT_EQ(engine.bulkIds.size(), sent);

    // Before the store is configured the selection stays as it is.
    auto unconfigured = makeModel("INBOX", false);
    unconfigured->enterSelectionMode();
    unconfigured->selection().setSelectedIds({"t1"});
    test::runTask(unconfigured->performBulkAction(BulkThreadAction::archive));
    EXPECT_EQ(unconfigured->selection().selectedIds(), (std::set<std::string>{"t1"}));
    EXPECT_FALSE(unconfigured->showBulkActionAlert());
}

// The badge counts the unread messages the Inbox list holds: as Gmail does, a message in the
// trash or the spam keeps its other labels, INBOX too, and is counted in neither.
TEST_F(ThreadListModelTest, TheInboxListSetsTheBadgeToItsUnreadMessages) {
    ModelContext context(*container);
    GmailThread a = addThread(context, account, "a");
    // Only these three messages meet the conditions for the badge. Each of the four added below
    // misses one: "read" is read, "archived" has no INBOX, and the last two are in the trash or
    // the spam. The first count is therefore 3.
    for (const char* id : {"m1", "m2", "m3"}) addMessage(context, account, a, id, {"INBOX", "UNREAD"});
    addMessage(context, account, a, "read", {"INBOX"});
    addMessage(context, account, a, "archived", {"UNREAD"});
    addMessage(context, account, a, "trashed", {"INBOX", "UNREAD", "TRASH"});
    addMessage(context, account, a, "spam", {"INBOX", "UNREAD", "SPAM"});
    // The read flag is a column apart from the labels, so it is set here in its own right.
    context.execute("UPDATE \"GmailMessage\" SET \"isRead\" = 1 WHERE \"messageId\" = 'read'");
    context.save();

    // Appears and settles before the inbox exists. The badge log must then hold a single entry, so
    // a count written by this list as well would show up.
    auto label = makeModel("Label_1");
    label->appear();
    settle(*label);
    auto inbox = makeModel("INBOX");
    inbox->appear();
    test::runMainLoopUntil([&] { return !environment.badges.empty(); });
    EXPECT_EQ(environment.badges, (std::vector<std::int64_t>{3}));

    // An unread message trashed, as the next sync stores it: its labels kept, TRASH added.
    GmailMessage trashed = context.fetch<GmailMessage>({.predicate = Predicate("\"messageId\" = 'm1'")}).front();
    trashed.setLabelIds({"INBOX", "UNREAD", "TRASH"});
    context.update(trashed);
    context.save();
    test::runMainLoopUntil([&] { return environment.badges.size() == 2; });
    EXPECT_EQ(environment.badges.back(), 2);

    // Only the flag changes; m2 and m3 keep INBOX and UNREAD. The badge still falls from 2 to 0,
    // so the UNREAD label alone does not make a message count.
    context.execute("UPDATE \"GmailMessage\" SET \"isRead\" = 1");
    context.save();
    test::runMainLoopUntil([&] { return environment.badges.size() == 3; });
    EXPECT_EQ(environment.badges.back(), 0);

    // The badge is the application's: another account's inbox, or a list gone meanwhile, may
    // have left its count there. A list that comes on screen writes its own, 0 included.
    inbox.reset();
    // Emptied once the old list is gone, so that what follows can only come from the new one.
    environment.badges.clear();
    auto next = makeModel("INBOX");
    next->appear();
    test::runMainLoopUntil([&] { return !environment.badges.empty(); });
    // Lets the remaining reads finish before the comparison, so that a second write of the same
    // count would be seen as a second entry.
    settle(*next);
    EXPECT_EQ(environment.badges, (std::vector<std::int64_t>{0}));
    // The count is still 0, so the second entry shows that coming back on screen writes the badge
    // again without waiting for a change.
    next->disappear();
    next->appear();
    test::runMainLoopUntil([&] { return environment.badges.size() == 2; });
    EXPECT_EQ(environment.badges.back(), 0);
}

}  // namespace quill
