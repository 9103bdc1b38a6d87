// The mailbox's lists and search over the real sync engine, the local fake Gmail server over
// real HTTP and a real store file: the mail the store holds shows before the server answers,
// and stays when the server cannot be reached.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "Compose/ComposeWindowModel.hpp"
#include "Compose/DraftListModel.hpp"
#include "Compose/ComposeWindowRequest.hpp"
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

    // A full sync run in the background: true once it has run.
    std::shared_ptr<bool> fullSyncInBackground() {
        auto synced = std::make_shared<bool>(false);
        scope.spawn([this, synced]() -> Task<void> {
            co_await engine.performFullSync();
            *synced = true;
        });
        return synced;
    }

    // The list on its second page, listed first when it is not loaded.
    void goToSecondPage(ThreadListModel& shown) {
        bool paged = false;
        scope.spawn([&]() -> Task<void> {
            co_await shown.goToNextPage();
            paged = true;
        });
        waitFor([&] { return paged && shown.currentPageIndex() == 1 && !shown.isResolving(); });
    }

    // New mail polled while `shown` (the inbox) is on its second page: the page stays, holding
    // the thread the new mail pushed off the first page, then the rows it held.
    void expectAPollKeepsTheSecondPage(ThreadListModel& shown, const Ids& firstPage, const Ids& secondPage) {
        addMessage("new", {"INBOX", "UNREAD"}, std::nullopt, "1900000000000");
        run(engine.performPartialSync(email));
        waitFor([&] { return !shown.isResolving(); });
        EXPECT_EQ(shown.currentPageIndex(), 1);
        Ids expected{firstPage.back()};
        expected.insert(expected.end(), secondPage.begin(), secondPage.end());
        EXPECT_EQ(idsOf(shown.displayedThreads()), expected);
    }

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
    auto synced = fullSyncInBackground();
    inbox->appear();
    waitFor([&] { return idsOf(inbox->displayedThreads()) == Ids{"t-m2", "t-m1"}; });
    EXPECT_FALSE(*synced);
    EXPECT_EQ(inbox->overlay().kind, ThreadListOverlay::Kind::none);

    listing->release();
    waitFor([&] { return *synced && !inbox->isResolving(); });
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
        auto synced = fullSyncInBackground();
        shown->appear();
        waitFor([&] { return idsOf(shown->displayedThreads()) == c.stored; });
        // Every listing fails: the rows stay, with nothing drawn over them.
        waitFor([&] { return *synced && !engine.isSyncing() && !shown->isResolving(); });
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

// A draft saved from a compose window (a new message, a reply, a forward; from the window or on
// closing it) is in the Drafts list at once, without a listing or a poll, and a sent one leaves
// it at once. The environment hands the saves and sends to the engine as the application does.
TEST_F(MailboxSyncTest, ASavedDraftIsInTheDraftsListAtOnceAndASentOneLeavesIt) {
    std::string original = addMessage("m1", {"INBOX"});
    run(engine.performFullSync());
    auto drafts = list(std::string("DRAFT"));
    drafts->appear();
    waitFor([&] { return engine.syncedLabels().contains("DRAFT") && !drafts->isResolving(); });
    ASSERT_TRUE(drafts->displayedThreads().empty());

    ComposeEnvironment environment{.apiClient = [this] { return &client; }, .clock = &clock};
    Ids savedThreads;  // in save order
    environment.draftSaved = [this, &savedThreads](std::string, std::string threadId, std::string account) {
        savedThreads.push_back(threadId);
        return engine.loadThread(std::move(threadId), std::move(account));
    };
    environment.messageSent = [this](std::optional<std::string> draftId, std::string threadId, std::string account) {
        return engine.storeSentMessage(std::move(draftId), std::move(threadId), std::move(account));
    };
    struct Case {
        const char* subject;
        ComposeMode mode;
        bool onClosing;
    };
    const Case cases[] = {{"New one", ComposeMode::new_, false},
                          {"Re: About m1", ComposeMode::reply, true},
                          {"Fwd: About m1", ComposeMode::forward, false}};
    server.clearRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        ComposeWindowRequest request = ComposeWindowRequest::newMessage(email, std::nullopt);
        request.mode = c.mode;
        request.toRecipients = {"bob@example.org"};
        request.subject = c.subject;
        request.body = "Text";
        if (c.mode == ComposeMode::reply) request.threadId = original;
        auto state = request.makeComposeState();
        ComposeWindowModel window(state, environment);
        if (c.onClosing) {
            ASSERT_FALSE(window.shouldClose());
            run(window.confirmSaveDraft());
        } else {
            ASSERT_TRUE(run(window.saveDraft()));
        }
        ASSERT_EQ(savedThreads.size(), static_cast<std::size_t>(&c - cases + 1));
        waitFor([&] {
            Ids rows = idsOf(drafts->displayedThreads());
            return !drafts->isResolving() && std::find(rows.begin(), rows.end(), savedThreads.back()) != rows.end();
        });
    }
    EXPECT_EQ(savedThreads[1], original);
    Ids rows = idsOf(drafts->displayedThreads());
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()),
              std::set<std::string>(savedThreads.begin(), savedThreads.end()));
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(server.requestCount("GET", kThreadsPath), 0u) << "no listing";
    EXPECT_EQ(server.requestCount("GET", kHistoryPath), 0u) << "no poll";

    // The new message is sent from a window opened on it again from the Drafts list (which
    // synchronises the drafts for one it does not hold yet): its row goes at once.
    run(engine.syncDrafts(email));
    std::optional<Draft> stored = DraftListModel::storedDraft(store.main(), savedThreads[0], email);
    ASSERT_TRUE(stored);
    ComposeWindowModel reopened(ComposeState::fromDraft(*stored, email, std::nullopt), environment);
    ASSERT_TRUE(run(reopened.sendMessage()));
    waitFor([&] { return drafts->displayedThreads().size() == 2u && !drafts->isResolving(); });
    rows = idsOf(drafts->displayedThreads());
    EXPECT_EQ(std::find(rows.begin(), rows.end(), savedThreads[0]), rows.end());
    EXPECT_EQ(server.requestCount("GET", kThreadsPath), 0u);
}

// A message sent from a window is in the Sent list at once, without a listing or a poll, whether
// it went without a draft or through a saved draft opened again from the Drafts list; the draft
// leaves the Drafts list. The environment hands the sends to the engine as the application does.
TEST_F(MailboxSyncTest, ASentMessageIsInTheSentListAtOnceWithOrWithoutADraft) {
    addMessage("m1", {"INBOX"});
    run(engine.performFullSync());
    auto sentList = list(std::string("SENT"));
    sentList->appear();
    waitFor([&] { return engine.syncedLabels().contains("SENT") && !sentList->isResolving(); });
    ASSERT_TRUE(sentList->displayedThreads().empty());
    auto drafts = list(std::string("DRAFT"));
    drafts->appear();
    waitFor([&] { return engine.syncedLabels().contains("DRAFT") && !drafts->isResolving(); });

    ComposeEnvironment environment{.apiClient = [this] { return &client; }, .clock = &clock};
    std::string savedThread;
    environment.draftSaved = [this, &savedThread](std::string, std::string threadId, std::string account) {
        savedThread = threadId;
        return engine.loadThread(std::move(threadId), std::move(account));
    };
    environment.messageSent = [this](std::optional<std::string> draftId, std::string threadId, std::string account) {
        return engine.storeSentMessage(std::move(draftId), std::move(threadId), std::move(account));
    };
    auto request = [&](const char* subject) {
        ComposeWindowRequest request = ComposeWindowRequest::newMessage(email, std::nullopt);
        request.toRecipients = {"bob@example.org"};
        request.subject = subject;
        request.body = "Text";
        return request;
    };
    auto shows = [](ThreadListModel& shown, const std::string& threadId) {
        Ids rows = idsOf(shown.displayedThreads());
        return !shown.isResolving() && std::find(rows.begin(), rows.end(), threadId) != rows.end();
    };
    server.clearRequests();

    ComposeWindowModel newWindow(request("Without a draft").makeComposeState(), environment);
    ASSERT_TRUE(run(newWindow.sendMessage()));
    std::string direct = newWindow.state().sentMessage()->threadId;
    waitFor([&] { return shows(*sentList, direct); });

    ComposeWindowModel saving(request("Through a draft").makeComposeState(), environment);
    ASSERT_TRUE(run(saving.saveDraft()));
    run(engine.syncDrafts(email));
    std::optional<Draft> stored = DraftListModel::storedDraft(store.main(), savedThread, email);
    ASSERT_TRUE(stored);
    waitFor([&] { return shows(*drafts, savedThread); });
    ComposeWindowModel reopened(ComposeState::fromDraft(*stored, email, std::nullopt), environment);
    ASSERT_TRUE(run(reopened.sendMessage()));
    waitFor([&] { return shows(*sentList, savedThread) && !shows(*drafts, savedThread); });
    EXPECT_EQ(idsOf(sentList->displayedThreads()), (Ids{savedThread, direct}));
    EXPECT_EQ(server.requestCount("GET", kThreadsPath), 0u) << "no listing";
    EXPECT_EQ(server.requestCount("GET", kHistoryPath), 0u) << "no poll";
}

// Every list built from the store holds what the server lists in it: a conversation in the trash
// or the spam is in Trash or Spam alone, and one with only some of its messages there is listed
// by the others. Checked on each way a list is built from the store: after a send (Sent), after a
// poll (every loaded list), and at once after a change made here (the rows each list shows while
// the change is on its way).
TEST_F(MailboxSyncTest, EveryListBuiltFromTheStoreHoldsWhatTheServerListsInIt) {
    using Label = std::optional<std::string>;
    const std::vector<Label> lists{"INBOX",   "SENT",  "STARRED",    "IMPORTANT", "UNREAD",
                                   "Label_x", "DRAFT", std::nullopt, "TRASH",     "SPAM"};
    auto name = [](const Label& label) { return label.value_or("All Mail"); };
    const std::vector<std::string> everyList{"INBOX", "SENT", "STARRED", "IMPORTANT", "UNREAD", "Label_x", "DRAFT"};
    addMessage("plain", everyList, std::nullopt, "1700000001000");
    addMessage("to-trash", everyList, std::nullopt, "1700000002000");
    addMessage("to-spam", everyList, std::nullopt, "1700000003000");
    addMessage("trashed", {"SENT", "STARRED", "IMPORTANT", "UNREAD", "Label_x", "DRAFT", "TRASH"}, std::nullopt,
               "1700000004000");
    addMessage("spam", {"STARRED", "IMPORTANT", "UNREAD", "Label_x", "SPAM"}, std::nullopt, "1700000005000");
    // Of a conversation partly in the trash, the trashed message alone is unread, important and a draft.
    addMessage("part-kept", {"INBOX", "SENT", "STARRED", "Label_x"}, "t-part", "1700000006000");
    addMessage("part-trashed", {"UNREAD", "IMPORTANT", "DRAFT", "TRASH"}, "t-part", "1700000007000");
    run(engine.performFullSync());

    auto flat = [](const SyncEngine::Pages& pages) {
        Ids ids;
        for (const auto& page : pages) ids.insert(ids.end(), page.begin(), page.end());
        return ids;
    };
    auto key = [](const Label& label) { return label.value_or(SyncEngine::kAllMailKey); };
    // The server's listing of a list, as its pages show it after a listing.
    auto serverListing = [&](const Label& label) {
        run(engine.syncThreadsForLabel(label, email, true));
        return flat(pages(key(label)));
    };
    for (const Label& label : lists) serverListing(label);
    ASSERT_EQ(flat(pages("SENT")), (Ids{"t-part", "t-to-spam", "t-to-trash", "t-plain"}));

    // A send builds Sent again from the store.
    addMessage("sent", {"SENT"}, std::nullopt, "1700000008000");
    run(engine.storeSentMessage(std::nullopt, "t-sent", email));
    Ids sentBuilt = flat(pages("SENT"));
    EXPECT_EQ(sentBuilt, serverListing(std::string("SENT"))) << "after a send";

    // A poll builds every loaded list but the inbox again from the store.
    addMessage("new", {"INBOX", "UNREAD"}, std::nullopt, "1700000009000");
    run(engine.performPartialSync(email));
    std::map<std::string, Ids> built;
    for (const Label& label : lists) built[name(label)] = flat(pages(key(label)));
    for (const Label& label : lists) EXPECT_EQ(built[name(label)], serverListing(label)) << "after a poll: " << name(label);

    // A change made here: every list shows at once what the server lists once the change is made.
    std::vector<std::unique_ptr<ThreadListModel>> shown;
    for (const Label& label : lists) {
        shown.push_back(list(label));
        shown.back()->appear();
    }
    auto settled = [&] {
        return std::none_of(shown.begin(), shown.end(), [](const auto& model) { return model->isResolving(); });
    };
    waitFor([&] { return settled() && !shown.front()->displayedThreads().empty(); });
    auto held = server.gate("POST", "/gmail/v1/users/me/threads/*");
    bool trashed = false;
    bool spammed = false;
    scope.spawn([&]() -> Task<void> { trashed = co_await engine.trashThread("t-to-trash"); });
    scope.spawn([&]() -> Task<void> { spammed = co_await engine.reportSpam("t-to-spam"); });
    auto listsShow = [&](const char* label, const std::string& threadId) {
        auto index = static_cast<std::size_t>(std::find(lists.begin(), lists.end(), Label(label)) - lists.begin());
        Ids rows = idsOf(shown[index]->displayedThreads());
        return std::find(rows.begin(), rows.end(), threadId) != rows.end();
    };
    waitFor([&] { return held->heldCount() == 2 && listsShow("TRASH", "t-to-trash") && listsShow("SPAM", "t-to-spam") && settled(); });
    std::map<std::string, Ids> rows;
    for (std::size_t i = 0; i < lists.size(); ++i) rows[name(lists[i])] = idsOf(shown[i]->displayedThreads());
    held->release();
    waitFor([&] { return trashed && spammed; });
    for (const Label& label : lists) EXPECT_EQ(rows[name(label)], serverListing(label)) << "after a change: " << name(label);
}

// Threads of one date (mail imported with whole-second dates) are shown in the server's order on
// every page built from the store: the stored first page at start, and the second page a poll
// keeps while the reader is on it.
TEST_F(MailboxSyncTest, ThreadsOfOneDateKeepTheServersOrderOnPagesBuiltFromTheStore) {
    // Ids whose order is neither the order they are added in nor its reverse.
    for (int i = 0; i < 80; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "%02x", (i * 37) % 80);
        addMessage(std::string("same") + id, {"INBOX"}, std::nullopt, "1700000000000");
    }
    run(engine.performFullSync());
    run(engine.loadNextPage(std::string("INBOX"), email));
    ASSERT_EQ(pages("INBOX").size(), 2u);
    // The server's pages, as listed.
    const Ids serverFirst = pages("INBOX")[0];
    const Ids serverSecond = pages("INBOX")[1];
    ASSERT_EQ(serverFirst.size(), 50u);
    ASSERT_EQ(serverSecond.size(), 30u);

    // At start: the stored first page while the listing is on its way.
    restart();
    auto listing = server.gate("GET", kThreadsPath);
    auto inbox = list("INBOX");
    auto synced = fullSyncInBackground();
    inbox->appear();
    waitFor([&] { return !pages("INBOX").empty() && inbox->displayedThreads().size() == 50 && !inbox->isResolving(); });
    EXPECT_FALSE(*synced);
    EXPECT_EQ(idsOf(inbox->displayedThreads()), serverFirst);
    listing->release();
    waitFor([&] { return *synced && !inbox->isResolving(); });
    EXPECT_EQ(idsOf(inbox->displayedThreads()), serverFirst);

    // On the second page when new mail comes: the page keeps the server's order.
    goToSecondPage(*inbox);
    ASSERT_EQ(idsOf(inbox->displayedThreads()), serverSecond);
    expectAPollKeepsTheSecondPage(*inbox, serverFirst, serverSecond);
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
    goToSecondPage(*inbox);
    Ids secondPage = idsOf(inbox->displayedThreads());
    ASSERT_EQ(secondPage.size(), 30u);
    expectAPollKeepsTheSecondPage(*inbox, firstPage, secondPage);
}

}  // namespace

}  // namespace quill::test
