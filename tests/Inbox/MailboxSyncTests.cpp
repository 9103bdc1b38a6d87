// The mailbox's lists and search over the real sync engine, the local fake Gmail server over
// real HTTP and a real store file: the mail the store holds shows before the server answers,
// and stays when the server cannot be reached.

#include <gtest/gtest.h>

#include <memory>

#include "Inbox/SearchResultsModel.hpp"
#include "Inbox/SyncThreadListEngine.hpp"
#include "Inbox/ThreadListModel.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "RecordingMailbox.hpp"
#include "Sync/SyncEngineFixture.hpp"

namespace quill::test {

namespace {

using Ids = std::vector<std::string>;

Ids idsOf(const std::vector<GmailThread>& threads) {
    Ids ids;
    for (const auto& thread : threads) ids.push_back(thread.threadId);
    return ids;
}

class MailboxSyncTest : public SyncEngineTest {
protected:
    MailboxSyncTest() {
        userLabels = {"Label_x"};
        mailbox.email = std::optional<std::string>(email);
    }

    std::unique_ptr<ThreadListModel> list(std::optional<std::string> labelId) {
        ThreadListServices services{.environment = mailbox, .engine = &adapter};
        return std::make_unique<ThreadListModel>(store.container,
                                                 ThreadListConfiguration{.labelId = labelId, .accountEmail = email},
                                                 services);
    }

    // A restart: the session's pages are gone, the store keeps its mail.
    void restart() { engine.resetSessionCaches(); }

    // Waits on the fake clock; the harness's own deadline holds only for a list that never
    // shows its rows.
    void waitFor(const std::function<bool()>& done) { runMainLoopUntil(done, &clock); }

    SyncThreadListEngine adapter{engine};
    test::RecordingMailbox mailbox;
    TaskScope scope;
};

// After a restart the inbox shows the threads the store holds while its first listing is still
// on its way; when the listing answers it replaces that page with the server's.
TEST_F(MailboxSyncTest, AfterARestartTheInboxShowsStoredThreadsUntilItsListingAnswers) {
    addMessage("m1", {"INBOX"}, std::nullopt, "1700000001000");
    addMessage("m2", {"INBOX"}, std::nullopt, "1700000002000");
    addMessage("old", {"SENT"}, std::nullopt, "1700000003000");
    run(engine.performFullSync());
    ASSERT_EQ(store.count("GmailThread"), 2);
    restart();
    addMessage("m3", {"INBOX", "UNREAD"}, std::nullopt, "1700000004000");
    auto listing = server.gate("GET", kThreadsPath);

    auto inbox = list("INBOX");
    bool synced = false;
    scope.spawn([&]() -> Task<void> {
        co_await engine.performFullSync();
        synced = true;
    });
    inbox->appear();
    waitFor([&] { return idsOf(inbox->displayedThreads()) == Ids{"t-m2", "t-m1"}; });
    EXPECT_FALSE(synced);
    EXPECT_EQ(inbox->overlay().kind, ThreadListOverlay::Kind::none);

    listing->release();
    waitFor([&] { return synced && !inbox->isResolving(); });
    EXPECT_EQ(idsOf(inbox->displayedThreads()), (Ids{"t-m3", "t-m2", "t-m1"}));
    EXPECT_FALSE(engine.lastError());
}

// With the server unreachable every list keeps showing its stored threads; the failure that
// ends its listing does not take their place.
TEST_F(MailboxSyncTest, WithTheServerUnreachableListsShowTheirStoredThreads) {
    addMessage("i1", {"INBOX"}, std::nullopt, "1700000001000");
    addMessage("i2", {"INBOX", "Label_x"}, std::nullopt, "1700000002000");
    addMessage("s1", {"SENT"}, std::nullopt, "1700000003000");
    run(engine.performFullSync());
    run(engine.syncThreadsForLabel("Label_x", email, false));
    run(engine.syncThreadsForLabel(std::nullopt, email, false));
    ASSERT_EQ(store.count("GmailThread"), 3);
    server.scriptEvery("*", "/gmail/v1/users/me/*", ScriptedReply{.drop = true});

    struct Case {
        std::optional<std::string> labelId;
        Ids stored;
    };
    const Case cases[] = {
        {"INBOX", {"t-i2", "t-i1"}},
        {"Label_x", {"t-i2"}},
        {std::nullopt, {"t-s1", "t-i2", "t-i1"}},
    };
    for (const auto& c : cases) {
        restart();
        auto shown = list(c.labelId);
        bool synced = false;
        scope.spawn([&]() -> Task<void> {
            co_await engine.performFullSync();
            synced = true;
        });
        shown->appear();
        waitFor([&] { return idsOf(shown->displayedThreads()) == c.stored; });
        // Every listing fails: the rows stay, with nothing drawn over them.
        waitFor([&] { return synced && !engine.isSyncing() && !shown->isResolving(); });
        EXPECT_TRUE(engine.lastError()) << c.labelId.value_or("ALL_MAIL");
        EXPECT_EQ(idsOf(shown->displayedThreads()), c.stored) << c.labelId.value_or("ALL_MAIL");
        EXPECT_EQ(shown->overlay().kind, ThreadListOverlay::Kind::none) << c.labelId.value_or("ALL_MAIL");
        shown.reset();
    }
}

// A search shows the listed threads the store holds as soon as the page is listed, while the
// threads it lacks or holds another version of are still being fetched.
TEST_F(MailboxSyncTest, ASearchShowsStoredRowsBeforeTheOthersArrive) {
    addMessage("s1", {"INBOX"}, std::nullopt, "1700000001000");
    addMessage("s2", {"INBOX"}, std::nullopt, "1700000002000");
    run(engine.syncThreads(email));
    addMessage("s3", {"SENT"}, std::nullopt, "1700000003000");
    addMessage("s1-reply", {"INBOX"}, "t-s1", "1700000004000");
    auto details = server.gate("GET", std::string(kThreadsPath) + "/*");

    MailboxServices services = mailbox.services();
    services.container = store.container;
    services.engine = &adapter;
    services.defaults = &defaults;
    SearchResultsModel search(services, "");
    search.appear();
    // The listed order; the new thread is not stored yet.
    waitFor([&] { return idsOf(search.displayedThreads()) == Ids{"t-s1", "t-s2"}; });
    EXPECT_TRUE(search.isSearching());
    EXPECT_EQ(search.overlay(), SearchResultsModel::Overlay::none);
    EXPECT_EQ(store.thread("t-s1")->messageCount, 1);

    details->release();
    waitFor([&] { return !search.isSearching(); });
    EXPECT_EQ(idsOf(search.displayedThreads()), (Ids{"t-s1", "t-s3", "t-s2"}));
    EXPECT_EQ(details->arrivedCount(), 2u);
    EXPECT_EQ(store.thread("t-s1")->messageCount, 2);
    EXPECT_FALSE(search.searchError());
}

// A sent draft's row leaves the Drafts list at once, on the store's change notice, before any
// listing; nothing is requested for it.
TEST_F(MailboxSyncTest, ASentDraftsRowLeavesTheDraftsListAtOnce) {
    std::string threadId = addMessage("m1", {"INBOX"});
    auto draftRequest = [&](const std::string& subject) {
        return DraftRequest{DraftMessageBody{
            base64URLEncodedString("To: bob@example.org\r\nSubject: " + subject + "\r\n\r\nText\r\n"), threadId}};
    };
    DraftDTO draft = run(client.createDraft(draftRequest("Re: one"), email));
    auto drafts = list(std::string("DRAFT"));
    drafts->appear();
    waitFor([&] { return idsOf(drafts->displayedThreads()) == Ids{threadId} && !drafts->isResolving(); });
    run(engine.syncDrafts(email));

    MessageDTO sent = run(client.sendDraft(draft.id, email));
    server.clearRequests();
    run(engine.dropSentDraft(draft.id, sent.threadId, email));
    waitFor([&] { return idsOf(drafts->displayedThreads()).empty() && !drafts->isResolving(); });
    EXPECT_TRUE(server.requests().empty());
}

// A poll that finds new mail while the inbox shows its second page leaves the reader there: the
// same page, the same rows but the one the new mail pushed down to it, on top.
TEST_F(MailboxSyncTest, APollKeepsTheInboxOnTheSecondPage) {
    server.addSyntheticThreads(email, 80, {"INBOX"});
    run(engine.performFullSync());
    auto inbox = list(std::string("INBOX"));
    inbox->appear();
    waitFor([&] { return inbox->displayedThreads().size() == 50 && !inbox->isResolving(); });
    Ids firstPage = idsOf(inbox->displayedThreads());
    bool paged = false;
    scope.spawn([&]() -> Task<void> {
        co_await inbox->goToNextPage();
        paged = true;
    });
    waitFor([&] { return paged && inbox->currentPageIndex() == 1 && !inbox->isResolving(); });
    Ids secondPage = idsOf(inbox->displayedThreads());
    ASSERT_EQ(secondPage.size(), 30u);

    addMessage("new", {"INBOX", "UNREAD"}, std::nullopt, "1900000000000");
    run(engine.performPartialSync(email));
    waitFor([&] { return !inbox->isResolving(); });
    EXPECT_EQ(inbox->currentPageIndex(), 1);
    Ids expected{firstPage.back()};
    expected.insert(expected.end(), secondPage.begin(), secondPage.end());
    EXPECT_EQ(idsOf(inbox->displayedThreads()), expected);
}

}  // namespace

}  // namespace quill::test
