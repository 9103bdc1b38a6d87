// The sync engine against the local fake Gmail server over real HTTP, a real store file and a
// fake clock.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "Data/DecodingRulesUpgrade.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Concurrency/SharedResult.hpp"
#include "Sync/Chunked.hpp"
#include "SyncEngineFixture.hpp"

using namespace quill;
using namespace quill::test;

namespace {

// MARK: state

TEST_F(SyncEngineTest, StartsEmptyAndResetAnnouncesEveryCacheButAnUnchangedSyncFlag) {
    EXPECT_FALSE(engine.isSyncing());
    EXPECT_FALSE(engine.lastError());
    EXPECT_TRUE(engine.threadPages().empty());
    EXPECT_TRUE(engine.nextPageTokens().empty());
    EXPECT_TRUE(engine.syncedLabels().empty());

    std::vector<std::string> announced;
    auto a = engine.observeSyncedLabels([&](const auto&) { announced.push_back("syncedLabels"); });
    auto b = engine.observeNextPageTokens([&](const auto&) { announced.push_back("nextPageTokens"); });
    auto c = engine.observeThreadPages([&](const auto&) { announced.push_back("threadPages"); });
    auto d = engine.observeLastError([&](const auto&) { announced.push_back("lastError"); });
    auto e = engine.observeIsSyncing([&](bool) { announced.push_back("isSyncing"); });
    engine.resetSessionCaches();
    EXPECT_EQ(announced, (std::vector<std::string>{"syncedLabels", "nextPageTokens", "threadPages", "lastError"}));
}

TEST(SyncEngineChunked, CutsIntoPiecesOfTheSize) {
    struct Case {
        std::size_t count;
        std::int64_t size;
        std::vector<std::size_t> pieces;
    };
    for (const Case& c : std::vector<Case>{{0, 50, {}}, {50, 50, {50}}, {51, 50, {50, 1}}, {10, 0, {}}, {10, -1, {}}}) {
        std::vector<int> items(c.count);
        for (std::size_t i = 0; i < c.count; ++i) items[i] = static_cast<int>(i);
        auto pieces = chunked(items, c.size);
        std::vector<std::size_t> sizes;
        std::vector<int> joined;
        for (const auto& piece : pieces) {
            sizes.push_back(piece.size());
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(sizes, c.pieces) << c.count << " by " << c.size;
        if (c.size > 0) EXPECT_EQ(joined, items);
    }
}

TEST_F(SyncEngineTest, ActiveAccountEmailReadsTheActiveAccountOrNone) {
    EXPECT_EQ(Account::activeEmailAddress(store.main()), email);
    store.setActive("nobody@example.com");
    EXPECT_EQ(Account::activeEmailAddress(store.main()), std::nullopt);
}

// MARK: profile and labels

TEST_F(SyncEngineTest, ProfileMakesItsAccountTheOnlyActiveOneAndCreatesAMissingOne) {
    store.addAccount("other@example.com", true);
    auto address = run(engine.syncProfile());
    EXPECT_EQ(address, email);
    EXPECT_TRUE(store.account(email).isActive);
    EXPECT_FALSE(store.account("other@example.com").isActive);

    // A new mailbox gets an account named after its address, without a history id.
    std::string second = uniqueEmail("bea");
    server.addAccount(second, "Bea");
    signIn(second);  // the new sign-in is the token source's active account
    test::LogCapture log;
    EXPECT_EQ(run(engine.syncProfile()), second);
    Account created = store.account(second);
    EXPECT_EQ(created.displayName, second);
    EXPECT_EQ(created.lastSyncedHistoryId, std::nullopt);
    EXPECT_TRUE(created.isActive);
    EXPECT_FALSE(store.account(email).isActive);
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: syncProfile: created new account for " + second));
    expectStoreInvariants();
}

TEST_F(SyncEngineTest, AFailedProfileLeavesTheStoreAsItWas) {
    store.addAccount("other@example.com", false);
    std::string before = test::dumpStore(store.path());
    server.script("GET", kProfilePath, {status(500), status(500), status(500), status(500)});
    test::LogCapture log;
    EXPECT_EQ(run(engine.syncProfile()), std::nullopt);
    EXPECT_TRUE(engine.lastError());
    EXPECT_EQ(test::dumpStore(store.path()), before);
    EXPECT_TRUE(hasLine(log, "SyncEngine/error: syncProfile: failed — " + engine.lastErrorDescription()));
}

TEST_F(SyncEngineTest, LabelsAreUpdatedAddedDeletedAndFilledWithDefaults) {
    std::string other = "other@example.com";
    Account otherAccount = store.addAccount(other, false);
    Account mine = store.account();
    for (auto [labelId, owner] : {std::pair{"Label_old", mine.id}, std::pair{"Label_1", mine.id},
                                  std::pair{"Label_old", otherAccount.id}}) {
        GmailLabel label(labelId, "Old name", "user", 3, 9, "labelShow");
        label.account = owner;
        store.main().insert(label);
    }
    store.main().save();
    server.script("GET", kLabelsPath,
                  {body(R"({"labels":[{"id":"Label_1","name":"Renamed"},)"
                        R"({"id":"INBOX","name":"INBOX","type":"system","messagesTotal":7,"messagesUnread":2,)"
                        R"("labelListVisibility":"labelHide"}]})")});
    test::LogCapture log;
    run(engine.syncLabels(email));

    auto labels = store.main().fetch<GmailLabel>({Predicate("\"account\" = ?", mine.id.rowId),
                                                  {SortDescriptor{"\"labelId\""}}});
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].labelId, "INBOX");
    EXPECT_EQ(std::tuple(labels[0].type, labels[0].messagesTotal, labels[0].messagesUnread, labels[0].labelListVisibility),
              std::tuple(std::string("system"), 7, 2, std::string("labelHide")));
    EXPECT_EQ(labels[1].labelId, "Label_1");
    EXPECT_EQ(std::tuple(labels[1].name, labels[1].type, labels[1].messagesTotal, labels[1].messagesUnread,
                         labels[1].labelListVisibility),
              std::tuple(std::string("Renamed"), std::string("user"), 0, 0, std::string("labelShow")));
    EXPECT_EQ(store.main().fetchCount<GmailLabel>(Predicate("\"account\" = ?", otherAccount.id.rowId)), 1);
    EXPECT_EQ(syncLines(log), (std::vector<std::string>{"SyncEngine/info: syncLabels: starting for " + email,
                                                        "SyncEngine/info: syncLabels: fetched 2 labels",
                                                        "SyncEngine/info: syncLabels: saved 2 labels"}));

    // A reply without a list deletes them all; an unknown address only logs.
    server.script("GET", kLabelsPath, {body("{}")});
    run(engine.syncLabels(email));
    EXPECT_EQ(store.main().fetchCount<GmailLabel>(Predicate("\"account\" = ?", mine.id.rowId)), 0);
    std::string unstored = uniqueEmail("nobody");
    server.addAccount(unstored);
    signIn(unstored);
    log.clear();
    run(engine.syncLabels(unstored));
    EXPECT_TRUE(hasLine(log, "SyncEngine/error: syncLabels: account not found for " + unstored));
    EXPECT_FALSE(engine.lastError());
}

// MARK: inbox listing

TEST_F(SyncEngineTest, InboxListingStoresFoundThreadsPagesAllIdsAndStoresTheHistoryId) {
    addMessage("m1");
    addMessage("m2");
    addMessage("m3");
    server.script("GET", std::string(kThreadsPath) + "/t-m2", {status(404)});
    std::string historyBefore = server.historyId(email);
    test::LogCapture log;
    run(engine.syncThreads(email));

    ASSERT_EQ(pages("INBOX").size(), 1u);
    EXPECT_EQ(pages("INBOX")[0].size(), 3u);
    EXPECT_TRUE(engine.syncedLabels().contains("INBOX"));
    EXPECT_FALSE(engine.nextPageTokens().contains("INBOX"));
    EXPECT_EQ(store.count("GmailThread"), 2);
    EXPECT_FALSE(store.thread("t-m2"));
    EXPECT_EQ(store.account().lastSyncedHistoryId, historyBefore);
    EXPECT_FALSE(engine.lastError());
    EXPECT_EQ(syncLines(log), (std::vector<std::string>{
                                  "SyncEngine/info: syncThreads: starting for " + email,
                                  "SyncEngine/info: syncThreads: fetched 3 thread refs, fetching details…",
                                  "SyncEngine/error: fetchThreadDetails: thread t-m2 not found, skipping",
                                  "SyncEngine/info: syncThreads: fetched 2 full threads, persisting…",
                                  "SyncEngine/info: syncThreads: persisted threads",
                                  "SyncEngine/info: syncThreads: updated historyId to " + historyBefore,
                              }));
    // Every request carried the token of the run's account.
    for (const auto& request : server.requests()) EXPECT_EQ(request.account, email) << request.path;
}

// An empty inbox is listed as an empty list and its history id is stored all the same: the polls
// that follow read the history, and mail reaching another list (a draft, a sent message) is
// stored and shown by them without the inbox being listed again.
TEST_F(SyncEngineTest, AnEmptyInboxStoresTheHistoryIdSoThatPollsReadTheHistory) {
    std::string historyBefore = server.historyId(email);
    test::LogCapture log;
    run(engine.performFullSync());
    ASSERT_TRUE(engine.threadPages().contains("INBOX"));
    EXPECT_TRUE(pages("INBOX").empty());
    EXPECT_TRUE(engine.syncedLabels().contains("INBOX"));
    EXPECT_EQ(store.account().lastSyncedHistoryId, historyBefore);
    EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/*"), 0u);
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: syncThreads: no threads returned from API"));
    run(engine.syncThreadsForLabel("SENT", email, false));
    EXPECT_TRUE(pages("SENT").empty());

    addMessage("s1", {"SENT"}, std::nullopt, "1800000000000");
    server.clearRequests();
    run(engine.performPartialSync(email));
    EXPECT_EQ(server.requestCount("GET", kHistoryPath), 1u);
    EXPECT_TRUE(store.thread("t-s1"));
    EXPECT_EQ(pages("SENT"), (SyncEngine::Pages{{"t-s1"}}));
    EXPECT_EQ(store.account().lastSyncedHistoryId, server.historyId(email));
    EXPECT_FALSE(engine.lastError());
}

TEST_F(SyncEngineTest, AFailedThreadFetchStoresNothingAndKeepsTheInboxPages) {
    addMessage("m1");
    server.scriptEvery("GET", std::string(kThreadsPath) + "/t-m1", status(500));
    run(engine.syncThreads(email));
    EXPECT_TRUE(engine.lastError());
    EXPECT_EQ(store.count("GmailThread"), 0);
    EXPECT_FALSE(engine.threadPages().contains("INBOX"));
    EXPECT_FALSE(engine.syncedLabels().contains("INBOX"));
}

TEST_F(SyncEngineTest, MailArrivingWhileTheInboxIsListedReachesTheNextIncrementalSync) {
    addMessage("m1");
    auto gate = server.gate("GET", kThreadsPath);
    TaskScope scope;
    bool done = false;
    scope.spawn([&]() -> Task<void> {
        co_await engine.syncThreads(email);
        done = true;
    });
    test::runMainLoopUntil([&] { return gate->heldCount() == 1; }, &clock);
    // The history id was read before the listing; this message lies after it.
    addMessage("late");
    gate->release();
    test::runMainLoopUntil([&] { return done; }, &clock);
    ASSERT_TRUE(store.thread("t-m1"));

    auto newMail = run(engine.performPartialSyncReturningNewEmails(email));
    EXPECT_TRUE(store.thread("t-late"));
    ASSERT_EQ(newMail.size(), 1u);
    EXPECT_EQ(newMail[0].messageId, "late");
}

// MARK: fetching what changed

// The ids of the threads fetched in full since the last clearRequests(), in request order.
std::vector<std::string> fetchedThreads(const FakeGmailServer& server) {
    std::vector<std::string> ids;
    for (const auto& request : server.requests("GET", std::string(kThreadsPath) + "/*"))
        ids.push_back(request.path.substr(std::string(kThreadsPath).size() + 1));
    return ids;
}

// A listed thread is fetched in full only when the store lacks it or holds another version of
// it (the listing's history id): listing again with nothing changed fetches no thread, by
// every way a list is listed.
TEST_F(SyncEngineTest, ListingAgainWithNothingChangedFetchesNoThread) {
    server.addSyntheticThreads(email, 55, {"INBOX"});
    run(engine.syncThreads(email));
    run(engine.loadNextPage("INBOX", email));
    EXPECT_EQ(fetchedThreads(server).size(), 55u);
    ASSERT_EQ(pages("INBOX").size(), 2u);

    struct Listing {
        const char* name;
        std::function<Task<void>()> start;
    };
    const std::vector<Listing> listings{
        {"inbox listing", [&] { return engine.syncThreads(email); }},
        {"next page", [&] { return engine.loadNextPage("INBOX", email); }},
        {"forced label listing", [&] { return engine.syncThreadsForLabel("INBOX", email, true); }},
        {"all mail listing", [&] { return engine.syncThreadsForLabel(std::nullopt, email, true); }},
        {"full sync", [&] { return engine.performFullSync(); }},
    };
    for (const auto& listing : listings) {
        server.clearRequests();
        run(listing.start());
        EXPECT_EQ(fetchedThreads(server), std::vector<std::string>{}) << listing.name;
        EXPECT_FALSE(engine.lastError()) << listing.name;
        EXPECT_FALSE(pages("INBOX").empty()) << listing.name;
    }
    EXPECT_EQ(store.count("GmailThread"), 55);
}

// A thread that changed on the server since it was stored is fetched again, and only it;
// a change the incremental sync already fetched is not fetched a second time when the first
// inbox page is listed again after it.
TEST_F(SyncEngineTest, OnlyAThreadThatChangedIsFetchedAgain) {
    addMessage("m1", {"INBOX"}, std::nullopt, "1700000001000");
    addMessage("m2", {"INBOX"}, std::nullopt, "1700000002000");
    addMessage("m3", {"INBOX"}, std::nullopt, "1700000003000");
    run(engine.syncThreads(email));

    addMessage("m2-reply", {"INBOX", "UNREAD"}, "t-m2", "1700000004000");
    server.clearRequests();
    run(engine.syncThreads(email));
    EXPECT_EQ(fetchedThreads(server), std::vector<std::string>{"t-m2"});
    ASSERT_TRUE(store.thread("t-m2"));
    EXPECT_EQ(store.thread("t-m2")->messageCount, 2);
    EXPECT_FALSE(store.thread("t-m2")->isRead);

    // The feed names the changed thread; the inbox page listed after it fetches nothing more.
    addMessage("m3-reply", {"INBOX", "UNREAD"}, "t-m3", "1700000005000");
    server.clearRequests();
    run(engine.performPartialSync(email));
    EXPECT_EQ(fetchedThreads(server), std::vector<std::string>{"t-m3"});
    EXPECT_EQ(pages("INBOX"), (SyncEngine::Pages{{"t-m3", "t-m2", "t-m1"}}));
    EXPECT_EQ(store.thread("t-m3")->messageCount, 2);
    expectStoreInvariants();
}

// A search fetches the listed threads the store lacks or holds another version of; the rest
// are answered from the store.
TEST_F(SyncEngineTest, ASearchFetchesOnlyTheThreadsItDoesNotHoldAsListed) {
    addMessage("s1", {"INBOX"}, std::nullopt, "1700000001000");
    addMessage("s2", {"INBOX"}, std::nullopt, "1700000002000");
    run(engine.syncThreads(email));
    addMessage("s3", {"SENT"}, std::nullopt, "1700000003000");
    addMessage("s1-reply", {"INBOX"}, "t-s1", "1700000004000");

    server.clearRequests();
    auto page = run(engine.searchThreads("", false, std::nullopt, email));
    EXPECT_EQ(page.threadIds, (std::vector<std::string>{"t-s1", "t-s3", "t-s2"}));
    auto fetched = fetchedThreads(server);
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"t-s1", "t-s3"}));
    EXPECT_EQ(store.thread("t-s1")->messageCount, 2);
    EXPECT_TRUE(store.thread("t-s3"));

    server.clearRequests();
    run(engine.searchThreads("", false, std::nullopt, email));
    EXPECT_EQ(fetchedThreads(server), std::vector<std::string>{});
}

// The store opened again as the application opens it (the decoding rules' upgrade first), and
// the inbox listed once by a new engine: the threads that listing fetched, sorted, and what the
// upgrade logged.
struct Opening {
    std::shared_ptr<ModelContainer> container;
    std::vector<std::string> fetched;
    std::vector<std::string> logLines;
};
Opening openAndListInbox(const SyncStoreFixture& store, GmailAPIClient& client, FakeGmailServer& server,
                         const std::string& email, FakeClock& clock) {
    test::LogCapture log;
    Opening opening{ModelContainer::open(store.path(), mailStoreSchema()), {}, {}};
    DecodingRulesUpgrade::run(*opening.container);
    SyncEngine next(client, opening.container);
    server.clearRequests();
    test::runTask(next.syncThreadsForLabel(std::string("INBOX"), email, true), &clock);
    opening.fetched = fetchedThreads(server);
    std::sort(opening.fetched.begin(), opening.fetched.end());
    opening.logLines = log.lines("Persistence");
    return opening;
}

// Mail stored by a build with older decoding rules is fetched again once, as it is listed,
// and then reads as this build decodes it; the next opening clears nothing.
TEST_F(SyncEngineTest, MailStoredUnderOlderDecodingRulesIsFetchedAgainOnceAndDecodedRight) {
    // "Привет" in KOI8-R.
    const std::string koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4";
    GmailMessageSpec spec{.id = "k1", .threadId = "t-k1", .internalDate = "1700000002000"};
    nlohmann::json message = spec.json();
    message["payload"]["parts"][0]["headers"] = {{{"name", "Content-Type"}, {"value", "text/plain; charset=koi8-r"}}};
    message["payload"]["parts"][0]["body"] = {{"size", koi8.size()}, {"data", base64URLEncodedString(koi8)}};
    message["snippet"] = "Привет";
    server.addMessage(email, message);
    addMessage("u1", {"INBOX"}, std::nullopt, "1700000001000");
    run(engine.syncThreads(email));
    ASSERT_EQ(store.message("k1")->bodyPlainText, "Привет");

    // The store as the previous build left it: that body garbled, no rules version kept.
    store.rawExec(
        "UPDATE GmailMessage SET bodyPlainText = '\xEF\xBF\xBD\xEF\xBF\xBD' WHERE messageId = 'k1';"
        "ALTER TABLE Account DROP COLUMN decodingRulesVersion;");

    auto openAndList = [&] { return openAndListInbox(store, client, server, email, clock); };
    Opening first = openAndList();
    EXPECT_EQ(first.fetched, (std::vector<std::string>{"t-k1", "t-u1"}));
    EXPECT_EQ(first.logLines, (std::vector<std::string>{
                                  "Persistence/info: Mail was stored under older decoding rules (version 0, now " +
                                  std::to_string(Account::currentDecodingRulesVersion) +
                                  "); it is fetched again as it is listed: threads 2, drafts 0"}));
    EXPECT_EQ(store.message("k1")->bodyPlainText, "Привет");

    Opening second = openAndList();
    EXPECT_EQ(second.fetched, std::vector<std::string>{});
    EXPECT_EQ(second.logLines, std::vector<std::string>{});
    expectStoreInvariants();
}

// A delivery report's sender at the null address ("MAILER DAEMON <>") is stored with its name,
// which its row shows. A store the build before wrote holds such a sender with neither name nor
// address: its thread, and only it, is fetched again once, and then named.
TEST_F(SyncEngineTest, ASenderAtTheNullAddressKeepsItsNameAndAStoreThatLostItFetchesItsThreadAgain) {
    GmailMessageSpec bounce{.id = "b1", .threadId = "t-b1", .internalDate = "1700000002000"};
    bounce.headers = {{"From", "MAILER DAEMON <>"}, {"Subject", "Undelivered Mail Returned to Sender"}};
    server.addMessage(email, bounce.json());
    addMessage("u1", {"INBOX"}, std::nullopt, "1700000001000");
    run(engine.syncThreads(email));
    auto named = [&] {
        auto message = store.message("b1");
        std::string text = message->senderName.value_or("(no name)") + " <" + message->senderEmail + ">";
        auto thread = store.thread("t-b1");
        for (const std::string& name : thread->participantNames) text += ", row: " + name;
        return text;
    };
    EXPECT_EQ(named(), "MAILER DAEMON <>, row: MAILER DAEMON");

    // The store as the previous build left it: the sender unnamed in the message and its row.
    store.rawExec(
        "UPDATE GmailMessage SET senderName = NULL WHERE messageId = 'b1';"
        "UPDATE GmailThread SET participantNames = '[\"\"]' WHERE threadId = 't-b1';"
        "UPDATE Account SET decodingRulesVersion = 2;");
    Opening first = openAndListInbox(store, client, server, email, clock);
    EXPECT_EQ(first.fetched, std::vector<std::string>{"t-b1"});
    EXPECT_EQ(first.logLines, (std::vector<std::string>{
                                  "Persistence/info: Mail was stored under older decoding rules (version 2, now " +
                                  std::to_string(Account::currentDecodingRulesVersion) +
                                  "); it is fetched again as it is listed: threads 1, drafts 0"}));
    EXPECT_EQ(named(), "MAILER DAEMON <>, row: MAILER DAEMON");

    Opening second = openAndListInbox(store, client, server, email, clock);
    EXPECT_EQ(second.fetched, std::vector<std::string>{});
    EXPECT_EQ(second.logLines, std::vector<std::string>{});
    expectStoreInvariants();
}

// MARK: stored mail first

// Before its first listing of the session a list's first page is the store's newest threads of
// that list and account, read without a request; a list the store has nothing for stays
// unlisted, and a listed list keeps the server's pages.
TEST_F(SyncEngineTest, BeforeItsFirstListingAListShowsItsNewestStoredThreads) {
    addMessage("m1", {"INBOX"}, std::nullopt, "1700000001000");
    addMessage("m2", {"INBOX"}, std::nullopt, "1700000002000");
    addMessage("s1", {"SENT"}, std::nullopt, "1700000003000");
    run(engine.syncThreads(email));
    run(engine.syncThreadsForLabel("SENT", email, false));
    {
        Account other = store.addAccount("other@example.com", false);
        GmailThread foreign("t-foreign", "", Date(std::chrono::seconds(1900000000)), false, false, "[]");
        foreign.setLabelIds({"INBOX"});
        foreign.account = other.id;
        store.main().insert(foreign);
        store.main().save();
    }
    engine.resetSessionCaches();
    server.clearRequests();

    run(engine.showStoredFirstPage("INBOX", email));
    run(engine.showStoredFirstPage(std::nullopt, email));
    run(engine.showStoredFirstPage("STARRED", email));
    EXPECT_EQ(pages("INBOX"), (SyncEngine::Pages{{"t-m2", "t-m1"}}));
    EXPECT_EQ(pages("ALL_MAIL"), (SyncEngine::Pages{{"t-s1", "t-m2", "t-m1"}}));
    EXPECT_FALSE(engine.threadPages().contains("STARRED"));
    EXPECT_TRUE(engine.syncedLabels().empty());
    EXPECT_FALSE(engine.nextPageTokens().contains("INBOX"));
    EXPECT_TRUE(server.requests().empty());

    // Listed pages are the server's: two pages stay two pages.
    server.addSyntheticThreads(email, 55, {"Label_z"});
    run(engine.syncThreadsForLabel("Label_z", email, false));
    run(engine.loadNextPage("Label_z", email));
    ASSERT_EQ(pages("Label_z").size(), 2u);
    run(engine.showStoredFirstPage("Label_z", email));
    EXPECT_EQ(pages("Label_z").size(), 2u);
}

// MARK: incremental sync

TEST_F(SyncEngineTest, IncrementalSyncFollowsItsDecisionTable) {
    // No stored id: the inbox is listed instead.
    addMessage("m1");
    test::LogCapture log;
    EXPECT_TRUE(run(engine.performPartialSyncReturningNewEmails(email)).empty());
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: performPartialSync: no stored historyId, falling back to syncThreads"));
    std::string stored = *store.account().lastSyncedHistoryId;

    // Nothing new: labels and history only.
    log.clear();
    server.clearRequests();
    EXPECT_TRUE(run(engine.performPartialSyncReturningNewEmails(email)).empty());
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: performPartialSync: no changes since historyId " + stored));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requestCount("GET", kLabelsPath), 1u);
    EXPECT_EQ(server.requestCount("GET", kHistoryPath), 1u);

    // A new thread of two inbox messages: both refreshes run, both summaries come back.
    addMessage("n1", {"INBOX", "UNREAD"}, "t-new", "1800000000000");
    addMessage("n2", {"INBOX", "UNREAD"}, "t-new", "1800000001000");
    log.clear();
    auto newMail = run(engine.performPartialSyncReturningNewEmails(email));
    EXPECT_EQ(newMail.size(), 2u);
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: performPartialSync: 1 threads affected, 2 new inbox messages"));
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: refreshInboxPage: updated page with 2 threads"));
    EXPECT_EQ(pages("INBOX"), (SyncEngine::Pages{{"t-new", "t-m1"}}));

    // A network failure of the feed is recorded; no fallback.
    server.script("GET", kHistoryPath, {ScriptedReply{.drop = true}, ScriptedReply{.drop = true},
                                        ScriptedReply{.drop = true}, ScriptedReply{.drop = true}});
    server.clearRequests();
    run(engine.performPartialSync(email));
    EXPECT_TRUE(engine.lastError());
    EXPECT_EQ(server.requestCount("GET", kThreadsPath), 0u);

    // An expired id: logged, the inbox is listed again, nothing recorded by this step.
    server.clearScripts();
    engine.resetSessionCaches();
    server.expireHistoryBefore(email, server.historyId(email));
    addMessage("x1");
    server.expireHistoryBefore(email, server.historyId(email));
    log.clear();
    EXPECT_TRUE(run(engine.performPartialSyncReturningNewEmails(email)).empty());
    EXPECT_TRUE(hasLine(log, "SyncEngine/error: performPartialSync: historyId expired (404), falling back to syncThreads"));
    EXPECT_FALSE(engine.lastError());
    EXPECT_TRUE(store.thread("t-x1"));
    EXPECT_EQ(store.account().lastSyncedHistoryId, server.historyId(email));
    expectStoreInvariants();
}

// A poll that finds changes lists the inbox's first page again; the pages loaded after it stay,
// so that a reader of one keeps it: they hold the stored inbox threads after the new first
// page, down to the oldest one they showed (one pushed off the first page leads them, one
// archived elsewhere leaves them), and the token for the page after them stays.
TEST_F(SyncEngineTest, APollKeepsTheInboxPagesLoadedAfterTheFirst) {
    server.addSyntheticThreads(email, 120, {"INBOX"});
    run(engine.syncThreads(email));
    run(engine.loadNextPage(std::string("INBOX"), email));
    SyncEngine::Pages before = pages("INBOX");
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before[1].size(), 50u);
    std::string token = engine.nextPageTokens().at("INBOX");

    struct Case {
        const char* name;
        // New threads, newest first.
        std::vector<std::string> arrived;
    };
    const std::vector<Case> cases{{"one new thread", {"t-new1"}}, {"two new threads", {"t-new3", "t-new2"}}};
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto id = c.arrived.rbegin(); id != c.arrived.rend(); ++id)
            addMessage(id->substr(2), {"INBOX", "UNREAD"}, *id, std::to_string(1900000000000 + ++sent * 1000));
        // Another client archives a thread of the second page.
        std::string archived = before[1][10];
        run(client.requestVoid(APIEndpoint::modifyThread(archived),
                               ModifyRequest{std::nullopt, std::vector<std::string>{"INBOX"}}, email));

        run(engine.performPartialSync(email));
        std::vector<std::string> expected = c.arrived;
        for (const auto& page : before)
            for (const auto& id : page)
                if (id != archived) expected.push_back(id);
        SyncEngine::Pages after = pages("INBOX");
        ASSERT_GE(after.size(), 2u);
        std::vector<std::string> shown;
        for (const auto& page : after) shown.insert(shown.end(), page.begin(), page.end());
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(after[0].size(), 50u);
        EXPECT_EQ(after[1].size(), std::min<std::size_t>(50, expected.size() - 50));
        EXPECT_EQ(engine.nextPageTokens().at("INBOX"), token);
        before = after;
    }
}

TEST_F(SyncEngineTest, PagesOfLoadedLabelsAreRebuiltFromTheStoreNewestFirst) {
    // Label ids with "_", "%" and quotes match only their own threads; "inbox" is a user label.
    const std::vector<std::string> labels{"Label_1", "Lab%el", "Q\"uote", "inbox"};
    int n = 0;
    for (const auto& label : labels)
        for (int i = 0; i < 2; ++i, ++n)
            addMessage("u" + std::to_string(n), {label}, std::nullopt, std::to_string(1700000000000 + n * 1000));
    addMessage("decoy", {"Label_12", "LabXel", "INBOX"}, std::nullopt, "1700000100000");
    for (const auto& label : labels) run(engine.syncThreadsForLabel(label, email, false));
    run(engine.syncThreads(email));

    // A change lands: every loaded key but the inbox is rebuilt from the store.
    addMessage("u-new", {"Label_1"}, std::nullopt, "1900000000000");
    run(engine.performPartialSync(email));
    EXPECT_EQ(pages("Label_1"), (SyncEngine::Pages{{"t-u-new", "t-u1", "t-u0"}}));
    EXPECT_EQ(pages("Lab%el"), (SyncEngine::Pages{{"t-u3", "t-u2"}}));
    EXPECT_EQ(pages("Q\"uote"), (SyncEngine::Pages{{"t-u5", "t-u4"}}));
    EXPECT_EQ(pages("inbox"), (SyncEngine::Pages{{"t-u7", "t-u6"}}));
    EXPECT_EQ(pages("INBOX"), (SyncEngine::Pages{{"t-decoy"}}));
}

// A list's newest threads are read through the account's date index, in list order (equal dates
// by thread id): the store walks the account's threads newest first and stops at the page's end
// instead of sorting all of them (at 100k threads that sort took tens of milliseconds on every
// rebuild).
TEST_F(SyncEngineTest, RebuildingAPageReadsTheAccountsThreadsInDateOrderWithoutSorting) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (std::string key : {"INBOX", "TRASH", "SPAM", "UNREAD", "STARRED", "ALL_MAIL", "Label_1"}) {
        Predicate page = SyncEngine::labelKeyPredicate(key) && belongsToAccount(email);
        std::string sql = "EXPLAIN QUERY PLAN SELECT \"id\" FROM \"GmailThread\" WHERE " + page.sql() +
                          " ORDER BY \"lastMessageDate\" DESC, \"threadId\" DESC LIMIT 50";
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        for (std::size_t i = 0; i < page.arguments().size(); ++i) {
            const auto* text = std::get_if<std::string>(&page.arguments()[i].storage());
            ASSERT_TRUE(text);
            sqlite3_bind_text(statement, static_cast<int>(i + 1), text->c_str(), -1, SQLITE_TRANSIENT);
        }
        std::string plan;
        while (sqlite3_step(statement) == SQLITE_ROW)
            plan += reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)) + std::string("\n");
        sqlite3_finalize(statement);
        EXPECT_NE(plan.find("GmailThread_account_lastMessageDate"), std::string::npos) << key << ":\n" << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << key << ":\n" << plan;
    }
    sqlite3_close(db);
}

TEST_F(SyncEngineTest, TwoLoadedPagesAreRebuiltAsTwoFullPages) {
    auto ids = server.addSyntheticThreads(email, 80, {"Label_big"});
    run(engine.syncThreadsForLabel("Label_big", email, false));
    run(engine.loadNextPage("Label_big", email));
    ASSERT_EQ(pages("Label_big").size(), 2u);
    EXPECT_EQ(pages("Label_big")[1].size(), 30u);
    server.addSyntheticThreads(email, 40, {"Label_big", "INBOX"});
    std::optional<std::string> token = engine.nextPageTokens().contains("Label_big")
                                           ? std::optional(engine.nextPageTokens().at("Label_big"))
                                           : std::nullopt;
    // The store now holds 120 matches; give the account a history start first.
    run(engine.syncThreads(email));
    server.addSyntheticThreads(email, 1, {"INBOX"});
    run(engine.performPartialSync(email));
    ASSERT_EQ(pages("Label_big").size(), 2u);
    EXPECT_EQ(pages("Label_big")[0].size(), 50u);
    EXPECT_EQ(pages("Label_big")[1].size(), 50u);
    EXPECT_EQ(engine.nextPageTokens().contains("Label_big") ? std::optional(engine.nextPageTokens().at("Label_big"))
                                                            : std::nullopt,
              token);
}

// MARK: label pages

TEST_F(SyncEngineTest, LabelPagesSkipForceAppendAndDropTheirToken) {
    server.addSyntheticThreads(email, 60, {"Label_x"});
    test::LogCapture log;
    run(engine.syncThreadsForLabel("Label_x", email, false));
    ASSERT_EQ(pages("Label_x").size(), 1u);
    EXPECT_EQ(pages("Label_x")[0].size(), 50u);
    ASSERT_TRUE(engine.nextPageTokens().contains("Label_x"));
    EXPECT_FALSE(engine.isSyncing());

    server.clearRequests();
    run(engine.syncThreadsForLabel("Label_x", email, false));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: syncThreadsForLabel: Label_x already synced this session, skipping"));

    log.clear();
    run(engine.loadNextPage("Label_x", email));
    ASSERT_EQ(pages("Label_x").size(), 2u);
    EXPECT_EQ(pages("Label_x")[1].size(), 10u);
    EXPECT_FALSE(engine.nextPageTokens().contains("Label_x"));
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: loadNextPage: loaded 10 threads for Label_x, hasMore=0"));
    run(engine.loadNextPage("Label_x", email));
    EXPECT_TRUE(hasLine(log, "SyncEngine/info: loadNextPage: no page token for Label_x"));

    run(engine.syncThreadsForLabel("Label_x", email, true));
    EXPECT_EQ(pages("Label_x").size(), 1u);
    EXPECT_TRUE(engine.nextPageTokens().contains("Label_x"));

    // All mail asks without spam and trash; spam asks with them; an empty list has no pages.
    server.clearRequests();
    run(engine.syncThreadsForLabel(std::nullopt, email, false));
    run(engine.syncThreadsForLabel("SPAM", email, false));
    auto lists = server.requests("GET", kThreadsPath);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].queryValue("q"), "-in:spam -in:trash");
    EXPECT_FALSE(lists[0].queryValue("labelIds"));
    EXPECT_EQ(lists[1].queryValue("includeSpamTrash"), "true");
    EXPECT_TRUE(engine.threadPages().contains("ALL_MAIL"));
    EXPECT_TRUE(engine.threadPages().contains("SPAM"));
    EXPECT_TRUE(pages("SPAM").empty());
    EXPECT_TRUE(engine.syncedLabels().contains("SPAM"));
}

TEST_F(SyncEngineTest, AFailedListingKeepsItsStateAndItsErrorGoesWhenTheSameListLoads) {
    server.addSyntheticThreads(email, 3, {"Label_y"});
    server.script("GET", kThreadsPath, {status(500), status(500), status(500), status(500)});
    test::LogCapture log;
    run(engine.syncThreadsForLabel("Label_y", email, false));
    EXPECT_TRUE(engine.lastError());
    EXPECT_FALSE(engine.isSyncing());
    EXPECT_FALSE(engine.syncedLabels().contains("Label_y"));
    EXPECT_TRUE(hasLine(log, "SyncEngine/error: syncThreadsForLabel: failed for Label_y — " +
                                 engine.lastErrorDescription()));
    // Another list loading leaves the error; the same list loading clears it.
    run(engine.syncThreadsForLabel("STARRED", email, false));
    EXPECT_TRUE(engine.lastError());
    run(engine.syncThreadsForLabel("Label_y", email, false));
    EXPECT_FALSE(engine.lastError());
    EXPECT_EQ(pages("Label_y")[0].size(), 3u);
}

// MARK: full sync

TEST_F(SyncEngineTest, FullSyncRunsItsStepsInOrderWithSyncingSetThroughout) {
    addMessage("m1");
    std::vector<bool> syncing;
    auto sub = engine.observeIsSyncing([&](bool v) { syncing.push_back(v); });
    test::LogCapture log;
    run(engine.performFullSync());
    EXPECT_EQ(syncing, (std::vector<bool>{true, false}));
    EXPECT_FALSE(engine.lastError());
    auto lines = syncLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "SyncEngine/info: Starting full sync");
    EXPECT_EQ(lines.back(), "SyncEngine/info: Full sync completed successfully");
    std::vector<std::string> order;
    for (const auto& request : server.requests()) {
        std::string path = request.path;
        if (path == kProfilePath && (order.empty() || order.back() != "profile")) order.push_back("profile");
        else if (path == kLabelsPath) order.push_back("labels");
        else if (path == kThreadsPath) order.push_back("threads");
        else if (path.rfind("/gmail/v1/users/me/drafts", 0) == 0 && order.back() != "drafts") order.push_back("drafts");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"profile", "labels", "profile", "threads", "drafts"}));
    expectStoreInvariants();
}

TEST_F(SyncEngineTest, FullSyncAbortsOnProfileOrLabelFailureAndGoesOnAfterAnInboxFailure) {
    test::LogCapture log;
    server.script("GET", kProfilePath, {status(500), status(500), status(500), status(500)});
    run(engine.performFullSync());
    EXPECT_TRUE(hasLine(log, "SyncEngine/error: Full sync aborted: syncProfile failed — " +
                                 engine.lastErrorDescription()));
    EXPECT_EQ(server.requestCount("GET", kLabelsPath), 0u);
    EXPECT_FALSE(engine.isSyncing());

    server.clearRequests();
    server.script("GET", kLabelsPath, {status(500), status(500), status(500), status(500)});
    run(engine.performFullSync());
    EXPECT_TRUE(hasLine(log, "SyncEngine/error: Full sync: syncLabels failed — " + engine.lastErrorDescription()));
    EXPECT_EQ(server.requestCount("GET", kThreadsPath), 0u);
    EXPECT_EQ(server.requestCount("GET", "/gmail/v1/users/me/drafts"), 0u);

    server.clearRequests();
    log.clear();
    server.script("GET", kThreadsPath, {status(500), status(500), status(500), status(500)});
    run(engine.performFullSync());
    EXPECT_TRUE(hasLine(log, "SyncEngine/error: Full sync: syncThreads failed — " + engine.lastErrorDescription()));
    EXPECT_EQ(server.requestCount("GET", "/gmail/v1/users/me/drafts"), 1u);
    EXPECT_FALSE(hasLine(log, "SyncEngine/info: Full sync completed successfully"));

    // A drafts failure alone: the run says it completed with errors.
    log.clear();
    server.script("GET", "/gmail/v1/users/me/drafts", {status(500), status(500), status(500), status(500)});
    run(engine.performFullSync());
    EXPECT_FALSE(engine.lastError());
    EXPECT_EQ(syncLines(log).back(), "SyncEngine/error: Full sync completed with errors");

    // A reconcile failure alone: only logged, the inbox is still listed after it.
    server.clearScripts();
    addMessage("m1");
    run(engine.performFullSync());
    ASSERT_TRUE(store.account().lastSyncedHistoryId);
    addMessage("m-after");
    server.scriptEvery("GET", kHistoryPath, status(500));
    log.clear();
    server.clearRequests();
    run(engine.performFullSync());
    EXPECT_FALSE(engine.lastError());
    EXPECT_FALSE(engine.isSyncing());
    EXPECT_TRUE(hasLine(log, "SyncEngine/error: reconcileStaleThreads: failed — Server error (500). Please try again."));
    EXPECT_EQ(server.requestCount("GET", kThreadsPath), 1u);
    EXPECT_TRUE(store.thread("t-m-after"));
    EXPECT_EQ(syncLines(log).back(), "SyncEngine/error: Full sync completed with errors");
    expectStoreInvariants();
}

// MARK: sent drafts

class SentDraftTest : public SyncEngineTest {
protected:
    static DraftRequest draftRequest(const std::string& subject, const std::optional<std::string>& threadId) {
        return DraftRequest{DraftMessageBody{
            base64URLEncodedString("To: bob@example.org\r\nSubject: " + subject + "\r\n\r\nText\r\n"), threadId}};
    }
    std::vector<Draft> draftRows(const std::string& id) {
        return store.main().fetch<Draft>({Predicate("\"draftId\" = ?", id) && belongsToAccount(email)});
    }
    std::set<std::string> labelsOf(const std::optional<GmailMessage>& row) {
        auto ids = GmailMessage::decodeLabelIds(row->labelIds);
        return std::set<std::string>(ids.begin(), ids.end());
    }
    bool threadHasDraftLabel(const std::string& threadId) {
        auto labels = GmailThread::decodeLabelIds(store.thread(threadId)->labelIds);
        return std::find(labels.begin(), labels.end(), "DRAFT") != labels.end();
    }
    // What the compose window does once the server took the draft.
    Task<void> send(std::string draftId, std::string account) {
        MessageDTO sent = co_await client.sendDraft(draftId, account);
        co_await engine.dropSentDraft(draftId, sent.threadId, account);
    }
};

// A sent draft leaves the store at once, as the server drops it: its row, and the "DRAFT"
// label of its conversation unless another draft stays in it. Nothing is fetched for it.
TEST_F(SentDraftTest, ASentDraftLeavesTheStoreAndItsConversationAtOnce) {
    struct Case {
        const char* name;
        bool storedAsDraft;   // the drafts were synchronised before the send
        bool savedAgain;      // saved once more after that (its message changes)
        bool anotherDraft;    // a second draft in the same conversation
    };
    const std::vector<Case> cases{
        {"as stored", true, false, false},
        {"saved again after the last sync", true, true, false},
        {"with another draft in the conversation", true, false, true},
        {"never stored as a draft", false, false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string threadId = addMessage("m" + std::to_string(i), {"INBOX"});
        DraftDTO draft = run(client.createDraft(draftRequest("Re: one", threadId), email));
        std::optional<DraftDTO> other;
        if (c.anotherDraft) other = run(client.createDraft(draftRequest("Re: two", threadId), email));
        run(engine.syncThreadsForLabel(std::string("DRAFT"), email, true));
        if (c.storedAsDraft) run(engine.syncDrafts(email));
        ASSERT_TRUE(GmailThread::decodeLabelIds(store.thread(threadId)->labelIds) ==
                    (std::vector<std::string>{"DRAFT", "INBOX"}));
        ASSERT_EQ(draftRows(draft.id).size(), c.storedAsDraft ? 1u : 0u);
        if (c.savedAgain) run(client.updateDraft(draft.id, draftRequest("Re: one, again", threadId), email));

        MessageDTO sent = run(client.sendDraft(draft.id, email));
        server.clearRequests();
        run(engine.dropSentDraft(draft.id, sent.threadId, email));
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(draftRows(draft.id).empty());
        EXPECT_EQ(threadHasDraftLabel(threadId), c.anotherDraft);
        EXPECT_FALSE(labelsOf(store.message(draft.message->id)).contains("DRAFT"));
        if (other) {
            EXPECT_EQ(draftRows(other->id).size(), 1u);
            EXPECT_TRUE(labelsOf(store.message(other->message->id)).contains("DRAFT"));
        }
        // The stored copy is the server's no longer: the next listing fetches it.
        EXPECT_FALSE(store.thread(threadId)->historyId);
        expectStoreInvariants();
    }
}

// A draft sync, or a listing of the Drafts, reads the draft or its conversation from the server
// before the draft is sent, and the two answers come in either order: neither the draft's row
// nor the conversation's "DRAFT" label comes back.
TEST_F(SentDraftTest, ACopyFetchedBeforeTheSendNeverBringsTheDraftBack) {
    struct Case {
        const char* name;
        bool draftSync;  // else the listing of the Drafts
        bool copyFirst;  // the copy is stored before the send's answer, else after it
    };
    const std::vector<Case> cases{
        {"draft sync, sent before the copy was stored", true, false},
        {"draft sync, sent after the copy was stored", true, true},
        {"Drafts listing, sent before the copy was stored", false, false},
        {"Drafts listing, sent after the copy was stored", false, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string threadId = addMessage("m" + std::to_string(i), {"INBOX"});
        run(engine.syncThreadsForLabel(std::nullopt, email, true));
        DraftDTO draft = run(client.createDraft(draftRequest("Re: one", threadId), email));
        std::string copyPath = c.draftSync ? "/gmail/v1/users/me/drafts/" + draft.id : std::string(kThreadsPath) + "/" + threadId;
        auto copyHeld = server.replyGate("GET", copyPath);
        auto sendHeld = server.gate("POST", "/gmail/v1/users/me/drafts/send");

        TaskScope scope;
        bool synced = false;
        bool sent = false;
        scope.spawn([&]() -> Task<void> {
            if (c.draftSync)
                co_await engine.syncDrafts(email);
            else
                co_await engine.syncThreadsForLabel(std::string("DRAFT"), email, true);
            synced = true;
        });
        runMainLoopUntil([&] { return copyHeld->heldCount() == 1; }, &clock);
        scope.spawn([&]() -> Task<void> {
            co_await send(draft.id, email);
            sent = true;
        });
        runMainLoopUntil([&] { return sendHeld->heldCount() == 1; }, &clock);
        for (const GateHandle& gate : c.copyFirst ? std::vector{copyHeld, sendHeld} : std::vector{sendHeld, copyHeld}) {
            gate->release();
            runMainLoopUntil([&] { return gate == copyHeld ? synced : sent; }, &clock);
        }

        EXPECT_TRUE(draftRows(draft.id).empty());
        EXPECT_FALSE(threadHasDraftLabel(threadId));
        // A draft sync stores no message.
        if (!c.draftSync) EXPECT_FALSE(labelsOf(store.message(draft.message->id)).contains("DRAFT"));
        EXPECT_FALSE(store.thread(threadId)->historyId);
        expectStoreInvariants();

        // The next listings agree with the server.
        server.clearRequests();
        run(engine.syncThreadsForLabel(std::nullopt, email, true));
        run(engine.syncDrafts(email));
        EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/" + threadId), 1u);
        EXPECT_TRUE(draftRows(draft.id).empty());
        EXPECT_EQ(labelsOf(store.message(draft.message->id)), (std::set<std::string>{"SENT"}));
        EXPECT_TRUE(store.thread(threadId)->historyId);
    }
}

// The Drafts pages, built again from the store whenever a conversation changes, hold the draft
// conversations Gmail lists: none in the trash or in spam. A draft conversation moved there
// leaves the list and does not come back at the next change of another conversation.
TEST_F(SentDraftTest, DraftsBuiltFromTheStoreLeaveOutTrashAndSpam) {
    std::string inbox = addMessage("m1", {"INBOX", "UNREAD"});
    std::vector<std::string> drafted;
    for (const char* subject : {"Trashed", "Spam", "Kept"}) {
        DraftDTO draft = run(client.createDraft(draftRequest(subject, std::nullopt), email));
        drafted.push_back(draft.message->threadId);
    }
    run(engine.syncThreads(email));
    run(engine.syncThreadsForLabel(std::string("DRAFT"), email, true));
    SyncEngine::Pages listed = pages("DRAFT");
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(std::set<std::string>(listed[0].begin(), listed[0].end()),
              std::set<std::string>(drafted.begin(), drafted.end()));

    ASSERT_TRUE(run(engine.trashThread(drafted[0])));
    ASSERT_TRUE(run(engine.reportSpam(drafted[1])));
    // Another conversation changes; then a new draft is stored, whose rebuild the test waits for.
    ASSERT_TRUE(run(engine.markThreadRead(inbox)));
    DraftDTO later = run(client.createDraft(draftRequest("Later", std::nullopt), email));
    run(engine.loadThread(later.message->threadId, email));
    test::runMainLoopUntil([&] {
        auto shown = pages("DRAFT");
        return !shown.empty() && std::find(shown[0].begin(), shown[0].end(), later.message->threadId) != shown[0].end();
    }, &clock);
    EXPECT_EQ(pages("DRAFT"), (SyncEngine::Pages{{later.message->threadId, drafted[2]}}));
}

// A conversation stored from one fetch of it (a draft saved here, mail sent here and read by
// the next poll) shows its newest message's snippet, as a listed one does, and keeps it through
// the next listing, which fetches nothing it already holds.
TEST_F(SentDraftTest, AConversationStoredFromOneFetchShowsItsNewestMessagesSnippet) {
    std::string listed = addMessage("m1", {"INBOX"});
    run(engine.performFullSync());
    auto raw = [](const std::string& subject, const std::string& text) {
        return base64URLEncodedString("To: bob@example.org\r\nSubject: " + subject + "\r\n\r\n" + text + "\r\n");
    };
    struct Case {
        const char* name;
        std::function<std::string()> store;  // answers the conversation it stored
        std::string snippet;
    };
    const std::vector<Case> cases{
        {"a draft saved here",
         [&] {
             DraftDTO draft = run(client.createDraft(
                 DraftRequest{DraftMessageBody{raw("Plans", "Draft words"), std::nullopt}}, email));
             run(engine.loadThread(draft.message->threadId, email));
             return draft.message->threadId;
         },
         "Draft words"},
        {"a forward sent here, read by a poll",
         [&] {
             MessageDTO sent = run(client.sendRawMessage(raw("Fwd: About m1", "Forwarded words"), std::nullopt, email));
             run(engine.performPartialSync(email));
             return sent.threadId;
         },
         "Forwarded words"},
        {"a reply sent here into a stored conversation, read by a poll",
         [&] {
             MessageDTO sent = run(client.sendRawMessage(raw("Re: About m1", "Reply words"), listed, email));
             run(engine.performPartialSync(email));
             return sent.threadId;
         },
         "Reply words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string threadId = c.store();
        ASSERT_TRUE(store.thread(threadId));
        EXPECT_EQ(store.thread(threadId)->snippet, c.snippet);
        server.clearRequests();
        run(engine.syncThreadsForLabel(std::nullopt, email, true));
        EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/" + threadId), 0u);
        EXPECT_EQ(store.thread(threadId)->snippet, c.snippet);
    }
}

// MARK: account binding

TEST_F(SyncEngineTest, AListingOfTheOldAccountNeverReachesTheNewOne) {
    server.addSyntheticThreads(email, 3, {"INBOX"});
    std::string second = uniqueEmail("bea");
    server.addAccount(second, "Bea");
    signIn(second);
    store.addAccount(second, false);

    auto gate = server.gate("GET", kThreadsPath);
    TaskScope scope;
    bool done = false;
    scope.spawn([&]() -> Task<void> {
        co_await engine.syncThreads(email);
        done = true;
    });
    test::runMainLoopUntil([&] { return gate->heldCount() == 1; }, &clock);
    store.setActive(second);
    engine.resetSessionCaches();
    gate->release();
    test::runMainLoopUntil([&] { return done; }, &clock);

    EXPECT_TRUE(engine.threadPages().empty());
    EXPECT_TRUE(engine.syncedLabels().empty());
    EXPECT_FALSE(engine.lastError());
    EXPECT_EQ(store.count("GmailThread"), 0);
    EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/*"), 0u);
}

// MARK: faults

TEST_F(SyncEngineTest, FaultsThroughTheWholeEngineLeaveASoundStoreAndSayWhatFailed) {
    // Each fault ends either recovered (the client's own retries) or reported: in lastError
    // when a recording step met it, else in the run's closing line when a logged-only step did.
    struct Fault {
        const char* name;
        const char* path;
        std::vector<ScriptedReply> replies;
        bool recovers;
    };
    std::string threadPath = std::string(kThreadsPath) + "/*";
    std::vector<Fault> faults{
        {"401 then 200", kThreadsPath, {status(401)}, true},
        {"429 with Retry-After", kThreadsPath, {ScriptedReply{.status = 429, .retryAfter = "2"}}, true},
        {"500 on every try", threadPath.c_str(), {status(500)}, false},
        {"dropped connection", kThreadsPath, {ScriptedReply{.drop = true}}, false},
        {"truncated body", threadPath.c_str(), {ScriptedReply{.truncateAfterBytes = 20}}, false},
        {"malformed JSON", kThreadsPath, {body("{\"threads\": [")}, false},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        server.clearScripts();
        server.addSyntheticThreads(email, 2, {"INBOX"});
        // A recovering fault happens once; the others on every try.
        if (fault.recovers)
            server.script("GET", fault.path, fault.replies);
        else
            server.scriptEvery("GET", fault.path, fault.replies.front());
        test::LogCapture log;
        run(engine.performFullSync());
        std::string closing = syncLines(log).back();
        if (fault.recovers) {
            EXPECT_FALSE(engine.lastError()) << engine.lastErrorDescription();
            EXPECT_EQ(closing, "SyncEngine/info: Full sync completed successfully");
        } else if (engine.lastError()) {
            EXPECT_FALSE(engine.lastErrorDescription().empty());
            EXPECT_TRUE(hasLine(log, "SyncEngine/error: Full sync: syncThreads failed — " + engine.lastErrorDescription()));
        } else {
            EXPECT_EQ(closing, "SyncEngine/error: Full sync completed with errors");
        }
        expectStoreInvariants();
    }
    engine.resetSessionCaches();
    // History 404 falls back to the listing and records nothing.
    server.clearScripts();
    server.script("GET", kHistoryPath, {status(404)});
    run(engine.performPartialSync(email));
    EXPECT_FALSE(engine.lastError());
    expectStoreInvariants();
}

// MARK: an engine going with work in flight

// The engine is destroyed (as the application's state is when the program quits) while one of
// its requests is held at the server: by its thread-change, fetch, search, history or draft
// actor, or by the history actor waiting for the main actor's part of storing mail. The caller
// goes first, as a window does before the state, or right after the engine. What was held
// comes back afterwards and must find nothing to resume; the store stays sound for the next
// engine.
TEST_F(SyncEngineTest, AnEngineDestroyedWithItsWorkInFlightEndsItCleanly) {
    addMessage("a");
    addMessage("b");
    run(engine.syncThreads(email));
    int fresh = 0;
    auto addFreshMessage = [&] { addMessage("fresh" + std::to_string(++fresh), {"INBOX", "UNREAD"}); };
    const std::string threads = kThreadsPath;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        // The request held; none: the main actor's part of storing mail is held instead.
        std::string method, path;
        std::size_t held;
        std::function<Task<void>(SyncEngine&)> start;
    } cases[] = {
        {"thread change", [] {}, "POST", threads + "/t-a/modify", 1,
         [](SyncEngine& e) -> Task<void> { co_await e.archiveThread("t-a"); }},
        {"bulk change", [] {}, "POST", threads + "/*", 2,
         [](SyncEngine& e) -> Task<void> { co_await e.bulkStar({"t-a", "t-b"}); }},
        {"listing's thread fetch", addFreshMessage, "GET", threads + "/*", 1,
         [this](SyncEngine& e) -> Task<void> { co_await e.syncThreadsForLabel(std::string("INBOX"), email, true); }},
        {"search's thread fetch", addFreshMessage, "GET", threads + "/*", 1,
         [this](SyncEngine& e) -> Task<void> { co_await e.searchThreads("", false, std::nullopt, email); }},
        {"history feed", [] {}, "GET", kHistoryPath, 1,
         [this](SyncEngine& e) -> Task<void> { co_await e.performPartialSync(email); }},
        {"drafts", [] {}, "GET", "/gmail/v1/users/me/drafts", 1,
         [this](SyncEngine& e) -> Task<void> { co_await e.syncDrafts(email); }},
        {"stored mail's callback", addFreshMessage, "", "", 0,
         [this](SyncEngine& e) -> Task<void> { co_await e.performPartialSync(email); }},
    };
    for (bool engineFirst : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (engineFirst ? ", engine first" : ", caller first"));
            c.prepare();
            SharedResult<> callbackReleased;
            bool callbackHeld = false;
            auto ending = std::make_unique<SyncEngine>(client, store.container, [&](VerificationCodeUpdate) -> Task<void> {
                if (!c.path.empty()) co_return;
                callbackHeld = true;
                co_await callbackReleased;
            });
            GateHandle gate = c.path.empty() ? nullptr : server.gate(c.method, c.path);
            auto caller = std::make_unique<TaskScope>();
            caller->spawn([&c, &e = *ending]() -> Task<void> { co_await c.start(e); });
            runMainLoopUntil([&] { return gate ? gate->heldCount() >= c.held : callbackHeld; }, &clock);

            if (engineFirst) {
                ending.reset();
                caller.reset();
            } else {
                caller.reset();
                ending.reset();
            }
            if (gate)
                gate->release();
            else
                callbackReleased.set();
            runMainLoopUntil([] { return PendingWork::inFlight() == 0; }, &clock);
            drainMainLoop();
        }
    }

    SyncEngine next(client, store.container);
    run(next.syncThreadsForLabel(std::string("INBOX"), email, true));
    EXPECT_FALSE(next.lastError());
    const auto& inbox = next.threadPages().at("INBOX").at(0);
    for (int i = 1; i <= fresh; ++i)
        EXPECT_NE(std::find(inbox.begin(), inbox.end(), "t-fresh" + std::to_string(i)), inbox.end()) << i;
    expectStoreInvariants();
}

// MARK: mutation sender

TEST_F(SyncEngineTest, MutationSenderBodiesAndBulkWindow) {
    auto ids = server.addSyntheticThreads(email, 12, {"INBOX"});
    ThreadMutationHelper helper(client);
    run(helper.modify(ids[0], {}, {"INBOX"}, email));
    // The server refuses a change without labels; what counts is that the body went out empty.
    server.script("POST", std::string(kThreadsPath) + "/" + ids[0] + "/modify", {body("{}")});
    run(helper.modify(ids[0], {}, {}, email));
    run(helper.trash(ids[1], email));
    auto modifies = server.requests("POST", std::string(kThreadsPath) + "/" + ids[0] + "/modify");
    ASSERT_EQ(modifies.size(), 2u);
    EXPECT_EQ(modifies[0].jsonBody(), nlohmann::json({{"removeLabelIds", {"INBOX"}}}));
    EXPECT_EQ(modifies[1].jsonBody(), nlohmann::json::object());
    EXPECT_TRUE(server.requests("POST", std::string(kThreadsPath) + "/" + ids[1] + "/trash").at(0).body.empty());

    EXPECT_EQ(run(helper.bulkModify({}, {"STARRED"}, {}, email)).totalCount(), 0);
    server.resetCounters();
    server.clearRequests();
    ScriptedReply slow;
    slow.latency = std::chrono::milliseconds(20);
    server.scriptEvery("POST", std::string(kThreadsPath) + "/*", slow);
    server.script("POST", std::string(kThreadsPath) + "/" + ids[3] + "/modify", {status(400), status(400)});
    std::vector<std::string> list(ids.begin(), ids.end());
    list.push_back(ids[3]);
    auto result = run(helper.bulkModify(list, {"STARRED"}, {}, email));
    EXPECT_EQ(server.requestCount("POST", std::string(kThreadsPath) + "/*"), 13u);
    EXPECT_LE(server.peakConcurrency(), 5);
    EXPECT_EQ(result.successCount, 11);
    EXPECT_EQ(result.failureCount, 1);
    EXPECT_EQ(result.errors.count(ids[3]), 1u);
    EXPECT_FALSE(result.isFullSuccess());
    EXPECT_EQ(result.totalCount(), 12);
}

}  // namespace
