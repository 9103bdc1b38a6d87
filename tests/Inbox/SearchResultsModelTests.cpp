#include <gtest/gtest.h>

#include "Data/MailStoreFixture.hpp"
#include "Inbox/MainTabModel.hpp"
#include "Inbox/SearchResultsModel.hpp"
#include "RecordingMailbox.hpp"
#include "ScriptedThreadListEngine.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {

namespace {

using Ids = std::vector<std::string>;

Ids idsOf(const std::vector<GmailThread>& threads) {
    Ids ids;
    for (const auto& t : threads) ids.push_back(t.threadId);
    return ids;
}

}  // namespace

TEST(SearchResultsModelTermsTest, WordsToMark) {
    struct Case {
        std::string query;
        Ids terms;
    };
    const Case cases[] = {
        {"from:ann invoice 2024", {"invoice", "2024"}},
        {"is:unread from:ann", {}},
        {"two  blanks", {"two", "blanks"}},
        {"tab\tsplits not", {"tab\tsplits", "not"}},
        {"-spam \"quoted words\" Invoice invoice", {"-spam", "\"quoted", "words\"", "Invoice", "invoice"}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SearchResultsModel::searchTerms(c.query), c.terms) << c.query;
}

// The results over a real store file and a scripted engine whose pages wait on a fake clock.
class SearchResultsModelTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    void SetUp() override {
        ModelContext context(*container);
        account = addAccount(context, "me@x.test");
        Account other = addAccount(context, "other@x.test");
        for (int i = 1; i <= 6; ++i) addThread(context, account, "t" + std::to_string(i), {"INBOX"}, i);
        addThread(context, account, "trashed", {"TRASH"}, 7);
        addThread(context, other, "foreign", {"INBOX"}, 8);
        context.save();

        // Page replies by scope and token; each waits `delay` on the clock first.
        engine.search = [this](std::string, bool all, std::optional<std::string> token) -> Task<ThreadSearchPage> {
            std::string key = (all ? "all:" : "") + token.value_or("first");
            if (announced.count(key) && engine.onListed) engine.onListed(replies[key].threadIds);
            auto delay = delays.count(key) ? delays[key] : std::chrono::seconds(0);
            if (delay.count() > 0) {
                try {
                    co_await sleepFor(delay, clock);
                } catch (const Cancelled&) {
                    if (onCancel == "throw") throw;
                    if (onCancel == "fail") throw std::runtime_error("late failure");
                    // "answer": the reply arrives anyway.
                }
            }
            if (failing.count(key)) throw std::runtime_error("The server is unavailable.");
            co_return replies[key];
        };
    }

    std::unique_ptr<SearchResultsModel> makeModel(bool withEngine = true) {
        MailboxServices services = mailbox.services();
        services.container = container;
        services.defaults = &defaults;
        services.engine = withEngine ? &engine : nullptr;
        return std::make_unique<SearchResultsModel>(std::move(services), "invoice");
    }

    void waitIdle(SearchResultsModel& model) {
        test::runMainLoopUntil([&] { return !model.isSearching(); });
        test::drainMainLoop();
    }

    Account account;
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    FakeClock clock;
    test::ScriptedThreadListEngine engine;
    test::RecordingMailbox mailbox;
    std::map<std::string, ThreadSearchPage> replies;
    std::map<std::string, std::chrono::seconds> delays;
    std::set<std::string> failing;
    // Pages whose ids the engine tells as soon as they are listed, before it answers.
    std::set<std::string> announced;
    std::string onCancel = "throw";
};

TEST_F(SearchResultsModelTest, PagesInServerOrderWithErrorsAndRetry) {
    replies["first"] = {{"t3", "gone", "t1", "foreign", "trashed"}, "p2"};
    replies["p2"] = {{"t2", "t3"}, std::nullopt};
    failing.insert("p2");
    auto model = makeModel();
    model->appear();
    EXPECT_TRUE(model->isSearching());
    EXPECT_EQ(model->overlay(), SearchResultsModel::Overlay::none);
    waitIdle(*model);
    // Stored threads of the account in server order; ids not stored are skipped; Trash hidden.
    EXPECT_EQ(idsOf(model->threads()), (Ids{"t3", "t1", "trashed"}));
    EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t3", "t1"}));
    EXPECT_TRUE(model->showsLoadMore());

    // Page 2 fails: page 1 stays, the footer offers the same page again.
    model->loadMore();
    waitIdle(*model);
    EXPECT_EQ(model->searchError(), std::optional<std::string>("The server is unavailable."));
    EXPECT_EQ(model->failedPageToken(), std::optional<std::string>("p2"));
    EXPECT_EQ(model->nextPageToken(), std::optional<std::string>("p2"));
    EXPECT_FALSE(model->showsLoadMore());
    EXPECT_TRUE(model->showsErrorFooter());
    EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t3", "t1"}));

    failing.clear();
    model->retryFailedPage();
    waitIdle(*model);
    EXPECT_EQ(engine.calls.back(), "searchThreads invoice p2 me@x.test");
    EXPECT_FALSE(model->searchError());
    EXPECT_FALSE(model->showsLoadMore());
    // A thread listed again on a later page shows once.
    EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t3", "t1", "t2"}));

    // A found thread moved to the Trash elsewhere leaves the rows without a new search.
    {
        ModelContext context(*container);
        auto found = context.fetch<GmailThread>({.predicate = Predicate("\"threadId\" = ?", std::string("t1"))});
        found[0].setLabelIds({"TRASH"});
        context.update(found[0]);
        context.save();
    }
    test::runMainLoopUntil([&] { return model->displayedThreads().size() == 2; });
    EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t3", "t2"}));
}

// A page shows its stored threads as soon as it is listed. When the page then fails, those
// rows stay with the error footer (not the full-view failure), and "Retry" lists the page again
// in their place instead of adding it a second time.
TEST_F(SearchResultsModelTest, AListedPageShowsItsStoredRowsAndKeepsThemWhenItFails) {
    replies["first"] = {{"t3", "t1"}, "p2"};
    replies["p2"] = {{"t2", "new", "t4"}, std::nullopt};
    announced = {"first", "p2"};
    delays = {{"first", std::chrono::seconds(5)}, {"p2", std::chrono::seconds(5)}};
    failing = {"first"};
    auto model = makeModel();
    model->appear();
    test::runMainLoopUntil([&] { return idsOf(model->displayedThreads()) == Ids{"t3", "t1"}; });
    EXPECT_TRUE(model->isSearching());
    test::runMainLoopUntil([&] { return !model->isSearching(); }, &clock);
    EXPECT_EQ(model->overlay(), SearchResultsModel::Overlay::none);
    EXPECT_TRUE(model->showsErrorFooter());
    EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t3", "t1"}));

    failing.clear();
    model->retryFailedPage();
    test::runMainLoopUntil([&] { return !model->isSearching(); }, &clock);
    EXPECT_EQ(model->threadIds(), (Ids{"t3", "t1"}));
    EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t3", "t1"}));
    EXPECT_TRUE(model->showsLoadMore());

    failing = {"p2"};
    model->loadMore();
    test::runMainLoopUntil([&] { return idsOf(model->displayedThreads()) == Ids{"t3", "t1", "t2", "t4"}; });
    EXPECT_TRUE(model->isSearching());
    test::runMainLoopUntil([&] { return !model->isSearching(); }, &clock);
    EXPECT_TRUE(model->showsErrorFooter());
    EXPECT_EQ(model->threadIds(), (Ids{"t3", "t1"}));
    EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t3", "t1", "t2", "t4"}));

    failing.clear();
    model->retryFailedPage();
    test::runMainLoopUntil([&] { return !model->isSearching(); }, &clock);
    EXPECT_FALSE(model->searchError());
    EXPECT_EQ(model->threadIds(), (Ids{"t3", "t1", "t2", "new", "t4"}));
    EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t3", "t1", "t2", "t4"}));
}

TEST_F(SearchResultsModelTest, FullViewStates) {
    // Nothing found.
    auto model = makeModel();
    model->appear();
    waitIdle(*model);
    EXPECT_EQ(model->overlay(), SearchResultsModel::Overlay::noResults);
    EXPECT_FALSE(model->showsLoadMore());

    // The first page fails; "Retry" starts over.
    failing.insert("first");
    model = makeModel();
    model->appear();
    waitIdle(*model);
    EXPECT_EQ(model->overlay(), SearchResultsModel::Overlay::failed);
    EXPECT_EQ(model->searchError(), std::optional<std::string>("The server is unavailable."));
    failing.clear();
    replies["first"] = {{"t4"}, std::nullopt};
    model->performSearch();
    waitIdle(*model);
    EXPECT_EQ(model->overlay(), SearchResultsModel::Overlay::none);
    EXPECT_EQ(idsOf(model->displayedThreads()), Ids{"t4"});

    // No engine, or nobody signed in.
    model = makeModel(false);
    model->appear();
    waitIdle(*model);
    EXPECT_EQ(model->searchError(), std::optional<std::string>(SearchResultsModel::kSessionNotReady));
    EXPECT_EQ(model->overlay(), SearchResultsModel::Overlay::failed);
    mailbox.email = std::nullopt;
    model = makeModel();
    model->appear();
    waitIdle(*model);
    EXPECT_EQ(model->searchError(), std::optional<std::string>(SearchResultsModel::kSessionNotReady));
}

// Toggling the scope while page 2 is on its way: whatever the old request does later (ends
// cancelled, answers anyway, fails anyway), the new search is neither extended nor ended by it.
TEST_F(SearchResultsModelTest, AnOldGenerationChangesNothing) {
    for (const char* behaviour : {"throw", "answer", "fail"}) {
        SCOPED_TRACE(behaviour);
        onCancel = behaviour;
        defaults.set(MainTabModel::kSearchIncludeSpamTrashKey, false);
        replies = {{"first", {{"t1"}, "p2"}}, {"p2", {{"t2"}, std::nullopt}}, {"all:first", {{"t5", "trashed"}, "q2"}}};
        delays = {{"p2", std::chrono::seconds(10)}, {"all:first", std::chrono::seconds(20)}};
        auto model = makeModel();
        model->appear();
        waitIdle(*model);
        model->loadMore();
        test::drainMainLoop();
        ASSERT_TRUE(model->isSearching());

        model->setIncludeSpamTrash(true);
        test::drainMainLoop();
        EXPECT_TRUE(model->isSearching());
        EXPECT_TRUE(model->threadIds().empty());
        clock.advance(std::chrono::seconds(10));
        test::drainMainLoop();
        // Nothing of page 2, no error, still loading the new first page.
        EXPECT_TRUE(model->isSearching());
        EXPECT_TRUE(model->threadIds().empty());
        EXPECT_FALSE(model->searchError());

        clock.advance(std::chrono::seconds(10));
        waitIdle(*model);
        EXPECT_EQ(model->threadIds(), (Ids{"t5", "trashed"}));
        EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t5", "trashed"}));
        EXPECT_EQ(model->nextPageToken(), std::optional<std::string>("q2"));
    }
}

TEST_F(SearchResultsModelTest, RowActionsWithoutUndo) {
    replies["first"] = replies["all:first"] = {{"t1", "t2", "t3"}, std::nullopt};
    auto model = makeModel();
    model->appear();
    waitIdle(*model);
    auto rows = model->displayedThreads();
    ASSERT_EQ(rows.size(), 3u);

    // Star, read and archive go to the engine and leave the list alone.
    test::runTask(model->toggleStar(rows[0]));
    test::runTask(model->toggleRead(rows[0]));
    test::runTask(model->archiveThread(rows[0]));
    EXPECT_EQ(Ids(engine.calls.end() - 3, engine.calls.end()), (Ids{"star t1", "markRead t1", "archive t1"}));
    EXPECT_EQ(model->displayedThreads().size(), 3u);

    // Trash twice at once sends one request; the row leaves for good even with Spam and Trash shown.
    auto generation = model->generation();
    defaults.set(MainTabModel::kSearchIncludeSpamTrashKey, true);
    test::runMainLoopUntil([&] { return model->generation() > generation && !model->isSearching(); });
    model->performRowAction(SearchResultsModel::RowAction::trash, rows[1]);
    model->performRowAction(SearchResultsModel::RowAction::trash, rows[1]);
    test::runMainLoopUntil([&] { return model->pendingTrashThreadIds().empty() && model->threadIds().size() == 2; });
    EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "trash t2"), 1);
    EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t1", "t3"}));

    // Refused: hidden at once, back afterwards, with the alert.
    engine.failing.insert("t3");
    model->performRowAction(SearchResultsModel::RowAction::trash, model->displayedThreads()[1]);
    test::drainMainLoop();
    test::runMainLoopUntil([&] { return model->pendingTrashThreadIds().empty(); });
    EXPECT_EQ(idsOf(model->displayedThreads()), (Ids{"t1", "t3"}));
    EXPECT_EQ(mailbox.syncErrors, Ids{SearchResultsModel::kTrashFailed});
}

}  // namespace quill
