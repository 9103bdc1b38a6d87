// The start of a signed-in user's application: the window comes on screen while the store
// opens, and once it has opened the session is restored and the inbox shows its stored
// threads before the server's first listing answers. The real application over a real store
// file, the keyring of the test session and the local fake server.

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include "App/AppState.hpp"
#include "App/MailboxFrame.hpp"
#include "App/MainWindow.hpp"
#include "App/QuillpostApplication.hpp"
#include "App/RootView.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "Inbox/MainTabView.hpp"
#include "Inbox/ThreadListView.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Sync/BackgroundPersistence.hpp"
#include "Sync/SyncTestSupport.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// Searches the tree below `root` depth first for a label whose text matches exactly. `root` itself
// is not checked, and visibility is not considered, so a hidden label counts too.
bool showsLabel(Gtk::Widget& root, const std::string& text) {
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* label = dynamic_cast<Gtk::Label*>(child); label && label->get_text().raw() == text) return true;
        if (showsLabel(*child, text)) return true;
    }
    return false;
}

// Walks from the application down to the thread list and gives null as soon as one level is absent
// or of another type. That makes it fit for polling while the window's content is still being
// replaced.
ThreadListView* inboxList(QuillpostApplication& app) {
    auto* root = app.rootView();
    auto* frame = root ? dynamic_cast<MailboxFrame*>(root->mailbox()) : nullptr;
    auto* tab = frame ? dynamic_cast<MainTabView*>(&frame->mailbox()) : nullptr;
    return tab ? dynamic_cast<ThreadListView*>(tab->detailRoot()) : nullptr;
}

// Keeps the display order, so comparing the result checks the sorting as well as the content.
std::vector<std::string> shownIds(ThreadListView& list) {
    std::vector<std::string> ids;
    for (const auto& thread : list.model().displayedThreads()) ids.push_back(thread.threadId);
    return ids;
}

}  // namespace

// One application per process: its registration outlives the object.
TEST(Startup, TheWindowComesWhileTheStoreOpensAndThenShowsTheStoredInbox) {
    test::ensureGtk();
    test::TempDir dir;
    test::FakeGmailServer server;
    // The process id keeps this run's keyring entries apart from those of another run.
    std::string email = "startup." + std::to_string(getpid()) + "@example.com";
    AppInfo appInfo = server.appInfo();
    UserDefaults defaults(dir / "defaults.ini");
    std::filesystem::path store = dir / "Mail.store";

    // An earlier session left two inbox threads in the store and its tokens in the keyring;
    // the server has a newer one since.
    nlohmann::json account{{"email", email}, {"name", "Sam Start"}, {"messages", nlohmann::json::array()}};
    {
        // The block ends the earlier session: its container and persistence are released before
        // the application opens the same file.
        auto container = ModelContainer::open(store, mailStoreSchema());
        Account stored(email, "Sam Start", std::nullopt, true);
        container->mainContext().insert(stored);
        container->mainContext().save();
        BackgroundPersistence persistence(container);
        std::vector<ThreadDTO> threads;
        for (int n = 1; n <= 3; ++n) {
            test::GmailMessageSpec spec;
            spec.id = "m" + std::to_string(n);
            spec.threadId = "t" + std::to_string(n);
            // One second apart in milliseconds: m1 gets 1700000001000 and m3 gets 1700000003000,
            // so t3 is the newest.
            spec.internalDate = std::to_string(1700000000000LL + n * 1000);
            account["messages"].push_back(spec.json());
            // The server gets all three messages but the store only t1 and t2. A t3 on screen can
            // therefore only have come from the server.
            if (n < 3) threads.push_back(test::makeThread(spec.threadId, {spec}));
        }
        test::runTask(persistence.persistThreads(std::move(threads), {}, email));
    }
    server.seed(account);
    {
        TokenProvider tokens(defaults, appInfo, CurlHttpTransport::shared());
        test::IssuedTokens issued = server.issueTokens(email);
        test::runTask(tokens.storeTokens(issued.accessToken, issued.refreshToken, 3600, email));
        // Closed before the application starts, so that its own provider is the one that reads the
        // tokens.
        test::runTask(tokens.close());
    }
    // Set before the application exists, so that even its first listing is held.
    auto listing = server.gate("GET", "/gmail/v1/users/me/threads");

    // Another program is in the middle of a write to the store.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without changing anything. While it is
    // held no other connection can write, which keeps the application in its opening state for the
    // checks below.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    QuillpostApplication::Options options;
    // The options hold pointers to these locals, which are declared before `app` and so outlive
    // it.
    options.defaults = &defaults;
    options.storeURL = store;
    options.appInfo = &appInfo;
    options.unique = false;
    auto app = QuillpostApplication::create(options);
    // A GApplication has to be registered before it can be activated.
    app->register_application();
    app->activate();
    MainWindow* window = app->mainWindow();
    ASSERT_NE(window, nullptr);
    test::runMainLoopUntil([&] { return window->get_mapped(); });
    test::drainMainLoop();
    EXPECT_EQ(window->content(), MainWindow::Content::opening);
    EXPECT_TRUE(showsLabel(*window, "Opening Mail Database\u2026"));
    EXPECT_TRUE(app->persistence()->isOpening());
    EXPECT_FALSE(app->appState()->isConfigured()) << "nothing reads the store before it is open";
    EXPECT_TRUE(test::saveScreenshot(*window, test::screenshotFolder() / "startup-opening-store.png"));

    // Ends the empty transaction and frees the lock, so that the opening can go on.
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    ThreadListView* list = nullptr;
    // Looks the list up afresh on each pass, because it does not exist until the store has opened.
    // Waiting for bound rows means that the threads are on screen and not merely in the model.
    test::runMainLoopUntil([&] {
        list = inboxList(*app);
        return list && list->get_mapped() && !list->boundRows().empty();
    });
    EXPECT_EQ(window->content(), MainWindow::Content::mail);
    EXPECT_EQ(app->configurationCount(), 1);
    EXPECT_EQ(app->rootView()->route(), RootView::Route::mailbox);
    EXPECT_EQ(shownIds(*list), (std::vector<std::string>{"t2", "t1"})) << "the stored threads, newest first";
    // Equal counts mean that each listing that arrived is still held, so the rows came from the
    // store. This also holds if none has arrived yet.
    EXPECT_EQ(listing->arrivedCount(), listing->heldCount()) << "no listing has answered yet";

    listing->release();
    // Only now can t3 arrive; it has to go on top of the stored two.
    test::runMainLoopUntil([&] { return shownIds(*list).size() == 3; });
    EXPECT_EQ(shownIds(*list), (std::vector<std::string>{"t3", "t2", "t1"}));

    for (const char* key : {"accessToken.", "refreshToken.", "tokenExpiry."}) KeychainHelper::remove(key + email);
    // The close is handled on the main loop while the application still exists, and only then does
    // it quit.
    window->close();
    test::drainMainLoop();
    app->quit();
}
