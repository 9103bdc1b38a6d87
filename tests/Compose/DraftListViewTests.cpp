// The Drafts list in a real window over a real store file: the thread list of "DRAFT" with a
// scripted engine, opening a row's stored draft, the refresh and the drafts synchronisation
// each time it comes on screen.

#include <gtest/gtest.h>

#include <gtkmm.h>

#include "Compose/DraftListView.hpp"
#include "Data/MailStoreFixture.hpp"
#include "Inbox/RecordingThreadListEnvironment.hpp"
#include "Inbox/ScriptedThreadListEngine.hpp"
#include "Inbox/ThreadRowWithHoverButtons.hpp"
#include "RecordingDraftListEnvironment.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;

namespace {

class DraftListViewTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    void SetUp() override {
        test::ensureGtk();
        // Signed in, without a client: a draft opens with what the store holds.
        environment.signedIn = "me@x.test";
        ModelContext& context = container->mainContext();
        account = addAccount(context, "me@x.test");
        for (const char* id : {"t-stored", "t-later"}) {
            GmailThread thread = addThread(context, account, id, {"DRAFT"});
            thread.subject = std::string("Subject of ") + id;
            context.update(thread);
        }
        addDraft("d-stored", "Plans", "t-stored");
        context.save();
        engine.pageMap["DRAFT"] = {{"t-stored", "t-later"}};
    }
    void TearDown() override {
        if (window) {
            window->destroy();
            window.reset();
        }
        test::drainMainLoop();
    }

    void addDraft(const std::string& draftId, const std::string& subject, const std::string& threadId) {
        Draft draft(draftId, subject, R"(["bob@example.org"])", "Stored text", threadId, true);
        draft.account = account.id;
        container->mainContext().insert(draft);
        container->mainContext().save();
    }

    DraftListView& show() {
        ThreadListServices services{.environment = lists, .engine = &engine};
        view = Gtk::make_managed<DraftListView>(std::optional<std::string>("me@x.test"), container, services,
                                                environment);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(900, 500);
        window->set_child(*view);
        window->present();
        test::runMainLoopUntil([&] {
            return view->threadList().boundRows().size() == 2 && !view->threadList().model().isResolving();
        });
        return *view;
    }

    ThreadRowWithHoverButtons& row(const std::string& threadId) {
        for (auto* r : view->threadList().boundRows())
            if (r->threadId() == threadId) return *r;
        throw std::runtime_error("no row " + threadId);
    }

    Account account;
    test::ScriptedThreadListEngine engine;
    test::RecordingDraftListEnvironment environment;
    // Signed in as me@x.test.
    test::RecordingThreadListEnvironment lists;
    std::unique_ptr<Gtk::Window> window;
    DraftListView* view = nullptr;
};

}  // namespace

TEST_F(DraftListViewTest, ListsTheDraftLabelAndOpensARowsStoredDraft) {
    DraftListView& list = show();
    EXPECT_EQ(list.threadList().model().configuration().title, "Drafts");
    EXPECT_EQ(list.threadList().model().configuration().labelId, "DRAFT");
    // Coming on screen synchronised the drafts.
    test::runMainLoopUntil([&] { return !environment.calls.empty(); });
    EXPECT_EQ(environment.calls, std::vector<std::string>{"drafts me@x.test"});
    EXPECT_TRUE(test::saveScreenshot(*window, test::screenshotFolder() / "drafts-list.png"));

    // A row whose draft is stored opens it in a compose window, not the reader.
    environment.calls.clear();
    row("t-stored").onClick(false);
    test::runMainLoopUntil([&] { return environment.opened.size() == 1; });
    const auto& opened = environment.opened[0];
    EXPECT_EQ(opened.state->draftId.get(), "d-stored");
    EXPECT_EQ(opened.state->subject.get(), "Plans");
    EXPECT_EQ(opened.state->toRecipients.get(), std::vector<std::string>{"bob@example.org"});
    EXPECT_EQ(opened.state->threadId(), "t-stored");
    // Offline: it opens with what the store holds and says so.
    EXPECT_TRUE(opened.notice.has_value());
    EXPECT_TRUE(environment.calls.empty());

    // A row whose draft is not stored yet: the drafts are synchronised, then it opens.
    environment.whileSyncingDrafts = [&] { addDraft("d-later", "Later", "t-later"); };
    row("t-later").onClick(false);
    test::runMainLoopUntil([&] { return environment.opened.size() == 2; });
    environment.whileSyncingDrafts = nullptr;
    EXPECT_EQ(environment.opened[1].state->draftId.get(), "d-later");
    EXPECT_EQ(environment.calls, std::vector<std::string>{"drafts me@x.test"});
}

TEST_F(DraftListViewTest, RefreshListsTheLabelAgainThenSynchronisesTheDrafts) {
    DraftListView& list = show();
    test::runMainLoopUntil([&] { return !environment.calls.empty(); });
    environment.calls.clear();
    g_signal_emit_by_name(list.threadList().refreshButton().gobj(), "clicked");
    test::runMainLoopUntil([&] { return environment.calls.size() == 2; });
    EXPECT_EQ(environment.calls, (std::vector<std::string>{"label DRAFT me@x.test force", "drafts me@x.test"}));

    // Shown again: the drafts are synchronised again.
    environment.calls.clear();
    list.set_visible(false);
    list.set_visible(true);
    test::runMainLoopUntil([&] { return !environment.calls.empty(); });
    EXPECT_EQ(environment.calls, std::vector<std::string>{"drafts me@x.test"});
}

// A refresh asked for just before the list goes (another destination chosen in the same
// turn, which deletes the list as the mailbox does) starts after it is gone: it reaches
// nothing of the list.
TEST_F(DraftListViewTest, ARefreshThatStartsAfterTheListWentReachesNothingOfIt) {
    ThreadListServices services{.environment = lists, .engine = &engine};
    auto list = std::make_unique<DraftListView>(std::optional<std::string>("me@x.test"), container, services,
                                                environment);
    window = std::make_unique<Gtk::Window>();
    window->set_child(*list);
    window->present();
    test::runMainLoopUntil([&] {
        return list->threadList().boundRows().size() == 2 && !list->threadList().model().isResolving() &&
               !environment.calls.empty();
    });
    environment.calls.clear();
    g_signal_emit_by_name(list->threadList().refreshButton().gobj(), "clicked");
    window->unset_child();
    list.reset();
    test::drainMainLoop();
    EXPECT_EQ(environment.calls, std::vector<std::string>{});
}
