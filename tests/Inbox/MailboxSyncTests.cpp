// The mailbox's search over the real sync engine, the local fake Gmail server over real HTTP
// and a real store file: the mail the store holds shows before the server answers.

#include <gtest/gtest.h>

#include <memory>

#include "Inbox/SearchResultsModel.hpp"
#include "Inbox/SyncThreadListEngine.hpp"
#include "Inbox/ThreadListModel.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Sync/SyncEngineFixture.hpp"

namespace quill::test {

namespace {

using Ids = std::vector<std::string>;

Ids idsOf(const std::vector<GmailThread>& threads) {
    Ids ids;
    for (const auto& thread : threads) ids.push_back(thread.threadId);
    return ids;
}

// Long enough for any loaded machine, short enough that a list that never shows its rows
// fails in reasonable time.
constexpr std::chrono::seconds kPatience{15};

class MailboxSyncTest : public SyncEngineTest {
protected:
    MailboxSyncTest() { userLabels = {"Label_x"}; }

    std::unique_ptr<ThreadListModel> list(std::optional<std::string> labelId) {
        ThreadListServices services;
        services.engine = &adapter;
        services.currentUserEmail = [this] { return std::optional<std::string>(email); };
        return std::make_unique<ThreadListModel>(store.container,
                                                 ThreadListConfiguration{.labelId = labelId, .accountEmail = email},
                                                 services);
    }

    // A restart: the session's pages are gone, the store keeps its mail.
    void restart() { engine.resetSessionCaches(); }

    void waitFor(const std::function<bool()>& done) { runMainLoopUntil(done, &clock, kPatience); }

    SyncThreadListEngine adapter{engine};
    Observable<std::optional<std::string>> currentEmail{std::optional<std::string>()};
    TaskScope scope;
};

// A search shows the listed threads the store holds as soon as the page is listed, while the
// threads it lacks or holds another version of are still being fetched.
TEST_F(MailboxSyncTest, ASearchShowsStoredRowsBeforeTheOthersArrive) {
    addMessage("s1", {"INBOX"}, std::nullopt, "1700000001000");
    addMessage("s2", {"INBOX"}, std::nullopt, "1700000002000");
    run(engine.syncThreads(email));
    addMessage("s3", {"SENT"}, std::nullopt, "1700000003000");
    addMessage("s1-reply", {"INBOX"}, "t-s1", "1700000004000");
    auto details = server.gate("GET", std::string(kThreadsPath) + "/*");

    currentEmail = std::optional<std::string>(email);
    MailboxServices services;
    services.container = store.container;
    services.engine = &adapter;
    services.currentUserEmail = &currentEmail;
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

}  // namespace

}  // namespace quill::test
