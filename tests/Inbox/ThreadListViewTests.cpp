#include <gtest/gtest.h>

#include <gtkmm.h>

#include <algorithm>
#include <future>
#include <set>

#include "Data/MailStoreFixture.hpp"
#include "Inbox/ThreadListView.hpp"
#include "Inbox/ThreadRowWithHoverButtons.hpp"
#include "RecordingThreadListEnvironment.hpp"
#include "ScriptedThreadListEngine.hpp"
#include "Shared/FocusedCommandPublisher.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/UndoActionCenter.hpp"
#include "Shared/UndoBannerStackView.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/PointerSupport.hpp"
#include "support/TempDir.hpp"

namespace quill {

namespace {

const char* const kSenders[] = {"Ann Example", "Bo Builder", "Cy Courier", "Di Delivery", "Ed Editor", "Fay Finance"};
const char* const kSubjects[] = {"Quarterly report", "", "Your parcel is on its way", "Lunch on Friday?",
                                 "Re: design review", "Invoice 2291"};

// A click as the button delivers it (activate() would wait for its press animation).
void click(Gtk::Button& button) {
    ASSERT_TRUE(button.get_sensitive());
    g_signal_emit_by_name(button.gobj(), "clicked");
}

}  // namespace

// The list in a real window over a real store file, driven by a scripted engine.
class ThreadListViewTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    void SetUp() override {
        // A display of the binary's own: one test clicks through the X server.
        test::ensureGtkOnPrivateDisplay();
        ModelContext context(*container);
        account = addAccount(context, "me@x.test");
        auto now = std::chrono::system_clock::now();
        std::vector<std::string> first, second;
        for (int i = 0; i < 8; ++i) {
            std::string id = "t" + std::to_string(i);
            GmailThread thread(id, "Preview of <b>message</b> &amp; more text number " + std::to_string(i),
                               now - std::chrono::hours(i * 7), i % 3 != 0, i == 2, "[]");
            thread.account = account.id;
            thread.setLabelIds(i % 3 != 0 ? std::vector<std::string>{"INBOX"}
                                          : std::vector<std::string>{"INBOX", "UNREAD"});
            thread.subject = kSubjects[i % 6];
            thread.participantNames = {kSenders[i % 6]};
            if (i == 1) thread.participantNames.push_back("Zed");
            if (i == 4) thread.participantNames = {"Ed Editor", "Zed", "Amy"};
            thread.messageCount = i % 4 + 1;
            thread.hasAttachments = i == 3;
            context.insert(thread);
            (i < 6 ? first : second).push_back(id);
        }
        context.save();
        engine.pageMap["INBOX"] = {first, second};

        openWindow(900);
    }

    void openWindow(int width, int height = 560) {
        if (window) {
            window->destroy();
            window.reset();
            test::drainMainLoop();
        }
        ThreadListServices services{.environment = environment, .engine = &engine, .codePublisher = &codePublisher};
        auto model = std::make_shared<ThreadListModel>(
            container, ThreadListConfiguration{.labelId = "INBOX", .title = "Inbox", .accountEmail = "me@x.test"},
            services);
        view = Gtk::make_managed<ThreadListView>(model);
        view->onNavigateToThread = [this](const std::string& id) { opened.push_back(id); };
        banners = Gtk::make_managed<UndoBannerStackView>(undo);
        window = std::make_unique<Gtk::Window>();
        auto* overlay = Gtk::make_managed<Gtk::Overlay>();
        overlay->set_child(*view);
        overlay->add_overlay(*banners);
        window->set_child(*overlay);
        window->set_default_size(width, height);
        window->present();
        waitForRows(6);
    }

    // The same list again in a window that offers menu commands.
    void openWindowKeeping(const std::shared_ptr<FocusedValues>& values) {
        openWindow(900);
        FocusedCommandPublisher::attach(*window, values);
        // The publisher finds its window's values when the list is mapped again.
        view->set_visible(false);
        view->set_visible(true);
        waitForRows(6);
    }

    void TearDown() override {
        window->destroy();
        window.reset();
        test::drainMainLoop();
    }

    void waitForRows(std::size_t n) {
        test::runMainLoopUntil([&] {
            return view->model().displayedThreads().size() == n && !view->model().isResolving() &&
                   view->boundRows().size() == n && !view->isBindingRows();
        });
    }

    void shoot(const std::string& name) {
        auto path = test::screenshotFolder() / ("thread-list-" + name + ".png");
        EXPECT_TRUE(test::saveScreenshot(*window, path)) << path;
    }

    // A click at the middle of a widget, through the X server.
    void pointerClick(Gtk::Widget& widget) { ASSERT_TRUE(test::movePointerOnto(*window, widget, {"click", "1"})); }

    Account account;
    test::TempDir codesDir;
    UserDefaults codeDefaults{codesDir / "defaults.ini"};
    AppInfo appInfo;
    VerificationCodeAutoFill codePublisher{VerificationCodeStore(codesDir / "codes"),
                                           VerificationCodeAutoFill::Environment{&codeDefaults, &appInfo, nullptr}};
    std::vector<std::string> copied;
    std::unique_ptr<std::promise<void>> copyGate;
    test::ScriptedThreadListEngine engine;
    UndoActionCenter undo;
    // The application's undo offer as banners, and its copy action held open until the test
    // lets it finish.
    struct Environment : test::RecordingThreadListEnvironment {
        explicit Environment(ThreadListViewTest& test) : test(test) {}
        void registerUndo(const std::string& title, const std::string&, std::vector<ThreadUndoSnapshot>) override {
            test.undo.schedule(title, std::chrono::seconds(15), []() -> Task<void> { co_return; });
        }
        Task<void> copyVerificationCode(VerificationCode code) override {
            test.copied.push_back(code.code());
            if (test.copyGate) co_await onWorker([done = test.copyGate->get_future().share()] { done.wait(); });
        }
        ThreadListViewTest& test;
    } environment{*this};
    std::vector<std::string> opened;
    std::unique_ptr<Gtk::Window> window;
    ThreadListView* view = nullptr;
    UndoBannerStackView* banners = nullptr;
};

TEST_F(ThreadListViewTest, WideAndCompactRowsWithHoverButtons) {
    auto rows = view->boundRows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_FALSE(rows[0]->rowView().isCompact());
    EXPECT_EQ(rows[1]->rowView().senderLabel().get_text(), "Bo Builder, Zed");
    EXPECT_EQ(rows[4]->rowView().senderLabel().get_text(), "Ed Editor +2");
    EXPECT_EQ(std::string(rows[1]->rowView().subjectLabel().get_text()).rfind("(no subject) - Preview of message & more", 0), 0u);
    EXPECT_TRUE(rows[3]->rowView().paperclip().get_visible());
    EXPECT_FALSE(rows[0]->rowView().countBadge().get_visible());
    EXPECT_EQ(rows[1]->rowView().countBadge().get_text(), "2");
    EXPECT_TRUE(view->pagingBar().get_visible());
    EXPECT_EQ(view->pageLabel().get_text(), "Page 1");
    EXPECT_FALSE(view->previousPageButton().get_sensitive());
    EXPECT_FALSE(view->statesOverlay().get_visible());

    rows[2]->setHovered(true);
    EXPECT_EQ(rows[2]->capsule().get_opacity(), 1.0);
    EXPECT_EQ(onDemandTooltip(rows[2]->starButton()), "Unstar");
    EXPECT_EQ(onDemandTooltip(rows[0]->starButton()), "Star");
    EXPECT_FALSE(rows[0]->capsule().get_can_target());
    shoot("wide-hover");

    click(rows[2]->starButton());
    test::runMainLoopUntil([&] { return !engine.calls.empty(); });
    EXPECT_EQ(engine.calls.back(), "unstar t2");
    rows[2]->setHovered(false);

    openWindow(420);
    waitForRows(6);
    test::runMainLoopUntil([&] { return view->get_width() > 0; });
    ASSERT_LT(view->get_width(), 500);
    test::runMainLoopUntil([&] { return view->boundRows()[0]->rowView().isCompact(); });
    shoot("compact");
}

// Under the pointer each hover button shows its tooltip, for the thread the row shows.
TEST_F(ThreadListViewTest, HoverButtonsShowTheirTooltipsUnderThePointer) {
    auto rows = view->boundRows();
    test::runMainLoopUntil([&] { return rows[2]->get_width() > 0; });
    ASSERT_TRUE(view->model().displayedThreads()[2].isStarred && view->model().displayedThreads()[2].isRead);
    ASSERT_TRUE(!view->model().displayedThreads()[0].isStarred && !view->model().displayedThreads()[0].isRead);
    struct Case {
        ThreadRowWithHoverButtons* row;
        Gtk::Button& button;
        const char* tooltip;
    };
    for (const Case& c : {Case{rows[2], rows[2]->starButton(), "Unstar"}, Case{rows[2], rows[2]->readButton(), "Mark as Unread"},
                          Case{rows[2], rows[2]->archiveButton(), "Archive"}, Case{rows[2], rows[2]->trashButton(), "Trash"},
                          Case{rows[0], rows[0]->starButton(), "Star"}, Case{rows[0], rows[0]->readButton(), "Mark as Read"}}) {
        // The pointer crosses the row first: the capsule comes up under it.
        if (!c.row->isHovered()) ASSERT_TRUE(test::movePointerOnto(*window, c.row->rowView()));
        test::runMainLoopUntil([&] { return c.row->isHovered() && c.row->capsule().get_can_target(); });
        EXPECT_TRUE(test::hoverUntilTooltip(*window, c.button, c.tooltip)) << c.tooltip;
    }
}

// The list binds rows again whenever its page changes; a bind asks nothing of the X server
// (a tooltip set the toolkit's way cost a round trip per button).
TEST_F(ThreadListViewTest, BindingRowsAsksNothingOfTheXServer) {
    auto rows = view->boundRows();
    auto threads = view->model().displayedThreads();
    ASSERT_EQ(rows.size(), threads.size());
    auto bindAll = [&](std::size_t shift) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i]->bind(threads[(i + shift) % threads.size()], {.showStarButton = true, .showArchive = true});
    };
    unsigned long before = test::xRequestsSent(*window);
    for (std::size_t shift = 1; shift <= threads.size(); ++shift) bindAll(shift);
    EXPECT_EQ(test::xRequestsSent(*window) - before, 0u);
    EXPECT_EQ(onDemandTooltip(rows[2]->starButton()), "Unstar");
    EXPECT_EQ(onDemandTooltip(rows[2]->readButton()), "Mark as Unread");
}

// A page whose threads change keeps its row widgets: the rows on screen show the new threads
// in place, and a thread that leaves takes only the last row with it.
TEST_F(ThreadListViewTest, RowsShowANewPageInPlace) {
    std::size_t made = view->rowsMade();
    ASSERT_GE(made, 6u);
    auto texts = [&] {
        std::vector<std::string> shown;
        for (auto* row : view->boundRows()) shown.push_back(row->threadId() + " " + row->rowView().senderLabel().get_text());
        return shown;
    };
    engine.setPages("INBOX", {{"t5", "t4", "t3", "t2", "t1", "t0"}, {"t6", "t7"}});
    test::runMainLoopUntil([&] { return view->model().displayedThreads().front().threadId == "t5" && !view->model().isResolving(); });
    test::drainMainLoop();
    EXPECT_EQ(texts(), (std::vector<std::string>{"t5 Fay Finance", "t4 Ed Editor +2", "t3 Di Delivery",
                                                 "t2 Cy Courier", "t1 Bo Builder, Zed", "t0 Ann Example"}));
    engine.setPages("INBOX", {{"t5", "t4", "t2", "t1", "t0"}, {"t6", "t7"}});
    waitForRows(5);
    EXPECT_EQ(texts(), (std::vector<std::string>{"t5 Fay Finance", "t4 Ed Editor +2", "t2 Cy Courier",
                                                 "t1 Bo Builder, Zed", "t0 Ann Example"}));
    EXPECT_EQ(view->rowsMade(), made);
}

// A row is one line, and a screen reader reads what it shows.
TEST_F(ThreadListViewTest, RowTextsAreOneLineAndReadAloud) {
    ThreadRowView row;
    GmailThread thread("t9", "First line\r\nsecond\tline", Date{}, false, false, "[\"INBOX\"]");
    thread.subject = "Quarterly\nreport";
    thread.participantNames = {"Ann Example"};
    row.setThread(thread);
    EXPECT_EQ(std::string(row.subjectLabel().get_text()), "Quarterly report - First line second line");
    for (const Gtk::Inscription* text : {&row.senderLabel(), &row.subjectLabel()}) {
        char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(const_cast<GtkInscription*>(text->gobj())),
                                                            GTK_ACCESSIBLE_PROPERTY_LABEL, text->get_text().c_str());
        EXPECT_EQ(mismatch, nullptr) << (mismatch ? mismatch : "");
        g_free(mismatch);
    }
}

// The rows in sight show a changed page in the turn it comes; those below the visible part
// follow a few per frame, so that a page of fifty is not laid out in one frame.
TEST_F(ThreadListViewTest, RowsInSightShowANewPageFirstAndTheRestInTheFramesAfter) {
    openWindow(900, 200);
    test::drainMainLoop();
    auto shown = [&] {
        std::vector<std::string> ids;
        for (auto* row : view->boundRows()) ids.push_back(row->threadId());
        return ids;
    };
    const std::vector<std::string> page{"t5", "t4", "t3", "t2", "t1", "t0"};
    std::size_t before = view->rowBindCount();
    std::size_t boundAtOnce = 0;
    std::set<std::string> inSightAtOnce;
    // Called after the view's own observer, in the same turn.
    auto probe = view->model().observeRows([&](const ThreadListModel::RowsUpdate&) {
        boundAtOnce = view->rowBindCount() - before;
        for (auto* row : view->boundRows())
            if (row->get_mapped()) inSightAtOnce.insert(row->threadId());
    });
    engine.setPages("INBOX", {page, {"t6", "t7"}});
    test::runMainLoopUntil([&] { return boundAtOnce > 0; });
    EXPECT_LT(boundAtOnce, page.size());
    EXPECT_EQ(inSightAtOnce, std::set<std::string>(page.begin(), page.begin() + boundAtOnce))
        << "the rows in sight are the ones bound at once";
    test::runMainLoopUntil([&] { return shown() == page; });
    test::drainMainLoop();
    EXPECT_EQ(view->rowBindCount() - before, page.size()) << "each row bound once";
}

TEST_F(ThreadListViewTest, SelectionModeBarBulkArchiveWithUndoAndPaging) {
    click(view->selectToggle());
    EXPECT_EQ(view->selectToggle().get_label(), "Cancel");
    EXPECT_EQ(view->selectedCountLabel().get_text(), "0 Selected");
    EXPECT_TRUE(view->selectionBar().get_visible());
    EXPECT_FALSE(view->bulkButton(BulkThreadAction::archive).get_sensitive());
    EXPECT_FALSE(view->composeButton().get_visible());
    EXPECT_FALSE(view->pagingBar().get_visible());

    view->model().handleSelectionTap("t1", false);
    view->model().handleSelectionTap("t3", true);
    EXPECT_EQ(view->selectedCountLabel().get_text(), "3 Selected");
    EXPECT_TRUE(view->bulkButton(BulkThreadAction::archive).get_sensitive());
    shoot("selection");

    click(view->bulkButton(BulkThreadAction::archive));
    test::runMainLoopUntil([&] { return !view->model().selection().isActive(); });
    EXPECT_EQ(engine.bulkIds.back(), (std::vector<std::string>{"t1", "t2", "t3"}));
    ASSERT_TRUE(undo.currentItem.get());
    EXPECT_EQ(undo.currentItem.get()->title, "Archived 3 threads");
    EXPECT_FALSE(view->selectionBar().get_visible());

    // The engine's archive reaches the store: the rows leave without a restart.
    {
        ModelContext context(*container);
        context.execute(
            "UPDATE \"GmailThread\" SET \"labelIds\" = '[]', \"isInInbox\" = 0 WHERE \"threadId\" IN ('t1','t2','t3')");
        context.save();
    }
    waitForRows(3);
    shoot("after-archive-undo-banner");

    click(view->nextPageButton());
    waitForRows(2);
    EXPECT_EQ(view->pageLabel().get_text(), "Page 2");
    EXPECT_FALSE(view->refreshButton().get_visible());
    EXPECT_TRUE(view->previousPageButton().get_sensitive());
    shoot("page-2");

    click(view->previousPageButton());
    waitForRows(3);
    EXPECT_TRUE(opened.empty());
}

// A page the pager moves to opens at its top, whichever way it moves: its first rows (the
// newest mail, on the first page) are in sight, not left above the rows the last page was
// scrolled to. Both pages are as long, so the list keeps its row widgets from page to page.
TEST_F(ThreadListViewTest, APageThePagerMovesToOpensAtItsTop) {
    std::vector<std::string> first{"t0", "t1", "t2", "t3", "t4", "t5"}, second{"t6", "t7"};
    {
        ModelContext context(*container);
        for (int i = 8; i < 12; ++i) second.push_back(addThread(context, account, "t" + std::to_string(i)).threadId);
        context.save();
    }
    engine.setPages("INBOX", {first, second});
    openWindow(900, 200);
    auto adjustment = view->scrollView().get_vadjustment();
    auto showsPage = [&](const std::vector<std::string>& page) {
        const auto& rows = view->model().displayedThreads();
        return rows.size() == page.size() && std::find(page.begin(), page.end(), rows.front().threadId) != page.end() &&
               !view->model().isResolving() && !view->isBindingRows();
    };
    struct Case {
        const char* name;
        Gtk::Button& button;
        const std::vector<std::string>& from;
        const std::vector<std::string>& to;
    };
    for (const Case& c : {Case{"next", view->nextPageButton(), first, second},
                          Case{"previous", view->previousPageButton(), second, first}}) {
        SCOPED_TRACE(c.name);
        test::runMainLoopUntil([&] { return showsPage(c.from); });
        // Scrolled to the page's end.
        test::runMainLoopUntil([&] { return adjustment->get_upper() > adjustment->get_page_size() + 50; });
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        test::waitForFrames(*view);
        ASSERT_GT(adjustment->get_value(), 50);

        click(c.button);
        test::runMainLoopUntil([&] { return showsPage(c.to); });
        test::waitForFrames(*view);
        EXPECT_EQ(adjustment->get_value(), 0);
        // The page's first row is bound to its thread and shows within the visible part.
        const std::string& top = view->model().displayedThreads().front().threadId;
        ThreadRowWithHoverButtons* row = nullptr;
        for (auto* bound : view->boundRows())
            if (bound->threadId() == top) row = bound;
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->get_mapped());
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(row->gobj()), GTK_WIDGET(view->scrollView().gobj()), &bounds));
        EXPECT_GE(bounds.origin.y, 0);
        EXPECT_LT(bounds.origin.y + bounds.size.height, view->scrollView().get_height());
    }
    shoot("page-turned-to-top");
}

// In a window with menu commands the list publishes "Delete" exactly while threads are ticked.
TEST_F(ThreadListViewTest, PublishesDeleteWhileThreadsAreTicked) {
    auto values = std::make_shared<FocusedValues>();
    openWindowKeeping(values);
    EXPECT_FALSE(values->deleteThreadAction.get());
    click(view->selectToggle());
    EXPECT_FALSE(values->deleteThreadAction.get());
    view->boundRows()[1]->onClick(false);
    test::drainMainLoop();
    ASSERT_TRUE(values->deleteThreadAction.get());
    values->deleteThreadAction.get()->action();
    test::runMainLoopUntil([&] { return !engine.bulkIds.empty(); });
    EXPECT_EQ(engine.calls.back(), "bulkTrash");
    EXPECT_EQ(engine.bulkIds.back(), std::vector<std::string>{"t1"});
    test::runMainLoopUntil([&] { return !view->model().isPerformingBulkAction(); });
    click(view->selectToggle());
    EXPECT_FALSE(values->deleteThreadAction.get());
}

TEST_F(ThreadListViewTest, RowsFollowTheDarkScheme) {
    auto settings = Gtk::Settings::get_default();
    EXPECT_FALSE(view->listView().has_css_class("dark"));
    settings->property_gtk_application_prefer_dark_theme() = true;
    EXPECT_TRUE(view->listView().has_css_class("dark"));
    shoot("dark");
    settings->property_gtk_application_prefer_dark_theme() = false;
    EXPECT_FALSE(view->listView().has_css_class("dark"));
}

TEST_F(ThreadListViewTest, ARowWithACodeOffersItsCopyButtonExceptInSelectionMode) {
    {
        ModelContext context(*container);
        auto t0 = context.fetch<GmailThread>({.predicate = Predicate("\"threadId\" = 't0'")});
        auto t3 = context.fetch<GmailThread>({.predicate = Predicate("\"threadId\" = 't3'")});
        t0.at(0).participantNames = {"Example Bank Security Notifications"};
        context.update(t0.at(0));
        addMessage(context, account, t0.at(0), "m0", {"INBOX", "UNREAD"});
        GmailMessage read = addMessage(context, account, t3.at(0), "m3", {"INBOX"});
        read.isRead = true;  // its code is not offered
        context.update(read);
        context.save();
    }
    for (auto* row : view->boundRows()) EXPECT_FALSE(row->rowView().showsCopyCode()) << row->threadId();

    // Codes found after the list was shown reach their row without a restart.
    std::vector<VerificationCode> codes{
        VerificationCode("me@x.test:m0", "482913", "me@x.test", "Example Bank", "example.com", 100.0),
        VerificationCode("me@x.test:m3", "111111", "me@x.test", "Example Bank", "example.com", 90.0)};
    test::runTask(codePublisher.receive(VerificationCodeUpdate{"me@x.test", codes, {codes[0].id(), codes[1].id()}, {}}));
    test::runMainLoopUntil([&] { return view->boundRows()[0]->rowView().showsCopyCode(); });
    auto rows = view->boundRows();
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_FALSE(rows[i]->rowView().showsCopyCode()) << rows[i]->threadId();
    CopyVerificationCodeButton& button = *rows[0]->rowView().copyCodeButton();
    EXPECT_EQ(*button.shownCode(), codes[0]);
    test::runMainLoopUntil([&] { return button.get_width() > 0; });
    // Over the trailing end of the sender column.
    double x = 0, y = 0;
    ASSERT_TRUE(button.translate_coordinates(rows[0]->rowView(), 0, 0, x, y));
    EXPECT_GT(x + button.get_width(), 150);
    EXPECT_LE(x + button.get_width(), 200);
    // A long name ends before the button rather than under it.
    // The row shows its labels read-only; measuring needs the widget itself.
    auto& sender = const_cast<Gtk::Inscription&>(rows[0]->rowView().senderLabel());
    test::runMainLoopUntil([&] { return sender.get_margin_end() > 0 && sender.get_width() > 0; });
    double senderX = 0, senderY = 0;
    ASSERT_TRUE(sender.translate_coordinates(rows[0]->rowView(), 0, 0, senderX, senderY));
    EXPECT_LE(senderX + sender.get_width(), x);
    // The name is wider than that: it is cut short with an ellipsis.
    EXPECT_EQ(sender.get_text_overflow(), Gtk::Inscription::Overflow::ELLIPSIZE_END);
    EXPECT_GT(sender.create_pango_layout(sender.get_text())->get_logical_extents().get_width() / PANGO_SCALE,
              sender.get_width());
    shoot("copy-code-wide");

    // A real click copies that code once and does not open the thread; disabled meanwhile.
    copyGate = std::make_unique<std::promise<void>>();
    pointerClick(button);
    test::runMainLoopUntil([&] { return !copied.empty(); });
    EXPECT_EQ(copied, std::vector<std::string>{"482913"});
    EXPECT_TRUE(button.isCopying());
    EXPECT_FALSE(button.get_sensitive());
    g_signal_emit_by_name(button.gobj(), "clicked");
    copyGate->set_value();
    test::runMainLoopUntil([&] { return !button.isCopying(); });
    EXPECT_TRUE(button.get_sensitive());
    EXPECT_EQ(copied.size(), 1u);
    EXPECT_TRUE(opened.empty());

    // Selection rows never carry the button.
    click(view->selectToggle());
    test::runMainLoopUntil([&] { return !view->boundRows()[0]->rowView().showsCopyCode(); });
    click(view->selectToggle());
    test::runMainLoopUntil([&] { return view->boundRows()[0]->rowView().showsCopyCode(); });

    // The compact layout places it over the end of the sender line.
    openWindow(420);
    test::runMainLoopUntil([&] {
        auto shown = view->boundRows();
        return !shown.empty() && shown[0]->rowView().isCompact() && shown[0]->rowView().showsCopyCode() &&
               shown[0]->rowView().copyCodeButton()->get_width() > 0;
    });
    shoot("copy-code-compact");
}

TEST_F(ThreadListViewTest, TheEmptyListShowsItsState) {
    engine.syncing = true;
    engine.setPages("INBOX", {});
    waitForRows(0);
    EXPECT_TRUE(view->statesOverlay().get_visible());
    EXPECT_EQ(view->statesTitle().get_text(), "Syncing…");
    engine.syncing = false;
    engine.error = "The server could not be reached.";
    engine.changed();
    EXPECT_EQ(view->statesTitle().get_text(), "Sync Failed");
    shoot("sync-failed");
}

// While a sync waits on a server that does not answer, the refresh button's indicator turns
// for as long as it takes: a dozen drawings of its own a second, none of which lays the
// window out again (each such layout asks the X server for the screen's work area).
TEST_F(ThreadListViewTest, ASyncIndicatorTurnsWithoutLayingTheWindowOutAgain) {
    engine.syncing = true;
    engine.changed();
    ASSERT_FALSE(view->refreshButton().get_sensitive());
    auto clock = window->get_frame_clock();
    int layouts = 0, frames = 0, layoutsBefore = -1;
    bool settled = false;
    auto layout = window->get_surface()->signal_layout().connect([&](int, int) { ++layouts; });
    auto painted = clock->signal_paint().connect([&] {
        ++frames;
        settled = settled || layouts == layoutsBefore;
        layoutsBefore = layouts;
    });
    // Past the frames in which the button eases into its insensitive look, laying the window
    // out in each: until a frame lays nothing out (or a second's worth of frames).
    test::runMainLoopUntil([&] { return settled || frames >= 60; });
    layouts = frames = 0;
    const gint64 from = clock->get_frame_time();
    test::runMainLoopUntil([&] { return frames >= 24; });
    const double seconds = double(clock->get_frame_time() - from) / 1e6;
    EXPECT_EQ(layouts, 0);
    // Only more load makes frames fewer.
    EXPECT_LE(frames / seconds, 13.0) << frames << " frames in " << seconds << " s";
    shoot("syncing");
    layout.disconnect();
    painted.disconnect();
    engine.syncing = false;
    engine.changed();
}

// A wheel turn over the list goes a fifth further than a plain list: one line of 12 pixels
// moves it 14.4 (the list keeps whole pixels), as in the conversation.
TEST_F(ThreadListViewTest, AWheelTurnOverTheListGoesAFifthFurther) {
    openWindow(900, 240);
    Gtk::Widget* scroller = view->listView().get_parent();
    while (scroller && !dynamic_cast<Gtk::ScrolledWindow*>(scroller)) scroller = scroller->get_parent();
    ASSERT_NE(scroller, nullptr);
    auto adjustment = static_cast<Gtk::ScrolledWindow*>(scroller)->get_vadjustment();
    test::runMainLoopUntil([&] { return adjustment->get_upper() > adjustment->get_page_size() + 50; });
    ASSERT_EQ(adjustment->get_value(), 0);
    auto rows = view->boundRows();
    ASSERT_FALSE(rows.empty());
    double x = 0, y = 0, surfaceX = 0, surfaceY = 0;
    ASSERT_TRUE(rows[0]->translate_coordinates(*window, rows[0]->get_width() / 2.0, rows[0]->get_height() / 2.0, x, y));
    gtk_native_get_surface_transform(GTK_NATIVE(window->gobj()), &surfaceX, &surfaceY);
    std::string xid = std::to_string(gdk_x11_surface_get_xid(window->get_surface()->gobj()));
    ASSERT_TRUE(test::xdotool({"mousemove", "--window", xid, "--sync", std::to_string(int(x + surfaceX)),
                               std::to_string(int(y + surfaceY)), "click", "5"}));
    test::runMainLoopUntil([&] { return adjustment->get_value() > 0; });
    test::drainMainLoop();
    EXPECT_NEAR(adjustment->get_value(), 14.4, 0.5);
}

}  // namespace quill
