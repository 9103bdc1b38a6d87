#include <gtest/gtest.h>

#include <algorithm>
#include <gtkmm.h>
#include <gtkmm/eventcontrollerlegacy.h>
#include <unistd.h>

#include "Auth/TokenProvider.hpp"
#include "Inbox/BulkLabelPickerMenu.hpp"
#include "Inbox/IconOnlySidebar.hpp"
#include "Inbox/MailboxSidebarView.hpp"
#include "Inbox/MainTabView.hpp"
#include "Inbox/SearchResultsView.hpp"
#include "Inbox/SyncThreadListEngine.hpp"
#include "Inbox/ThreadListView.hpp"
#include "Inbox/ThreadRowText.hpp"
#include "Inbox/ThreadRowWithHoverButtons.hpp"
#include "RecordingMailbox.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Shared/DeferredPresentation.hpp"
#include "Sync/SyncEngine.hpp"
#include "Sync/SyncTestSupport.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "ThreadDetail/Attachments/AttachmentsSectionView.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "ThreadDetail/Conversation/RecordingThreadEnvironment.hpp"
#include "ThreadDetail/Conversation/ThreadDetailView.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"
#include "support/AccessibleLabels.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/PointerSupport.hpp"
#include "Auth/KeychainHelper.hpp"

namespace quill {

namespace {

const bool accessibleLabelsKept = test::keepAccessibleProperties();

using Ids = std::vector<std::string>;

void click(Gtk::Button& button) {
    ASSERT_TRUE(button.get_sensitive());
    g_signal_emit_by_name(button.gobj(), "clicked");
}

const char* const kMail[][3] = {
    {"Ann Example <ann@example.com>", "Invoice 2291 for November", "Please find the invoice attached."},
    {"Bo Builder <bo@example.com>", "Site visit on Friday", "We meet at the gate at nine."},
    {"Cy Courier <cy@example.com>", "Your parcel is on its way", "Tracking number 4431."},
    {"Di Delivery <di@example.com>", "Re: invoice question", "The invoice total looks right to me."},
    {"Ed Editor <ed@example.com>", "Draft chapter three", "Comments are inline."},
};

// The pieces of an inscription's text drawn on a background of their own: the marked words.
std::vector<std::string> markedText(const Gtk::Inscription& inscription) {
    std::string text = inscription.get_text();
    std::vector<std::string> marked;
    PangoAttrList* attributes = gtk_inscription_get_attributes(const_cast<GtkInscription*>(inscription.gobj()));
    if (!attributes) return marked;
    GSList* all = pango_attr_list_get_attributes(attributes);
    for (GSList* item = all; item; item = item->next) {
        auto* attribute = static_cast<PangoAttribute*>(item->data);
        if (attribute->klass->type == PANGO_ATTR_BACKGROUND && attribute->end_index <= text.size())
            marked.push_back(text.substr(attribute->start_index, attribute->end_index - attribute->start_index));
    }
    g_slist_free_full(all, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    return marked;
}

// A stand-in conversation view that counts its destruction.
class ReaderProbe : public Gtk::Label {
public:
    ReaderProbe(const std::string& text, int& destroyed) : Gtk::Label(text), destroyed_(destroyed) {}
    ~ReaderProbe() override { ++destroyed_; }

private:
    int& destroyed_;
};

// A reader that says when it is ready to be shown, as a conversation does once its rows are read.
class DeferredReaderProbe : public Gtk::Label, public DeferredPresentation {
public:
    explicit DeferredReaderProbe(std::vector<std::function<void()>>& waiting) : Gtk::Label("Reader"), waiting_(waiting) {}
    void whenReadyToPresent(std::function<void()> ready) override { waiting_.push_back(std::move(ready)); }

private:
    std::vector<std::function<void()>>& waiting_;
};

}  // namespace

// The main view in a real window over a real store file and the real sync engine, which
// talks to the local fake Gmail server over HTTP.
class MainTabViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A display of the binary's own: tests click through the X server.
        test::ensureGtkOnPrivateDisplay();
        mailbox.email = std::nullopt;
        mailbox.senderName = std::nullopt;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        email = std::string("mailbox.") + info->name() + "." + std::to_string(::getpid()) + "@example.com";
        nlohmann::json fixture{{"email", email}, {"name", "Mia Mailbox"}, {"labels", nlohmann::json::array()}};
        for (auto [id, name] : {std::pair{"Label_1", "Work"}, {"Label_2", "Work/Clients"}, {"Label_3", "Receipts"},
                                {"Label_4", "Travel"}})
            fixture["labels"].push_back({{"id", id}, {"name", name}, {"type", "user"}});
        server.seed(fixture);
        auto tokens = server.issueTokens(email);
        test::runTask(provider.storeTokens(tokens.accessToken, tokens.refreshToken, 3600, email), &clock);
        store = std::make_unique<test::SyncStoreFixture>(email);
        server.addSyntheticThreads(email, 55);
        long long date = 1800000000000;
        int n = 0;
        for (const auto& mail : kMail) {
            test::GmailMessageSpec spec{.id = "m" + std::to_string(n), .threadId = "thread-" + std::to_string(n),
                                        .labelIds = Ids{"INBOX", n % 2 ? "UNREAD" : "Label_1"},
                                        .internalDate = std::to_string(date - n * 3600000)};
            spec.headers = {{"From", mail[0]}, {"To", email}, {"Subject", mail[1]}};
            spec.plain = mail[2];
            server.addMessage(email, spec.json());
            ++n;
        }
        engine = std::make_unique<SyncEngine>(client, store->container);
        adapter = std::make_shared<SyncThreadListEngine>(*engine);
    }

    void TearDown() override {
        if (window) {
            window->destroy();
            window.reset();
            test::drainMainLoop();
        }
        for (const auto& key : {TokenProvider::Keys::accessToken(email), TokenProvider::Keys::refreshToken(email),
                                TokenProvider::Keys::tokenExpiry(email)}) {
            try {
                KeychainHelper::remove(key);
            } catch (...) {
            }
        }
    }

    void open(std::optional<bool> collapsed = false, int width = 1100) {
        MailboxServices services = mailbox.services();
        services.container = store->container;
        services.defaults = &defaults;
        services.appInfo = &flags;
        services.clock = &pollClock;
        services.engine = adapter.get();
        services.engineOwner = adapter;
        services.networkMonitor = &network;
        MainTabView::Factories factories;
        factories.makeThreadReader = [this](std::string threadId, std::string account) -> std::unique_ptr<Gtk::Widget> {
            readers.push_back(threadId + " " + account);
            if (makeReader) return makeReader(threadId, account);
            return std::make_unique<ReaderProbe>("Reader for " + threadId, readersDestroyed);
        };
        factories.makeDraftList = [this](std::optional<std::string>, std::function<void()> compose) {
            draftsCompose = std::move(compose);
            return std::make_unique<Gtk::Label>("Drafts");
        };
        view = Gtk::make_managed<MainTabView>(services, factories, collapsed);
        window = std::make_unique<Gtk::Window>();
        window->set_child(*view);
        window->set_default_size(width, 640);
        window->present();
    }

    ThreadListView* inboxList() { return dynamic_cast<ThreadListView*>(view->detailRoot()); }

    // A press and release of the first button on the middle of `widget`, through the X server;
    // returns once the window has handled the release.
    void pointerClick(Gtk::Widget& widget) {
        test::runMainLoopUntil([&] { return widget.get_mapped() && widget.get_width() > 0; });
        int releases = 0;
        auto watch = Gtk::EventControllerLegacy::create();
        watch->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        watch->signal_event().connect(
            [&](const Glib::RefPtr<const Gdk::Event>& event) {
                if (event->get_event_type() == Gdk::Event::Type::BUTTON_RELEASE) ++releases;
                return false;
            },
            false);
        window->add_controller(watch);
        ASSERT_TRUE(test::movePointerOnto(*window, widget, {"click", "1"}));
        test::runMainLoopUntil([&] { return releases > 0; });
        window->remove_controller(watch);
        test::drainMainLoop();
    }

    void waitForInbox(std::size_t rows) {
        test::runMainLoopUntil([&] {
            auto* list = inboxList();
            return list && list->model().displayedThreads().size() == rows && !list->model().isResolving() &&
                   list->boundRows().size() == rows && !list->isBindingRows() && !engine->isSyncing() &&
                   !view->model().userLabels().empty();
        });
        test::drainMainLoop();
    }

    void shoot(const std::string& name) {
        auto path = test::screenshotFolder() / ("mailbox-" + name + ".png");
        EXPECT_TRUE(test::saveScreenshot(*window, path)) << path;
    }

    test::FakeGmailServer server;
    AppInfo appInfo = server.appInfo();
    // The configuration the mailbox reads its feature flags from.
    AppInfo flags;
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    CurlHttpTransport transport;
    FakeClock clock;
    FakeClock pollClock;
    TokenProvider provider{defaults, appInfo, transport};
    GmailAPIClient client{provider, transport, appInfo, &clock};
    std::string email;
    std::unique_ptr<test::SyncStoreFixture> store;
    std::unique_ptr<SyncEngine> engine;
    std::shared_ptr<SyncThreadListEngine> adapter;
    // Nobody signed in (and no sender name) until a test says so.
    test::RecordingMailbox mailbox;
    test::FakeNetworkMonitor network;
    std::vector<std::string> readers;
    std::function<void()> draftsCompose;  // what the drafts list was given for its compose button
    int readersDestroyed = 0;
    // The conversation view opened; none: a stand-in.
    std::function<std::unique_ptr<Gtk::Widget>(std::string threadId, std::string account)> makeReader;

    // Real conversations for the threads opened, over the fixture's store, with a pool of their
    // own (closed before it goes).
    struct RealReaders {
        explicit RealReaders(MainTabViewTest& test) {
            environment.user = test.email;
            services.container = test.store->container;
            services.environment = &environment;
            services.defaults = &test.defaults;
            services.pool = &pool;
            test.makeReader = [this](std::string threadId, std::string account) {
                return std::make_unique<ThreadDetailView>(std::move(threadId), std::move(account), services);
            };
        }
        test::RecordingEnvironment environment;
        test::RecordingLinkRouting links;
        FakeClock prerenderClock;
        WebViewPool pool{MainQueue(prerenderClock)};
        ThreadReaderServices services{.linkRouting = links};
    };
    std::unique_ptr<Gtk::Window> window;
    MainTabView* view = nullptr;
};

TEST_F(MainTabViewTest, SidebarLabelsInboxPagingAndOpeningAThread) {
    mailbox.email = std::optional<std::string>(email);
    open();
    // The full sync on appearance fills the inbox's first page of 50 and the labels.
    waitForInbox(50);
    EXPECT_EQ(view->sidebar().rowTitles(),
              (Ids{"Inbox", "Starred", "Important", "Drafts", "Sent", "Unread", "All Mail", "Spam", "Trash", "Receipts",
                   "Travel", "Work"}));
    ASSERT_NE(view->sidebar().chevronFor("Work"), nullptr);
    EXPECT_EQ(view->sidebar().chevronFor("Travel"), nullptr);
    EXPECT_EQ(view->detailIdentity(), "INBOX-" + email);
    auto rows = inboxList()->boundRows();
    EXPECT_EQ(rows[0]->rowView().senderLabel().get_text(), "Ann Example");
    shoot("inbox");

    // Expanding Work shows its child, indented, with the last level as its title.
    click(*view->sidebar().chevronFor("Work"));
    test::runMainLoopUntil([&] { return view->sidebar().rowTitles().size() == 13; });
    EXPECT_EQ(view->sidebar().rowTitles().back(), "Clients");

    // Paging: the second server page comes through the engine.
    click(inboxList()->nextPageButton());
    test::runMainLoopUntil([&] {
        return inboxList()->model().currentPageIndex() == 1 && inboxList()->model().displayedThreads().size() == 10 &&
               !inboxList()->model().isResolving();
    });
    EXPECT_EQ(inboxList()->pageLabel().get_text(), "Page 2");
    click(inboxList()->previousPageButton());
    test::runMainLoopUntil([&] { return inboxList()->boundRows().size() == 50; });

    // A row opens the reader through the factory, on top of the list; back returns to the list.
    auto* list = inboxList();
    list->boundRows()[0]->onClick(false);
    test::drainMainLoop();
    ASSERT_EQ(readers, Ids{"thread-0 " + email});
    ASSERT_NE(view->threadPage(), nullptr);
    EXPECT_EQ(inboxList(), list);
    EXPECT_TRUE(view->backButton().get_visible());
    click(view->backButton());
    EXPECT_EQ(view->threadPage(), nullptr);
    EXPECT_EQ(inboxList(), list);
    EXPECT_FALSE(view->backButton().get_visible()) << "back shows only over a conversation";
    // The closed conversation goes once the list has had its turn, not with the next one opened.
    EXPECT_EQ(readersDestroyed, 0);
    test::runMainLoopUntil([&] { return readersDestroyed == 1; });

    // Back and at once the same row again: the conversation still there is shown again.
    list->boundRows()[1]->onClick(false);
    click(view->backButton());
    list->boundRows()[1]->onClick(false);
    test::drainMainLoop();
    EXPECT_EQ(readers, (Ids{"thread-0 " + email, "thread-1 " + email}));
    EXPECT_EQ(readersDestroyed, 1);
    ASSERT_NE(view->threadPage(), nullptr);
    click(view->backButton());

    // Choosing a label builds its list, synced on appearance.
    view->sidebar().list().select_row(*view->sidebar().rowFor(SidebarDestination::label("Label_1", "Work")));
    EXPECT_EQ(view->detailIdentity(), "Label_1-" + email);
    test::runMainLoopUntil([&] {
        auto* work = inboxList();
        return work && work->model().displayedThreads().size() == 3 && !work->model().isResolving();
    });
    shoot("label");

    // Ctrl+N: a new message from the signed-in address.
    view->model().composeNewEmail();
    EXPECT_EQ(mailbox.composed, Ids{email + "|-"});
}

// Choosing a mailbox in the sidebar shows its list, also over an open conversation and also
// when the mailbox chosen is the one already highlighted.
TEST_F(MainTabViewTest, ChoosingAMailboxClosesTheOpenConversation) {
    mailbox.email = std::optional<std::string>(email);
    open();
    waitForInbox(50);
    auto& sidebar = view->sidebar();
    struct Case {
        SidebarDestination chosen;
        std::string identity;
    };
    for (const Case& c : {Case{SidebarDestination::label("DRAFT", "Drafts"), "DRAFT-" + email},
                          Case{SidebarDestination::inbox(), "INBOX-" + email},
                          Case{SidebarDestination::inbox(), "INBOX-" + email}}) {
        view->model().openThread("thread-0");
        test::drainMainLoop();
        ASSERT_NE(view->threadPage(), nullptr);
        test::runMainLoopUntil([&] { return view->threadPage()->get_mapped(); });
        pointerClick(*sidebar.rowFor(c.chosen));
        EXPECT_EQ(view->detailIdentity(), c.identity);
        EXPECT_TRUE(view->model().navigationPath().empty());
        EXPECT_EQ(view->threadPage(), nullptr);
        EXPECT_TRUE(view->detailRoot()->get_mapped()) << "the list shows";
        EXPECT_FALSE(view->backButton().get_visible());
        EXPECT_EQ(sidebar.list().get_selected_row(), sidebar.rowFor(c.chosen));
        if (c.identity.starts_with("DRAFT")) {
            shoot("drafts-over-conversation");
            // The drafts list's compose button opens a new message, as the other lists' do.
            ASSERT_TRUE(draftsCompose);
            draftsCompose();
            EXPECT_EQ(mailbox.composed, std::vector<std::string>{email + "|-"});
        }
    }
}

// An opened conversation that has not read its messages yet leaves the list in its place until
// it has (no empty conversation is drawn first), or for a short while at most; one closed before
// it is ready never shows.
TEST_F(MainTabViewTest, TheListStaysUntilTheOpenedConversationIsReady) {
    std::vector<std::function<void()>> waiting;
    makeReader = [&](std::string, std::string) { return std::make_unique<DeferredReaderProbe>(waiting); };
    mailbox.email = std::optional<std::string>(email);
    open();
    waitForInbox(50);

    view->model().openThread("thread-0");
    test::waitForFrames(*window, 2);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_FALSE(view->showsThread());
    EXPECT_TRUE(view->detailRoot()->get_mapped()) << "the list shows";
    waiting[0]();
    EXPECT_TRUE(view->showsThread());
    EXPECT_TRUE(view->threadPage()->get_mapped());

    // Back before it is ready: the list stays, also when it says it is ready afterwards.
    click(view->backButton());
    view->model().openThread("thread-1");
    test::drainMainLoop();
    ASSERT_EQ(waiting.size(), 2u);
    click(view->backButton());
    waiting[1]();
    test::waitForFrames(*window, 2);
    EXPECT_FALSE(view->showsThread());
    EXPECT_TRUE(view->detailRoot()->get_mapped());

    // Never ready: shown after the wait, not before.
    view->model().openThread("thread-2");
    test::drainMainLoop();
    pollClock.advance(MainTabView::kThreadPresentationWait - std::chrono::milliseconds(1));
    test::waitForFrames(*window, 2);
    EXPECT_FALSE(view->showsThread());
    pollClock.advance(std::chrono::milliseconds(1));
    test::runMainLoopUntil([&] { return view->showsThread(); });
    EXPECT_TRUE(view->threadPage()->get_mapped());
}

// A conversation opened from a row with the focus takes the focus into its content, where its
// keys work, without selecting its subject's text.
TEST_F(MainTabViewTest, AConversationOpenedFromTheListTakesTheFocus) {
    RealReaders real(*this);
    mailbox.email = std::optional<std::string>(email);
    open();
    waitForInbox(50);
    auto* row = inboxList()->boundRows()[0];
    ASSERT_TRUE(inboxList()->scrollView().grab_focus());
    row->onClick(false);
    test::runMainLoopUntil([&] { return view->showsThread(); });
    auto* conversation = dynamic_cast<ThreadDetailView*>(view->threadPage());
    ASSERT_NE(conversation, nullptr);
    EXPECT_FALSE(conversation->bubbles().empty()) << "shown with its messages";
    EXPECT_EQ(window->get_focus(), &conversation->content());
    int start = 0, end = 0;
    EXPECT_FALSE(conversation->subjectLabel().get_selection_bounds(start, end));
    // Closed before the pool it uses goes.
    click(view->backButton());
    test::drainMainLoop();
}

// A button that shows only an icon carries an accessible label, which a screen reader reads in
// its place: in the main window with a row under the pointer, with a real conversation open
// (attachments included), and with search results. The labels of the buttons whose action
// follows the thread follow it too.
TEST_F(MainTabViewTest, EveryIconOnlyButtonHasAnAccessibleLabel) {
    ASSERT_TRUE(accessibleLabelsKept && test::accessiblePropertiesKept());
    test::GmailMessageSpec reply{.id = "m0-reply", .threadId = "thread-0", .labelIds = Ids{"INBOX"},
                                 .internalDate = "1800000100000"};
    reply.headers = {{"From", "Ann Example <ann@example.com>"}, {"To", email}, {"Subject", "Re: Invoice 2291"}};
    reply.attachments = {{.attachmentId = "att-pdf", .filename = "invoice.pdf"},
                         {.attachmentId = "att-png", .filename = "stamp.png", .mimeType = "image/png"}};
    server.addMessage(email, reply.json());
    RealReaders real(*this);
    mailbox.email = std::optional<std::string>(email);
    open();
    waitForInbox(50);
    auto unlabelled = [&] { return test::unlabelledIconButtons(GTK_WIDGET(window->gobj())); };
    auto label = [](Gtk::Widget& widget) { return test::accessibleLabel(widget.gobj()).value_or("(none)"); };

    // The list, a row under the pointer with its hover buttons up.
    auto* list = inboxList();
    auto* row = list->boundRows()[0];
    ASSERT_EQ(row->threadId(), "thread-0");
    ASSERT_TRUE(test::movePointerOnto(*window, row->rowView()));
    test::runMainLoopUntil([&] { return row->isHovered(); });
    EXPECT_EQ(unlabelled(), Ids{});
    struct Expect {
        Gtk::Widget* widget;
        std::string label;
    };
    for (const Expect& e : {Expect{&view->sidebarButton(), "Toggle Sidebar"}, Expect{&view->backButton(), "Back"},
                            Expect{&list->refreshButton(), "Refresh"}, Expect{&list->composeButton(), "New Message"},
                            Expect{&list->previousPageButton(), "Previous Page"},
                            Expect{&list->nextPageButton(), "Next Page"}, Expect{&row->starButton(), "Star thread"},
                            Expect{&row->readButton(), "Mark thread unread"},
                            Expect{&row->archiveButton(), "Archive thread"},
                            Expect{&row->trashButton(), "Move thread to trash"},
                            Expect{view->sidebar().chevronFor("Work"), "Expand"}})
        EXPECT_EQ(label(*e.widget), e.label) << e.label;

    // The conversation, with the attachment cards of its newest message.
    row->onClick(false);
    test::drainMainLoop();
    auto* conversation = dynamic_cast<ThreadDetailView*>(view->threadPage());
    ASSERT_NE(conversation, nullptr);
    test::runMainLoopUntil([&] {
        auto bubbles = conversation->bubbles();
        if (bubbles.size() != 2 || !bubbles[0]->attachmentsSection()) return false;
        int cards = 0;
        for (auto* c = bubbles[0]->attachmentsSection()->grid().get_first_child(); c; c = c->get_next_sibling()) ++cards;
        return cards == 2;
    });
    test::drainMainLoop();
    EXPECT_EQ(unlabelled(), Ids{});
    auto* newest = conversation->bubbles()[0];
    for (const Expect& e : {Expect{&conversation->archiveButton(), "Archive"},
                            Expect{&conversation->spamButton(), "Spam"},
                            Expect{&conversation->trashButton(), "Trash"}, Expect{&conversation->starButton(), "Star"},
                            Expect{&conversation->replyMenuButton(), "Reply"},
                            Expect{&conversation->readButton(), "Mark Unread"},
                            Expect{&conversation->labelPicker().button(), "Labels"},
                            Expect{&newest->detailsButton(), "Show message details"}})
        EXPECT_EQ(label(*e.widget), e.label) << e.label;
    shoot("conversation");

    // Starred and unread: the labels follow, in the conversation and on the row.
    {
        ModelContext& context = store->main();
        auto found = context.fetch<GmailThread>({.predicate = Predicate("\"threadId\" = ?", std::string("thread-0"))});
        ASSERT_EQ(found.size(), 1u);
        found[0].isStarred = true;
        found[0].isRead = false;
        context.update(found[0]);
        context.save();
    }
    test::runMainLoopUntil([&] { return label(conversation->starButton()) == "Unstar"; });
    EXPECT_EQ(label(conversation->readButton()), "Mark Read");
    click(newest->detailsButton());
    EXPECT_EQ(label(newest->detailsButton()), "Hide message details");
    click(view->backButton());
    test::runMainLoopUntil([&] { return label(row->starButton()) == "Unstar thread"; });
    EXPECT_EQ(label(row->readButton()), "Mark thread read");

    // Search results.
    view->searchEntry().set_text("invoice");
    g_signal_emit_by_name(view->searchEntry().gobj(), "activate");
    auto* results = dynamic_cast<SearchResultsView*>(view->detailRoot());
    ASSERT_NE(results, nullptr);
    test::runMainLoopUntil([&] { return !results->model().isSearching() && !results->rows().empty(); });
    test::drainMainLoop();
    EXPECT_EQ(unlabelled(), Ids{});
}

TEST_F(MainTabViewTest, SearchWithHighlightsAndReturn) {
    mailbox.email = std::optional<std::string>(email);
    open();
    waitForInbox(50);
    view->searchEntry().grab_focus();
    view->searchEntry().set_text("invoice");
    EXPECT_TRUE(view->model().isSearchPresented());
    EXPECT_TRUE(view->searchScope().get_visible());
    g_signal_emit_by_name(view->searchEntry().gobj(), "activate");
    auto* results = dynamic_cast<SearchResultsView*>(view->detailRoot());
    ASSERT_NE(results, nullptr);
    test::runMainLoopUntil([&] { return !results->model().isSearching() && results->rows().size() == 2; });
    test::drainMainLoop();
    // Server order; the query's word marked wherever it stands in the row's own text.
    EXPECT_EQ(results->rows()[0]->threadId(), "thread-0");
    EXPECT_EQ(results->rows()[1]->threadId(), "thread-3");
    EXPECT_EQ(markedText(results->rows()[0]->rowView().subjectLabel()), (std::vector<std::string>{"Invoice", "invoice"}))
        << results->rows()[0]->rowView().subjectLabel().get_text();
    EXPECT_FALSE(results->loadMoreButton().get_visible());
    shoot("search");

    // Nothing found.
    view->searchEntry().set_text("zebra");
    g_signal_emit_by_name(view->searchEntry().gobj(), "activate");
    auto* none = dynamic_cast<SearchResultsView*>(view->detailRoot());
    ASSERT_NE(none, nullptr);
    test::runMainLoopUntil([&] { return !none->model().isSearching(); });
    test::drainMainLoop();
    EXPECT_TRUE(none->stateOverlay().get_visible());
    EXPECT_EQ(none->stateTitle().get_text(), "No Results");
    EXPECT_EQ(none->stateDescription().get_text(), "No emails match \"zebra\".");

    // Clearing returns to the inbox and closes the field.
    view->searchEntry().set_text("");
    EXPECT_EQ(view->detailIdentity(), "INBOX-" + email);
    EXPECT_FALSE(view->model().isSearchPresented());
}

// Search results come on screen a few rows a frame, not all in the turn they arrive; a change
// to one result binds its row again in place, and clearing the search brings the list back in
// the list view it left, with its rows: no view or row is made and torn down again each way.
TEST_F(MainTabViewTest, SearchResultsComeAFewRowsAFrameAndTheListComesBackInItsOwnView) {
    mailbox.email = std::optional<std::string>(email);
    open();
    waitForInbox(50);
    auto* list = inboxList();
    std::size_t made = list->rowsMade();

    view->searchEntry().set_text("synthetic");
    g_signal_emit_by_name(view->searchEntry().gobj(), "activate");
    auto* results = dynamic_cast<SearchResultsView*>(view->detailRoot());
    ASSERT_NE(results, nullptr);
    test::runMainLoopUntil([&] { return !results->rows().empty(); });
    EXPECT_LE(results->rows().size(), 5u);
    test::runMainLoopUntil([&] {
        return !results->model().isSearching() && results->rows().size() == 50 &&
               results->model().displayedThreads().size() == 50;
    });
    test::drainMainLoop();
    auto shown = results->model().displayedThreads();
    auto rows = results->rows();
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->threadId(), shown[i].threadId) << i;

    // One result marked unread elsewhere: the same rows, the changed one drawn unread.
    const std::size_t changed = 3;
    ASSERT_TRUE(shown[changed].isRead);
    ASSERT_TRUE(test::runTask(engine->markThreadUnread(shown[changed].threadId)));
    test::runMainLoopUntil([&] {
        auto now = results->model().displayedThreads();
        return now.size() == 50 && !now[changed].isRead;
    });
    test::drainMainLoop();
    EXPECT_EQ(results->rows(), rows);
    ASSERT_NE(rows[changed]->get_parent(), nullptr);
    EXPECT_TRUE(rows[changed]->get_parent()->has_css_class("thread-unread"));
    EXPECT_FALSE(rows[changed - 1]->get_parent()->has_css_class("thread-unread"));

    view->searchEntry().set_text("");
    EXPECT_EQ(view->detailIdentity(), "INBOX-" + email);
    waitForInbox(50);
    EXPECT_EQ(inboxList(), list);
    EXPECT_EQ(list->rowsMade(), made);
}

// While a conversation is open over the search results, no result row is made, neither by the
// frames that pass nor by results that arrive: the rows still to come wait until the results are
// on screen again, and then come a few a frame.
TEST_F(MainTabViewTest, SearchResultsMakeNoRowWhileAConversationCoversThem) {
    mailbox.email = std::optional<std::string>(email);
    open();
    waitForInbox(50);

    view->searchEntry().set_text("synthetic");
    g_signal_emit_by_name(view->searchEntry().gobj(), "activate");
    auto* results = dynamic_cast<SearchResultsView*>(view->detailRoot());
    ASSERT_NE(results, nullptr);
    test::runMainLoopUntil([&] { return !results->rows().empty(); });
    results->rows()[0]->onClick(false);
    test::runMainLoopUntil([&] { return !results->get_mapped(); });
    std::size_t made = results->rows().size();
    ASSERT_LT(made, 50u);

    test::runMainLoopUntil([&] {
        return !results->model().isSearching() && results->model().displayedThreads().size() == 50;
    });
    test::waitForFrames(*window, 10);
    EXPECT_EQ(results->rows().size(), made);

    view->model().closeThread();
    test::runMainLoopUntil([&] { return results->get_mapped(); });
    EXPECT_LE(results->rows().size(), made + 5);
    test::runMainLoopUntil([&] { return results->rows().size() == 50; });
    auto shown = results->model().displayedThreads();
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(results->rows()[i]->threadId(), shown[i].threadId) << i;
}

// Typing in the search field, opening it, folding the labels or opening a thread changes the
// main view but none of the list's rows: no row is bound again. Switching the star actions off
// hides every row's star button in place.
TEST_F(MainTabViewTest, ChangesBesideTheListBindNoRowAgain) {
    mailbox.email = std::optional<std::string>(email);
    open();
    waitForInbox(50);
    auto* list = inboxList();
    std::size_t binds = list->rowBindCount();
    ASSERT_GT(binds, 0u);

    view->searchEntry().grab_focus();
    for (const char* typed : {"i", "in", "inv", "invo"}) {
        view->searchEntry().set_text(typed);
        test::drainMainLoop();
    }
    view->model().setLabelsExpanded(false);
    view->model().toggleLabelCollapse("Work");
    list->boundRows()[0]->onClick(false);
    test::drainMainLoop();
    view->model().closeThread();
    view->searchEntry().set_text("");
    test::drainMainLoop();
    EXPECT_EQ(inboxList(), list);
    EXPECT_EQ(list->rowBindCount(), binds);

    defaults.set(MainTabModel::kShowStarredKey, false);
    test::drainMainLoop();
    EXPECT_EQ(list->rowBindCount(), binds);
    for (auto* row : list->boundRows()) EXPECT_FALSE(row->starButton().get_visible()) << row->threadId();
    defaults.set(MainTabModel::kShowStarredKey, true);
    test::drainMainLoop();
    for (auto* row : list->boundRows()) EXPECT_TRUE(row->starButton().get_visible()) << row->threadId();
    EXPECT_EQ(list->rowBindCount(), binds);
}

// Choosing another mailbox shows its list in the row widgets already on screen: none is made
// or destroyed, and the new list starts at its top with its own title and rows.
TEST_F(MainTabViewTest, AnotherMailboxShowsItsListInTheSameRows) {
    mailbox.email = std::optional<std::string>(email);
    open();
    waitForInbox(50);
    auto* list = inboxList();
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(list->listView().get_parent());
    ASSERT_NE(scroller, nullptr);
    test::runMainLoopUntil([&] { return scroller->get_vadjustment()->get_upper() > 1000; });
    scroller->get_vadjustment()->set_value(600);
    std::size_t made = list->rowsMade();

    view->sidebar().list().select_row(*view->sidebar().rowFor(SidebarDestination::archive()));
    EXPECT_EQ(view->detailIdentity(), "ALL_MAIL-" + email);
    test::runMainLoopUntil([&] {
        return inboxList() && inboxList()->model().configuration().title == "All Mail" &&
               inboxList()->model().displayedThreads().size() == 50 && !inboxList()->model().isResolving() &&
               !inboxList()->boundRows().empty() && !inboxList()->isBindingRows();
    });
    test::drainMainLoop();
    ASSERT_EQ(inboxList(), list);
    EXPECT_EQ(list->rowsMade(), made);
    EXPECT_EQ(scroller->get_vadjustment()->get_value(), 0);
    const auto& threads = list->model().displayedThreads();
    for (auto* row : list->boundRows()) {
        auto shown = std::find_if(threads.begin(), threads.end(), [&](const auto& t) { return t.threadId == row->threadId(); });
        ASSERT_NE(shown, threads.end()) << row->threadId();
        EXPECT_EQ(std::string(row->rowView().senderLabel().get_text()), ThreadRowText::senderDisplay(shown->participantNames));
    }
    EXPECT_EQ(list->boundRows()[0]->threadId(), threads[0].threadId);
}

TEST_F(MainTabViewTest, BulkLabelPickerInTheSelectionBar) {
    mailbox.email = std::optional<std::string>(email);
    open();
    waitForInbox(50);
    auto* list = inboxList();
    click(list->selectToggle());
    list->boundRows()[0]->onClick(false);  // thread-0 carries Work
    list->boundRows()[1]->onClick(false);  // thread-1 does not
    test::drainMainLoop();
    BulkLabelPickerMenu* picker = nullptr;
    for (auto* child = list->selectionBar().get_last_child()->get_first_child(); child; child = child->get_next_sibling())
        if (auto* p = dynamic_cast<BulkLabelPickerMenu*>(child)) picker = p;
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->get_sensitive());
    click(picker->button());
    test::runMainLoopUntil([&] { return picker->popover().get_visible() && picker->rowButtons().size() == 5; });
    test::drainMainLoop();
    using S = BulkLabelPickerModel::State;
    EXPECT_EQ(picker->model().state("INBOX"), S::selected);
    EXPECT_EQ(picker->model().state("Label_1"), S::mixed);
    EXPECT_EQ(picker->model().state("Label_3"), S::none);
    Ids titles;
    for (const auto& [title, button] : picker->rowButtons()) titles.push_back(title);
    EXPECT_EQ(titles, (Ids{"Inbox", "Receipts", "Travel", "Work", "Work/Clients"}));
    click(*picker->rowButtons()[1].second);
    test::drainMainLoop();
    shoot("label-picker");
    // The popover is a surface of its own.
    EXPECT_TRUE(test::saveScreenshot(picker->popover(), test::screenshotFolder() / "mailbox-label-picker-popover.png"));

    click(picker->doneButton());
    test::runMainLoopUntil([&] { return picker->model().appliedCount() == 1; });
    EXPECT_FALSE(picker->popover().get_visible());
    ASSERT_EQ(mailbox.undos.size(), 1u);
    EXPECT_EQ(mailbox.undos[0].title, "Updated labels on 2 threads");
    // Both threads carry Receipts now, on the server and in the store; Work was left alone.
    for (const char* id : {"thread-0", "thread-1"}) {
        auto found = store->main().fetch<GmailThread>({.predicate = Predicate("\"threadId\" = ?", std::string(id))});
        ASSERT_EQ(found.size(), 1u);
        auto labels = GmailThread::decodeLabelIds(found[0].labelIds);
        EXPECT_NE(std::find(labels.begin(), labels.end(), "Label_3"), labels.end()) << id;
        EXPECT_EQ(std::find(labels.begin(), labels.end(), "Label_1") != labels.end(), std::string(id) == "thread-0");
    }
    test::runMainLoopUntil([&] { return !list->model().selection().isActive(); });
}

// A drag of the split's handle moves its position; the sidebar column stays between its
// minimum and 280 points however wide the window is.
TEST_F(MainTabViewTest, TheSidebarIsNeverWiderThan280Points) {
    mailbox.email = std::optional<std::string>(email);
    open(false, 1600);
    waitForInbox(50);
    EXPECT_EQ(view->split().get_position(), 180);
    for (int dragged : {250, 281, 600}) {
        view->split().set_position(dragged);
        test::drainMainLoop();
        EXPECT_EQ(view->split().get_position(), std::min(dragged, 280)) << dragged;
        EXPECT_LE(view->sidebar().get_width(), 280) << dragged;
    }
    window->set_default_size(1900, 640);
    test::drainMainLoop();
    EXPECT_LE(view->sidebar().get_width(), 280);
}

TEST_F(MainTabViewTest, IconOnlySidebarAndF9) {
    flags = AppInfo(std::map<std::string, AppInfo::Value>{{"FeatureFlags.MinifiedSidebar", true}});
    mailbox.email = std::optional<std::string>(email);
    // Nothing stored: the window starts collapsed, with the strip.
    open(std::nullopt);
    waitForInbox(50);
    EXPECT_FALSE(view->sidebar().get_visible());
    EXPECT_TRUE(view->iconSidebarRevealer().get_reveal_child());
    EXPECT_EQ(view->iconSidebar().titles(),
              (Ids{"Inbox", "Starred", "Important", "Drafts", "Sent", "Unread", "All Mail", "Spam", "Trash"}));
    EXPECT_EQ(view->iconSidebar().selectedTitle(), std::optional<std::string>("Inbox"));
    // An entry chosen over an open conversation shows its list.
    view->model().openThread("thread-0");
    test::drainMainLoop();
    ASSERT_NE(view->threadPage(), nullptr);
    click(*view->iconSidebar().buttonFor("Sent"));
    EXPECT_EQ(view->detailIdentity(), "SENT-" + email);
    EXPECT_EQ(view->threadPage(), nullptr);
    EXPECT_EQ(view->iconSidebar().selectedTitle(), std::optional<std::string>("Sent"));
    EXPECT_FALSE(view->sidebar().get_visible());
    test::runMainLoopUntil([&] { return !engine->isSyncing(); });
    shoot("icon-sidebar");

    // F9 expands: the strip leaves, the column opens 0.35 s later; the choice is stored.
    view->model().sidebar().toggle();
    EXPECT_FALSE(view->iconSidebarRevealer().get_reveal_child());
    test::drainMainLoop();
    pollClock.advance(SidebarToggle::kExpandDelay);
    test::runMainLoopUntil([&] { return view->sidebar().get_visible(); });
    EXPECT_EQ(defaults.boolValue(SidebarToggle::kCollapsedKey), false);
}

}  // namespace quill
