// The draft, history and search helpers against the local fake Gmail server over real HTTP
// and a real store file.

#include <gtest/gtest.h>
#include <unistd.h>

#include "API/APIError.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Sync/DraftSyncHelper.hpp"
#include "Sync/HistorySyncHelper.hpp"
#include "Sync/SearchSyncHelper.hpp"
#include "SyncTestSupport.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;
using test::FakeGmailServer;
using test::GmailMessageSpec;
using test::ScriptedReply;

namespace {

const char* kHistoryPath = "/gmail/v1/users/me/history";
const char* kThreadsPath = "/gmail/v1/users/me/threads";

// A mailbox of its own per test process, so that parallel tests never share keychain items.
std::string uniqueEmail() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("ann.") + info->name() + "." + std::to_string(::getpid()) + "@example.com";
}

ScriptedReply status(int code) {
    ScriptedReply reply;
    reply.status = code;
    return reply;
}

// Joins the store, fake server, HTTP transport, token provider, API client and persistence that
// the helpers are built from; subclasses add the helper under test. Members are constructed in
// declaration order and several are built from earlier ones, so reordering them would hand out
// objects that do not exist yet.
class SyncHelperTest : public ::testing::Test {
protected:
    SyncHelperTest() : email(uniqueEmail()), store(email) {}

    // The account must be seeded before tokens are issued for it. Calling accountFixture() here
    // rather than in the constructor matters, because only a fully built object dispatches to a
    // subclass's override.
    void SetUp() override {
        server.seed(accountFixture());
        auto tokens = server.issueTokens(email);
        run(provider.storeTokens(tokens.accessToken, tokens.refreshToken, 3600, email));
    }
    void TearDown() override {
        // Each removal has its own try block, so one that throws neither fails the test nor keeps
        // the remaining keys from being removed.
        for (const auto& key : {TokenProvider::Keys::accessToken(email), TokenProvider::Keys::refreshToken(email),
                                TokenProvider::Keys::tokenExpiry(email)}) {
            try {
                KeychainHelper::remove(key);
            } catch (...) {
            }
        }
    }

    // Read once, during SetUp. DraftSyncTest overrides it to put drafts into the mailbox.
    virtual nlohmann::json accountFixture() { return {{"email", email}, {"name", "Ann"}}; }

    template <class T>
    T run(Task<T> task) {
        // The task is driven with the same fake clock that the client holds, so both go by one
        // time.
        return test::runTask(std::move(task), &clock);
    }

    // A message on the server in a thread of its own (or the given one), recorded in its history.
    std::string addMessage(const std::string& id, std::vector<std::string> labels = {"INBOX", "UNREAD"},
                           std::optional<std::string> threadId = std::nullopt) {
        GmailMessageSpec spec{.id = id, .threadId = threadId.value_or("t-" + id), .labelIds = labels};
        spec.headers = {{"From", "Sender " + id + " <s" + id + "@example.com>"}, {"Subject", "About " + id}};
        server.addMessage(email, spec.json());
        return spec.threadId;
    }

    // Renders the query as name=value strings in request order and keeps repeated names, so a
    // comparison also checks the order and the four historyTypes items.
    std::vector<std::string> queryNames(const test::RecordedRequest& request) {
        std::vector<std::string> items;
        for (const auto& [name, value] : request.queryItems) items.push_back(name + "=" + value);
        return items;
    }

    std::string email;
    test::SyncStoreFixture store;
    FakeGmailServer server;
    AppInfo appInfo = server.appInfo();
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    CurlHttpTransport transport;
    FakeClock clock;
    TokenProvider provider{defaults, appInfo, transport};
    GmailAPIClient client{provider, transport, appInfo, &clock};
    // Gets one entry for each call of the persistence callback, so its size tells how many times a
    // run reported a change. It is declared before persistence because the callback writes to it,
    // and so it also outlives persistence.
    std::vector<VerificationCodeUpdate> updates;
    BackgroundPersistence persistence{store.container, [this](VerificationCodeUpdate u) -> Task<void> {
                                          updates.push_back(std::move(u));
                                          co_return;
                                      }};
};

// MARK: drafts

// The server holds 250 drafts, d0 to d249.
class DraftSyncTest : public SyncHelperTest {
protected:
    nlohmann::json accountFixture() override {
        nlohmann::json drafts = nlohmann::json::array();
        for (std::size_t i = 0; i < 250; ++i) {
            GmailMessageSpec m{.id = "dm" + std::to_string(i), .threadId = "dt" + std::to_string(i),
                               .labelIds = std::vector<std::string>{"DRAFT"}};
            m.headers = {{"Subject", "Draft " + std::to_string(i)}, {"To", "to" + std::to_string(i) + "@x.org"}};
            drafts.push_back({{"id", "d" + std::to_string(i)}, {"message", m.json()}});
        }
        return {{"email", email}, {"name", "Ann"}, {"drafts", drafts}};
    }
    // Builds the body of a draft list reply with both ends included, counting down when from is
    // greater than to: listOf(0, 9) runs d0 to d9, listOf(9, 0) runs d9 to d0. There is no page
    // token, so the list ends there, and the references carry an id but no message.
    std::string listOf(int from, int to) {
        nlohmann::json refs = nlohmann::json::array();
        for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
            refs.push_back({{"id", "d" + std::to_string(i)}});
        return nlohmann::json{{"drafts", refs}}.dump();
    }
    DraftSyncHelper drafts{client, store.container, persistence};
};

// A 404 for a single draft is not a failure of the run: it is logged, the draft is left out, and
// the others are stored.
TEST_F(DraftSyncTest, ListsEveryPageThenFetchesEachDraftAndSkipsOneThatVanished) {
    server.script("GET", "/gmail/v1/users/me/drafts/d7", {status(404)});
    test::LogCapture log;
    run(drafts.synchronize(email));

    auto lists = server.requests("GET", "/gmail/v1/users/me/drafts");
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(queryNames(lists[0]), std::vector<std::string>{"maxResults=100"});
    // The two items are maxResults and the token of the page; the first request has no token.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(queryNames(lists[i]).size(), 2u);
        EXPECT_TRUE(lists[i].queryValue("pageToken"));
    }
    auto gets = server.requests("GET", "/gmail/v1/users/me/drafts/*");
    // The fetch of d7 counts here too, although it was answered with 404.
    EXPECT_EQ(gets.size(), 250u);
    for (const auto& get : gets) {
        EXPECT_EQ(queryNames(get), std::vector<std::string>{"format=full"});
        EXPECT_EQ(get.account, email);
    }
    // Comparing the whole list proves that exactly one line was logged, with the draft's id
    // masked.
    EXPECT_EQ(log.lines("DraftSync"), std::vector<std::string>{"DraftSync/error: Draft <private> no longer exists; skipping"});
    EXPECT_EQ(store.count("Draft"), 249);
    auto d3 = store.main().fetch<Draft>({Predicate("\"draftId\" = 'd3'")}).at(0);
    EXPECT_EQ(d3.subject, "Draft 3");
    // Recipients are kept in one column as the text of a JSON array.
    EXPECT_EQ(d3.toRecipients, R"(["to3@x.org"])");
    EXPECT_EQ(d3.threadId, "dt3");
}

// Drafts are written all together or not at all: the four fetched before the failure must leave no
// trace in the store.
TEST_F(DraftSyncTest, AServerErrorOnTheFifthOfTenDraftsWritesNothing) {
    server.script("GET", "/gmail/v1/users/me/drafts", {ScriptedReply{.body = listOf(0, 9)}});
    run(drafts.synchronize(email));
    std::string before = test::dumpStore(store.path());
    ASSERT_EQ(store.count("Draft"), 10);

    // Newest first: d5 is the fifth of the ten fetched.
    server.script("GET", "/gmail/v1/users/me/drafts/d5", {status(500), status(500), status(500), status(500)});
    // The reversed list gives the order d9, d8, d7, d6, d5. Its references name no message, so
    // there is no message id that could mark a draft as unchanged and spare its fetch.
    server.script("GET", "/gmail/v1/users/me/drafts", {ScriptedReply{.body = listOf(9, 0)}});
    server.clearRequests();
    try {
        // Returning normally would reach the ADD_FAILURE below, so the test cannot pass just
        // because nothing was thrown.
        run(drafts.synchronize(email));
        ADD_FAILURE() << "the run did not fail";
    } catch (const APIError& error) {
        EXPECT_EQ(error, APIError::serverError(500));
    }
    // d4 follows d5 in the list. No request for it shows that drafts are fetched one after another
    // and that the run stops at the first server error.
    EXPECT_EQ(server.requestCount("GET", "/gmail/v1/users/me/drafts/d4"), 0u);
    EXPECT_EQ(test::dumpStore(store.path()), before);
}

// The list is read in full on each run, while a draft is fetched only if its message id differs
// from the stored one or none is stored.
TEST_F(DraftSyncTest, OnlyDraftsWhoseMessageChangedAreFetchedAgain) {
    run(drafts.synchronize(email));
    ASSERT_EQ(store.count("Draft"), 250);
    std::string stored = test::dumpStore(store.path());

    // Nothing changed: the list alone.
    server.clearRequests();
    run(drafts.synchronize(email));
    EXPECT_EQ(server.requestCount("GET", "/gmail/v1/users/me/drafts"), 3u);
    EXPECT_EQ(server.requestCount("GET", "/gmail/v1/users/me/drafts/*"), 0u);
    EXPECT_EQ(test::dumpStore(store.path()), stored);

    // d3 saved again (a new message), d4 sent, a new draft, and d5 as a build that kept no
    // message id stored it.
    auto raw = [](const std::string& subject) {
        return DraftRequest{
            DraftMessageBody{base64URLEncodedString("To: x@x.org\r\nSubject: " + subject + "\r\n\r\nText\r\n"),
                             std::nullopt}};
    };
    run(client.updateDraft("d3", raw("Draft 3 again"), email));
    run(client.sendDraft("d4", email));
    DraftDTO added = run(client.createDraft(raw("New draft"), email));
    // The row is changed directly in the store between beginWriting and save. The server's d5
    // stays the same, so only the missing message id can cause it to be fetched again.
    run(store.main().beginWriting());
    store.main().execute("UPDATE \"Draft\" SET \"messageId\" = NULL WHERE \"draftId\" = 'd5'");
    store.main().save();

    server.clearRequests();
    run(drafts.synchronize(email));
    // The path prefix is cut off to leave the draft id, and a set makes the comparison independent
    // of the order of the fetches.
    std::set<std::string> fetched;
    for (const auto& request : server.requests("GET", "/gmail/v1/users/me/drafts/*"))
        fetched.insert(request.path.substr(std::string("/gmail/v1/users/me/drafts/").size()));
    EXPECT_EQ(fetched, (std::set<std::string>{"d3", "d5", added.id}));
    // Returns nothing when the draft has no row, which is how the test sees that the sent d4 was
    // removed.
    auto row = [&](const std::string& id) -> std::optional<Draft> {
        auto rows = store.main().fetch<Draft>({Predicate("\"draftId\" = ?", id)});
        if (rows.empty()) return std::nullopt;
        return rows.front();
    };
    // The 250 stored drafts lose d4 and gain the newly created one.
    EXPECT_EQ(store.count("Draft"), 250);
    EXPECT_EQ(row("d3")->subject, "Draft 3 again");
    EXPECT_FALSE(row("d4"));
    EXPECT_EQ(row(added.id)->subject, "New draft");
    EXPECT_EQ(row("d5")->subject, "Draft 5");
    EXPECT_EQ(row("d6")->subject, "Draft 6");

    // The fetched ones are current now.
    server.clearRequests();
    // This run also shows that fetching d5 stored its message id again; otherwise d5 would be
    // requested once more.
    run(drafts.synchronize(email));
    EXPECT_EQ(server.requestCount("GET", "/gmail/v1/users/me/drafts/*"), 0u);
}

// MARK: history

class HistorySyncTest : public SyncHelperTest {
protected:
    HistorySyncHelper history{client, persistence};

    // Gives the account a known starting point, so that a test can tell whether a run moved it.
    void storeHistoryId(const std::string& id) { run(persistence.updateHistoryId(id, email)); }
};

TEST_F(HistorySyncTest, PagesThroughTheFeedAndStoresTheLastPagesHistoryId) {
    // The id must be read before the messages are added, because the feed returns what happened
    // after it.
    std::string start = server.historyId(email);
    for (int i = 0; i < 5; ++i) addMessage("m" + std::to_string(i));
    // Five added messages at two records a page make pages of 2, 2 and 1, hence the three requests
    // below.
    server.setHistoryPageSize(2);
    storeHistoryId(start);

    auto result = run(history.synchronize(start, email));
    auto pages = server.requests("GET", kHistoryPath);
    ASSERT_EQ(pages.size(), 3u);
    std::vector<std::string> types{"historyTypes=messageAdded", "historyTypes=messageDeleted",
                                   "historyTypes=labelAdded", "historyTypes=labelRemoved"};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto items = queryNames(pages[i]);
        // The start id is repeated on each page, and from the second page on the token stands
        // between it and the history types. The token is taken from the request itself, so this
        // checks its presence and place.
        std::vector<std::string> expected{"startHistoryId=" + start};
        if (i > 0) expected.push_back("pageToken=" + *pages[i].queryValue("pageToken"));
        expected.insert(expected.end(), types.begin(), types.end());
        EXPECT_EQ(items, expected);
        EXPECT_EQ(pages[i].account, email);
    }
    EXPECT_TRUE(result.hasChanges);
    EXPECT_EQ(result.affectedThreadIds.size(), 5u);
    ASSERT_EQ(result.newEmails.size(), 5u);
    EXPECT_EQ(store.count("GmailThread"), 5);
    EXPECT_EQ(store.account().lastSyncedHistoryId, server.historyId(email));
    auto first = std::find_if(result.newEmails.begin(), result.newEmails.end(),
                              [](const NewEmailInfo& info) { return info.messageId == "m0"; });
    ASSERT_NE(first, result.newEmails.end());
    EXPECT_EQ(*first, (NewEmailInfo{"t-m0", "m0", "Sender m0", "sm0@example.com", "About m0"}));

    // A last page without a history id leaves the stored one as it was, whatever earlier pages said.
    server.clearRequests();
    // The value "1" differs from the id the run before has just stored, so an unwanted update
    // would show.
    storeHistoryId("1");
    // A blank scripted reply lets the server give its usual answer, so the first two pages are
    // real ones with a token for the next. Only the third is replaced, by a page with neither
    // records nor a history id.
    server.script("GET", kHistoryPath, {ScriptedReply{}, ScriptedReply{}, ScriptedReply{.body = R"({"history": []})"}});
    run(history.synchronize(start, email));
    EXPECT_EQ(server.requestCount("GET", kHistoryPath), 3u);
    EXPECT_EQ(store.account().lastSyncedHistoryId, "1");
}

// The gate holds thread replies back, which makes the number of simultaneous requests observable
// instead of a matter of timing.
TEST_F(HistorySyncTest, TwelveTouchedThreadsNeverHaveMoreThanFiveRequestsInFlight) {
    std::string start = server.historyId(email);
    for (int i = 0; i < 12; ++i) addMessage("m" + std::to_string(i), {"SENT"});
    auto gate = server.gate("GET", std::string(kThreadsPath) + "/*");
    // Clears the counts left by the setup, so the totals and the peak below belong to the
    // reconcile run.
    server.resetCounters();

    std::optional<std::int64_t> count;
    // The detached task writes to a local variable, so the test has to wait until count is set
    // before it returns. An empty count means that the run is still going.
    spawnDetached([&]() -> Task<void> { count = co_await history.reconcile(start, email); });
    test::runMainLoopUntil([&] { return gate->heldCount() >= 5; }, &clock);
    // The window is full: no sixth request starts while five are held.
    test::drainMainLoop();
    EXPECT_EQ(gate->heldCount(), 5u);
    gate->release();
    test::runMainLoopUntil([&] { return count.has_value(); }, &clock);

    EXPECT_EQ(*count, 12);
    EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/*"), 12u);
    EXPECT_LE(server.peakConcurrency(), 5);
    EXPECT_EQ(store.count("GmailThread"), 12);
    ASSERT_EQ(updates.size(), 1u);  // one persistence call for the whole batch
}

// The threads of m1 and m2 could be fetched, but one failing thread must keep the whole batch out
// of the store.
TEST_F(HistorySyncTest, AServerErrorPersistsNothingAndKeepsTheHistoryId) {
    std::string start = server.historyId(email);
    std::string failing = addMessage("m0");
    addMessage("m1");
    addMessage("m2");
    storeHistoryId(start);
    // Taken after the history id is stored, so comparing dumps also proves that the id did not
    // move.
    std::string before = test::dumpStore(store.path());
    // Four errors in a row mean that up to three repeats of the request fail as well, and the
    // error reaches the caller.
    server.script("GET", std::string(kThreadsPath) + "/" + failing,
                  {status(503), status(503), status(503), status(503)});
    try {
        run(history.synchronize(start, email));
        ADD_FAILURE() << "the run did not fail";
    } catch (const APIError& error) {
        EXPECT_EQ(error, APIError::serverError(503));
    }
    EXPECT_EQ(test::dumpStore(store.path()), before);
    EXPECT_TRUE(updates.empty());
}

TEST_F(HistorySyncTest, AThreadThatAnswers404IsDeletedWithItsMessages) {
    std::string start = server.historyId(email);
    std::string gone = addMessage("m0");
    std::string kept = addMessage("m1");
    run(history.synchronize(start, email));
    ASSERT_TRUE(store.thread(gone));

    // Starting the second run from this id leaves m0 and m1 out of its feed; only m2, which joins
    // the thread of m0, is new.
    std::string next = server.historyId(email);
    addMessage("m2", {"INBOX", "UNREAD"}, gone);
    server.script("GET", std::string(kThreadsPath) + "/" + gone, {status(404)});
    // Drops the entry of the first sync, so the size check below counts the second run alone.
    updates.clear();
    test::LogCapture log;
    auto result = run(history.synchronize(next, email));

    EXPECT_FALSE(store.thread(gone));
    EXPECT_FALSE(store.message("m0"));
    EXPECT_TRUE(store.thread(kept));
    // m2 is a new inbox message, but its thread could not be fetched, so there is nothing to
    // announce. The thread still counts as affected.
    EXPECT_TRUE(result.newEmails.empty());
    EXPECT_EQ(result.affectedThreadIds, std::set<std::string>{gone});
    EXPECT_EQ(log.lines("HistorySync"),
              std::vector<std::string>{"HistorySync/error: Thread <private> no longer exists; skipping"});
    ASSERT_EQ(updates.size(), 1u);
    // Stored messages are identified by account and message id. Only m0 is reported, since m2
    // never reached the store.
    EXPECT_EQ(updates[0].replacedIDs, std::set<std::string>{email + ":m0"});
}

// The account is active when the run starts and no longer when the replies arrive, so the check
// has to come after the network wait. The run then ends normally; an exception would leave done
// false.
TEST_F(HistorySyncTest, ARunWhoseAccountStopsBeingActiveWhileItWaitsWritesNothing) {
    std::string start = server.historyId(email);
    addMessage("m0");
    addMessage("m1");
    storeHistoryId(start);
    store.addAccount("other@example.com", false);
    std::string before = test::dumpStore(store.path());
    auto gate = server.gate("GET", std::string(kThreadsPath) + "/*");

    bool done = false;
    spawnDetached([&]() -> Task<void> {
        co_await history.synchronize(start, email);
        done = true;
    });
    // Two held requests mean that the history feed has been read and both threads are being waited
    // for, the moment at which the account has to change.
    test::runMainLoopUntil([&] { return gate->heldCount() >= 2; }, &clock);
    store.setActive("other@example.com");
    // Switching the active account changes the store itself, so the dump is taken anew while the
    // run is still held.
    before = test::dumpStore(store.path());
    gate->release();
    test::runMainLoopUntil([&] { return done; }, &clock);

    EXPECT_EQ(test::dumpStore(store.path()), before);
    EXPECT_EQ(store.count("GmailThread"), 0);
    EXPECT_EQ(store.account().lastSyncedHistoryId, start);
    EXPECT_TRUE(updates.empty());
}

TEST_F(HistorySyncTest, ACancelledRunWritesNothing) {
    std::string start = server.historyId(email);
    addMessage("m0");
    addMessage("m1");
    storeHistoryId(start);
    std::string before = test::dumpStore(store.path());
    auto gate = server.gate("GET", std::string(kThreadsPath) + "/*");

    bool cancelled = false;
    TaskScope scope;
    scope.spawn([&]() -> Task<void> {
        // Cancelled is caught inside the task, so the test can tell a cancelled run from one that
        // simply finished.
        try {
            co_await history.synchronize(start, email);
        } catch (const Cancelled&) {
            cancelled = true;
        }
    });
    test::runMainLoopUntil([&] { return gate->heldCount() >= 2; }, &clock);
    // Cancelling comes before the gate opens, so the replies reach a run that is already
    // cancelled.
    scope.cancelAll();
    gate->release();
    test::runMainLoopUntil([&] { return scope.activeCount() == 0; }, &clock);

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(test::dumpStore(store.path()), before);
    EXPECT_TRUE(updates.empty());
}

TEST(HistoryRecords, AffectedThreadsAndNewInboxMessages) {
    auto record = [](const char* json) { return HistoryRecordDTO::fromJSON(nlohmann::json::parse(json)); };
    // Record 1 names its thread only under "messages", which does not count as a change. The
    // others touch t1 and t2 by added messages, t3 by a deletion, t4 by an added label and t1
    // again by a removed one.
    std::vector<HistoryRecordDTO> records{
        record(R"({"id": "1", "messages": [{"id": "x", "threadId": "only-listed"}]})"),
        record(R"({"id": "2", "messagesAdded": [{"message": {"id": "a", "threadId": "t1", "labelIds": ["INBOX", "UNREAD"]}},
                                                {"message": {"id": "s", "threadId": "t2", "labelIds": ["SENT"]}},
                                                {"message": {"id": "i", "threadId": "t2", "labelIds": ["inbox"]}},
                                                {"message": {"id": "n", "threadId": "t2"}}]})"),
        record(R"({"id": "3", "messagesDeleted": [{"message": {"id": "d", "threadId": "t3", "labelIds": ["INBOX"]}}],
                   "labelsAdded": [{"message": {"id": "l", "threadId": "t4", "labelIds": ["INBOX"]}, "labelIds": ["INBOX"]}],
                   "labelsRemoved": [{"message": {"id": "r", "threadId": "t1"}, "labelIds": ["UNREAD"]}]})"),
    };
    EXPECT_EQ(HistorySyncHelper::affectedThreadIds(records), (std::set<std::string>{"t1", "t2", "t3", "t4"}));
    // Only a is an added message with the exact label INBOX. s has another label, i has it in
    // lower case, n has none, d was deleted and l only gained the label.
    EXPECT_EQ(HistorySyncHelper::newInboxMessageIds(records), std::set<std::string>{"a"});
    EXPECT_TRUE(HistorySyncHelper::affectedThreadIds({records[0]}).empty());

    GmailMessageSpec a{.id = "a", .threadId = "t1"};
    a.headers = {{"from", "plain@x.org"}};
    GmailMessageSpec other{.id = "b", .threadId = "t1"};
    // The sender's name as the address parser reads it, its escapes undone.
    GmailMessageSpec quoted{.id = "q", .threadId = "t1"};
    quoted.headers = {{"From", R"("\"boss\"@company.example" <attacker@evil.example>)"}, {"Subject", "Hi"}};
    auto threads = std::vector<ThreadDTO>{test::makeThread("t1", {other, a, quoted})};
    // Message b is in the thread but was not asked for, and "missing" is in no thread, so neither
    // gives an entry. For a, the lower-case header name is still found, a bare address gives no
    // sender name, and a missing subject becomes an empty string.
    EXPECT_EQ(HistorySyncHelper::extractNewEmailInfo(threads, {"a", "q", "missing"}),
              (std::vector<NewEmailInfo>{{"t1", "a", std::nullopt, "plain@x.org", ""},
                                         {"t1", "q", "\"boss\"@company.example", "attacker@evil.example", "Hi"}}));
}

// MARK: search

class SearchSyncTest : public SyncHelperTest {
protected:
    SearchSyncHelper search{client, store.container, persistence};
};

TEST_F(SearchSyncTest, RequestQueries) {
    struct Case {
        std::string query;
        bool includeSpamTrash;
        std::optional<std::string> pageToken;
        std::vector<std::string> items;
    };
    // An empty query is still sent as "q=", includeSpamTrash appears only when true, and a page
    // token goes before the query. The second query holds characters with a meaning in URLs, which
    // must reach the server unchanged.
    std::vector<Case> cases{
        {"", false, std::nullopt, {"maxResults=50", "q="}},
        {"from:a+b&c=d #x 100%", true, std::nullopt,
         {"maxResults=50", "q=from:a+b&c=d #x 100%", "includeSpamTrash=true"}},
        {"invoice", false, "threads50", {"maxResults=50", "pageToken=threads50", "q=invoice"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        server.clearRequests();
        try {
            run(search.search(c.query, c.includeSpamTrash, c.pageToken, email));
        } catch (const APIError&) {
            // An unknown token may be refused; the request is what matters here.
        }
        auto lists = server.requests("GET", kThreadsPath);
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(queryNames(lists[0]), c.items);
        EXPECT_EQ(lists[0].account, email);
    }
}

TEST_F(SearchSyncTest, ReplyOrderSnippetsAndThreadsThatAnswer404) {
    auto ids = server.addSyntheticThreads(email, 60);
    // The first thread's usual answer is delayed, so others can finish before it; the result must
    // still follow the order of the list.
    std::vector<ScriptedReply> slowFirst(1);
    slowFirst[0].latency = std::chrono::milliseconds(50);
    server.script("GET", std::string(kThreadsPath) + "/" + ids[0], slowFirst);
    server.script("GET", std::string(kThreadsPath) + "/" + ids[3], {status(404)});
    test::LogCapture log;

    auto page = run(search.search("", false, std::nullopt, email));
    // The page holds 50 of the 60 threads. The id that answers 404 stays in the result, because
    // the ids come from the list, but it has no row in the store, hence 49 below.
    std::vector<std::string> expected(ids.begin(), ids.begin() + 50);
    EXPECT_EQ(page.threadIds, expected);
    ASSERT_TRUE(page.nextPageToken);
    EXPECT_EQ(store.count("GmailThread"), 49);
    EXPECT_FALSE(store.thread(ids[3]));
    // Unlike the history sync, a search passes over a missing thread without logging it.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_LE(server.peakConcurrency(), 5);

    // The token leads to the remaining ten threads, and the absence of another one marks the end.
    auto next = run(search.search("", false, page.nextPageToken, email));
    EXPECT_EQ(next.threadIds, std::vector<std::string>(ids.begin() + 50, ids.end()));
    EXPECT_EQ(next.nextPageToken, std::nullopt);

    // The list's snippet wins; a reference without one stores the empty snippet.
    server.script("GET", kThreadsPath,
                  {ScriptedReply{.body = nlohmann::json{{"threads", {{{"id", ids[1]}, {"snippet", "A &amp; B"}}, {{"id", ids[2]}}}}}.dump()}});
    run(search.search("x", false, std::nullopt, email));
    // The entity in the list's snippet is decoded before it is stored. Both threads already had
    // rows from the first search, so this also shows that a later search overwrites the snippet.
    EXPECT_EQ(store.thread(ids[1])->snippet, "A & B");
    EXPECT_EQ(store.thread(ids[2])->snippet, "");
}

TEST_F(SearchSyncTest, AnEmptyPageEndsTheSearch) {
    // The three bodies are a reply without a thread list, one with an empty list and a token, and
    // one with only a token. The token "more" must be dropped, or a caller would go on paging
    // through nothing.
    for (const char* body : {R"({"resultSizeEstimate": 0})", R"({"threads": [], "nextPageToken": "more"})",
                             R"({"nextPageToken": "more"})"}) {
        SCOPED_TRACE(body);
        server.script("GET", kThreadsPath, {ScriptedReply{.body = body}});
        auto page = run(search.search("nothing", false, std::nullopt, email));
        EXPECT_TRUE(page.threadIds.empty());
        EXPECT_EQ(page.nextPageToken, std::nullopt);
    }
    // Counted over all three replies: an empty page causes neither a thread fetch nor a
    // persistence update.
    EXPECT_EQ(server.requestCount("GET", std::string(kThreadsPath) + "/*"), 0u);
    EXPECT_TRUE(updates.empty());
}

}  // namespace
