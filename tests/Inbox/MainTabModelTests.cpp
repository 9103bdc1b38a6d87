#include <gtest/gtest.h>

#include "Data/MailStoreFixture.hpp"
#include "Inbox/MainTabModel.hpp"
#include "RecordingMailbox.hpp"
#include "ScriptedThreadListEngine.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {

namespace {

using Ids = std::vector<std::string>;
using D = SidebarDestination;

GmailLabel label(std::string id, std::string name, std::string type = "user", std::string visibility = "labelShow",
                 std::int64_t unread = 0) {
    return GmailLabel(std::move(id), std::move(name), std::move(type), unread, 10, std::move(visibility));
}

// The account's user labels of these names, in sidebar order.
std::vector<GmailLabel> userLabelsNamed(std::initializer_list<const char*> names) {
    std::vector<SidebarLabelTree::Entry> entries;
    for (const char* name : names) entries.push_back({label(std::string("L_") + name, name), "me@x.test"});
    return SidebarLabelTree::userLabels(entries, "me@x.test");
}

std::vector<std::string> names(const std::vector<SidebarLabelTree::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.name);
    return out;
}

}  // namespace

TEST(SidebarLabelTreeTest, UserLabelsOfTheAccountInSortOrder) {
    std::vector<SidebarLabelTree::Entry> entries{
        {label("Label_B", "Banana"), "me@x.test"},
        {label("Label_w1", "Work"), "me@x.test"},
        {label("Label_a", "archive"), "me@x.test"},
        {label("Label_w2", "work"), "me@x.test"},
        {label("Label_2024", "2024"), "me@x.test"},
        {label("Label_empty", ""), "me@x.test"},
        {label("CATEGORY_SOCIAL", "Social"), "me@x.test"},
        {label("STARRED", "STARRED", "system"), "me@x.test"},
        {label("Label_hidden", "Hidden", "user", "labelHide"), "me@x.test"},
        {label("Label_unread0", "Quiet", "user", "labelShowIfUnread", 0), "me@x.test"},
        {label("Label_unread1", "Loud", "user", "labelShowIfUnread", 1), "me@x.test"},
        {label("Label_other", "Aardvark"), "other@x.test"},
        {label("Label_none", "Nobody"), std::nullopt},
    };
    std::vector<std::string> ids;
    for (const auto& l : SidebarLabelTree::userLabels(entries, "me@x.test")) ids.push_back(l.labelId);
    // Empty and non-letter names first; case ignored; equal keys keep the store's order.
    EXPECT_EQ(ids, (Ids{"Label_empty", "Label_2024", "Label_a", "Label_B", "Label_unread1", "Label_w1", "Label_w2"}));

    // Two absent addresses are equal.
    auto unowned = SidebarLabelTree::userLabels(entries, std::nullopt);
    ASSERT_EQ(unowned.size(), 1u);
    EXPECT_EQ(unowned[0].labelId, "Label_none");
}

TEST(SidebarLabelTreeTest, NestingCollapseAndChevrons) {
    std::vector<SidebarLabelTree::Entry> entries;
    for (const char* name : {"A", "A/B", "A/B/C", "Z", "X/Y", "Work", "Workshop", "P", "P/hidden", "A//B"})
        entries.push_back({label(std::string("L_") + name, name, "user",
                                 std::string(name) == "P/hidden" ? "labelHide" : "labelShow", name[0] == 'Z' ? 3 : 0),
                           "me@x.test"});
    auto user = SidebarLabelTree::userLabels(entries, "me@x.test");
    SidebarLabelTree tree;
    tree.initializeCollapsed(user);
    // Parents start collapsed: only labels without a collapsed ancestor show.
    EXPECT_EQ(tree.collapsedParentLabels(), (std::set<std::string>{"A", "A/B"}));
    auto rows = tree.rows(user);
    EXPECT_EQ(names(rows), (Ids{"A", "P", "Work", "Workshop", "X/Y", "Z"}));
    struct Expect {
        std::string name;
        std::string title;
        std::int64_t depth;
        bool hasChildren, isCollapsed;
        std::int64_t unread;
    };
    for (const Expect& e : {Expect{"A", "A", 0, true, true, 0}, Expect{"P", "P", 0, false, false, 0},
                            Expect{"Work", "Work", 0, false, false, 0},
                            // No label X: X/Y sits at the top level under its full name.
                            Expect{"X/Y", "X/Y", 0, false, false, 0},
                            Expect{"Z", "Z", 0, false, false, 3}}) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == e.name; });
        ASSERT_NE(it, rows.end()) << e.name;
        EXPECT_EQ(it->title, e.title) << e.name;
        EXPECT_EQ(it->depth, e.depth) << e.name;
        EXPECT_EQ(it->hasChildren, e.hasChildren) << e.name;
        EXPECT_EQ(it->isCollapsed, e.isCollapsed) << e.name;
        EXPECT_EQ(it->unreadCount, e.unread) << e.name;
    }

    tree.toggleCollapse("A");
    EXPECT_EQ(names(tree.rows(user)), (Ids{"A", "A//B", "A/B", "P", "Work", "Workshop", "X/Y", "Z"}));
    tree.toggleCollapse("A/B");
    auto expanded = tree.rows(user);
    EXPECT_EQ(names(expanded), (Ids{"A", "A//B", "A/B", "A/B/C", "P", "Work", "Workshop", "X/Y", "Z"}));
    // A//B: below A, the label that exists; the missing level "A/" is part of its title.
    EXPECT_EQ(expanded[1].depth, 1);
    EXPECT_EQ(expanded[1].title, "/B");
    EXPECT_EQ(expanded[3].title, "C");
    EXPECT_EQ(expanded[3].depth, 2);
    // Collapsing A again hides everything below it, whatever A/B's state.
    tree.toggleCollapse("A");
    EXPECT_EQ(names(tree.rows(user)), (Ids{"A", "P", "Work", "Workshop", "X/Y", "Z"}));

    // Initialisation runs once: a later parent shows expanded.
    entries.push_back({label("L_Z/1", "Z/1"), "me@x.test"});
    user = SidebarLabelTree::userLabels(entries, "me@x.test");
    tree.initializeCollapsed(user);
    EXPECT_FALSE(tree.collapsedParentLabels().count("Z"));
    EXPECT_EQ(names(tree.rows(user)).back(), "Z/1");
}

// A label sits below the nearest of its ancestors that is a label of the list, titled by the
// rest of its name; with none it sits at the top level under its full name, and never looks
// like a child of the unrelated label drawn above it.
TEST(SidebarLabelTreeTest, LabelsWhoseParentIsNoLabelSitUnderTheNearestOneThatIs) {
    auto user =
        userLabelsNamed({"Home", "Imported/python-email", "Work", "Work/Clients/Acme", "Work/Clients/Acme/2026"});
    SidebarLabelTree tree;
    tree.initializeCollapsed(user);
    tree.toggleCollapse("Work");
    tree.toggleCollapse("Work/Clients/Acme");
    struct Expect {
        std::string name, title;
        std::int64_t depth;
        bool hasChildren;
    };
    std::vector<Expect> expected{{"Home", "Home", 0, false},
                                 {"Imported/python-email", "Imported/python-email", 0, false},
                                 {"Work", "Work", 0, true},
                                 {"Work/Clients/Acme", "Clients/Acme", 1, true},
                                 {"Work/Clients/Acme/2026", "2026", 2, false}};
    auto rows = tree.rows(user);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].title, expected[i].title) << expected[i].name;
        EXPECT_EQ(rows[i].depth, expected[i].depth) << expected[i].name;
        EXPECT_EQ(rows[i].hasChildren, expected[i].hasChildren) << expected[i].name;
    }
    // Collapsing Work still hides everything below it.
    tree.toggleCollapse("Work");
    EXPECT_EQ(names(tree.rows(user)), (Ids{"Home", "Imported/python-email", "Work"}));
}

// Names that only begin like a parent ("Work-old", "Work Stuff") never come between it and its
// sub-labels, so an indented row always sits right below its parent.
TEST(SidebarLabelTreeTest, SubLabelsComeRightBelowTheirParent) {
    auto user = userLabelsNamed({"Work.2019", "Work-old", "Work Stuff", "Work/Clients", "Work"});
    SidebarLabelTree tree;
    tree.initializeCollapsed(user);
    tree.toggleCollapse("Work");
    std::vector<std::pair<std::string, std::int64_t>> shown;
    for (const auto& row : tree.rows(user)) shown.emplace_back(row.title, row.depth);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"Work", 0}, {"Clients", 1}, {"Work Stuff", 0}, {"Work-old", 0}, {"Work.2019", 0}}));
}

TEST(DestinationRouteTest, ViewsAndIdentities) {
    using K = DestinationRoute::Kind;
    struct Case {
        std::optional<D> destination;
        std::optional<std::string> email;
        K kind;
        std::optional<std::string> labelId;
        std::string title;
        std::string identity;
    };
    const Case cases[] = {
        {std::nullopt, "a@x.test", K::placeholder, std::nullopt, "", ""},
        {D::inbox(), "a@x.test", K::threadList, "INBOX", "Inbox", "INBOX-a@x.test"},
        {D::archive(), "a@x.test", K::threadList, std::nullopt, "All Mail", "ALL_MAIL-a@x.test"},
        {D::label("DRAFT", "Whatever"), "a@x.test", K::drafts, std::nullopt, "Drafts", "DRAFT-a@x.test"},
        {D::label("draft", "Mine"), "a@x.test", K::threadList, "draft", "Mine", "draft-a@x.test"},
        {D::label("SENT", "Sent"), "a@x.test", K::threadList, "SENT", "Sent", "SENT-a@x.test"},
        {D::label("INBOX", "Other"), "a@x.test", K::threadList, "INBOX", "Other", "INBOX-a@x.test"},
        {D::label("Label_7", "Work/Clients"), "b@x.test", K::threadList, "Label_7", "Work/Clients", "Label_7-b@x.test"},
        {D::inbox(), std::nullopt, K::threadList, "INBOX", "Inbox", "INBOX-"},
        {D::label("DRAFT", "Drafts"), std::nullopt, K::drafts, std::nullopt, "Drafts", "DRAFT-"},
        {D::search("invoice"), "a@x.test", K::searchResults, std::nullopt, "", "4"},
    };
    for (const auto& c : cases) {
        auto route = DestinationRoute::route(c.destination, c.email, 4);
        EXPECT_EQ(route.kind, c.kind) << c.identity;
        EXPECT_EQ(route.labelId, c.labelId) << c.identity;
        EXPECT_EQ(route.title, c.title) << c.identity;
        EXPECT_EQ(route.identity, c.identity);
        EXPECT_EQ(route.accountEmail, c.email.value_or(""));
    }
    // Another account, the same destination: another identity.
    EXPECT_NE(DestinationRoute::route(D::inbox(), "a@x.test", 0).identity,
              DestinationRoute::route(D::inbox(), "b@x.test", 0).identity);
    EXPECT_TRUE(D::search("q").isSearchResult());
    EXPECT_NE(D::label("STARRED", "Starred"), D::label("STARRED", "Other"));
}

TEST(SidebarMailboxRowTest, FixedRowsFollowTheSettings) {
    auto titles = [](bool starred, bool important) {
        std::vector<std::string> out;
        for (const auto& row : SidebarMailboxRow::fixedRows(starred, important))
            out.push_back(row.title + (row.separateSection ? "|" : ""));
        return out;
    };
    EXPECT_EQ(titles(true, true),
              (Ids{"Inbox", "Starred", "Important", "Drafts", "Sent", "Unread", "All Mail", "Spam|", "Trash|"}));
    EXPECT_EQ(titles(false, false), (Ids{"Inbox", "Drafts", "Sent", "Unread", "All Mail", "Spam|", "Trash|"}));
}

// The model over a real store file, a scripted engine, real settings and a fake clock.
class MainTabModelTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    void SetUp() override {
        ModelContext context(*container);
        account = addAccount(context, "me@x.test");
        context.save();
    }

    std::unique_ptr<MainTabModel> makeModel(std::optional<bool> collapsed = std::nullopt) {
        MailboxServices services = mailbox.services();
        services.container = container;
        services.defaults = &defaults;
        services.appInfo = &appInfo;
        services.clock = &clock;
        services.engine = &engine;
        services.networkMonitor = &network;
        return std::make_unique<MainTabModel>(std::move(services), collapsed);
    }

    void waitForLabels(MainTabModel& model) {
        test::runMainLoopUntil([&] { return model.labelReadCount() > 0 && !model.isReadingLabels(); });
    }

    std::size_t count(const std::string& call) const {
        return static_cast<std::size_t>(std::count(engine.calls.begin(), engine.calls.end(), call));
    }

    Account account;
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    AppInfo appInfo;
    FakeClock clock;
    test::ScriptedThreadListEngine engine;
    test::RecordingMailbox mailbox;
    test::FakeNetworkMonitor network;
};

TEST_F(MainTabModelTest, SearchSubmitClearAndReturn) {
    auto model = makeModel();
    // Blank: nothing changes, the field keeps its text.
    model->setSearchPresented(true);
    model->setSearchText(" \n ");
    model->presentSearchResults();
    EXPECT_EQ(model->selectedDestination(), D::inbox());
    EXPECT_EQ(model->searchId(), 0);
    EXPECT_EQ(model->searchText(), " \n ");

    // From a label with a thread open: results for the trimmed query, then back on clearing.
    model->select(D::label("Label_1", "Work"));
    model->openThread("t1");
    model->setSearchText("  invoice 2024 ");
    model->presentSearchResults();
    EXPECT_EQ(model->searchText(), "invoice 2024");
    EXPECT_EQ(model->selectedDestination(), D::search("invoice 2024"));
    EXPECT_EQ(model->searchId(), 1);
    EXPECT_TRUE(model->navigationPath().empty());
    EXPECT_EQ(model->route().identity, "1");

    // A second search keeps the place from before the first; the same query twice is a new identity.
    model->presentSearchResults();
    EXPECT_EQ(model->route().identity, "2");
    model->setSearchText("other");
    model->presentSearchResults();
    model->setSearchText("");
    EXPECT_EQ(model->selectedDestination(), D::label("Label_1", "Work"));
    EXPECT_EQ(model->navigationPath(), Ids{"t1"});
    EXPECT_FALSE(model->isSearchPresented());

    // Choosing a sidebar entry during a search makes it the place to return to; clearing then only closes.
    model->setSearchPresented(true);
    model->setSearchText("parcel");
    model->presentSearchResults();
    model->select(D::label("SENT", "Sent"));
    EXPECT_EQ(model->searchReturnState().destination, D::label("SENT", "Sent"));
    model->setSearchText("");
    EXPECT_EQ(model->selectedDestination(), D::label("SENT", "Sent"));
    EXPECT_FALSE(model->isSearchPresented());

    // With no selection at all: clearing returns to what was remembered.
    model->select(std::nullopt);
    model->setSearchText("x");
    model->presentSearchResults();
    model->setSearchText("");
    EXPECT_EQ(model->selectedDestination(), D::label("SENT", "Sent"));
    EXPECT_EQ(model->route().kind, DestinationRoute::Kind::threadList);
}

// Choosing a sidebar destination shows its list: the open conversation closes, whether the
// destination is another one, the one already chosen or chosen during a search. The main
// view's own selection changes leave the path to their own rules.
TEST_F(MainTabModelTest, ChoosingADestinationClosesTheOpenConversation) {
    auto model = makeModel();
    struct Case {
        std::optional<D> before;
        std::optional<std::string> search;
        D chosen;
    };
    const Case cases[] = {
        {D::inbox(), std::nullopt, D::label("DRAFT", "Drafts")},
        {D::inbox(), std::nullopt, D::inbox()},
        {D::label("Label_1", "Work"), std::nullopt, D::archive()},
        {std::nullopt, std::nullopt, D::label("SENT", "Sent")},
        {D::label("TRASH", "Trash"), "invoice", D::label("SENT", "Sent")},
    };
    for (const auto& c : cases) {
        model->select(c.before);
        if (c.search) {
            model->setSearchText(*c.search);
            model->presentSearchResults();
        }
        model->openThread("t1");
        model->openThread("t2");
        model->chooseDestination(c.chosen);
        EXPECT_EQ(model->selectedDestination(), c.chosen);
        EXPECT_TRUE(model->navigationPath().empty());
        // The chosen destination is where a later search returns to.
        EXPECT_EQ(model->searchReturnState().destination, c.chosen);
        model->setSearchText("");
    }

    // A notification's thread still opens over the inbox; Starred switched off leaves the path.
    model->chooseDestination(D::label("STARRED", "Starred"));
    model->openThread("t3");
    defaults.set(MainTabModel::kShowStarredKey, false);
    EXPECT_EQ(model->selectedDestination(), D::inbox());
    EXPECT_EQ(model->navigationPath(), Ids{"t3"});
    mailbox.pending = std::optional<std::string>("t9");
    EXPECT_EQ(model->navigationPath(), Ids{"t9"});
}

// White space of any script and line breaks at either end are no part of a query; inside it they stay.
TEST_F(MainTabModelTest, SearchTrimsWhiteSpaceOfAnyScript) {
    struct Case {
        const char* typed;
        std::optional<std::string> query;  // none: no search starts
    };
    const Case cases[] = {
        {"\u3000", std::nullopt},                                // ideographic space, as an input method types it
        {"\u00A0\u2028\u0085 \t\r\n", std::nullopt},           // no-break space, line and next-line separators
        {"\u00A0invoice", "invoice"},                              // pasted with its no-break space
        {"\u3000invoice 2024\u2003\n", "invoice 2024"},
        {"\u202Fparcel\u00A0tracking\u2029", "parcel\u00A0tracking"},  // inner space kept
    };
    for (const auto& c : cases) {
        auto model = makeModel();
        model->setSearchText(c.typed);
        model->presentSearchResults();
        if (!c.query) {
            EXPECT_EQ(model->selectedDestination(), D::inbox()) << c.typed;
            EXPECT_EQ(model->searchId(), 0) << c.typed;
            EXPECT_EQ(model->searchText(), c.typed) << "the field keeps its text";
            continue;
        }
        EXPECT_EQ(model->selectedDestination(), D::search(*c.query)) << c.typed;
        EXPECT_EQ(model->searchText(), *c.query) << c.typed;
    }
}

TEST_F(MainTabModelTest, AddressPendingThreadAndStarredReactions) {
    // A thread pending before the view exists is not opened; a later one is, over the inbox.
    mailbox.pending = std::optional<std::string>("t0");
    auto model = makeModel();
    EXPECT_TRUE(model->navigationPath().empty());
    model->select(D::label("TRASH", "Trash"));
    mailbox.pending = std::optional<std::string>("t9");
    EXPECT_EQ(model->selectedDestination(), D::inbox());
    EXPECT_EQ(model->navigationPath(), Ids{"t9"});
    EXPECT_EQ(mailbox.pending.get(), std::nullopt);

    // Another account during a search: inbox, empty field and paths, fresh return state.
    model->select(D::label("Label_1", "Work"));
    model->setSearchPresented(true);
    model->setSearchText("q");
    model->presentSearchResults();
    mailbox.email = std::optional<std::string>("other@x.test");
    EXPECT_EQ(model->selectedDestination(), D::inbox());
    EXPECT_TRUE(model->navigationPath().empty());
    EXPECT_TRUE(model->searchReturnPath().empty());
    EXPECT_EQ(model->searchText(), "");
    EXPECT_EQ(model->searchReturnState(), SearchReturnState());
    EXPECT_EQ(model->route().identity, "INBOX-other@x.test");

    // Starred off: leaves Starred only.
    model->select(D::label("SENT", "Sent"));
    defaults.set(MainTabModel::kShowStarredKey, false);
    EXPECT_EQ(model->selectedDestination(), D::label("SENT", "Sent"));
    defaults.set(MainTabModel::kShowStarredKey, true);
    model->select(D::label("STARRED", "Starred"));
    defaults.set(MainTabModel::kShowStarredKey, true);
    EXPECT_EQ(model->selectedDestination(), D::label("STARRED", "Starred"));
    defaults.set(MainTabModel::kShowStarredKey, false);
    EXPECT_EQ(model->selectedDestination(), D::inbox());
    // Important off while shown: the selection stays.
    model->select(D::label("IMPORTANT", "Important"));
    defaults.set(MainTabModel::kShowImportantKey, false);
    EXPECT_EQ(model->selectedDestination(), D::label("IMPORTANT", "Important"));
    EXPECT_EQ(model->mailboxRows().size(), 7u);

    // New message: from the signed-in address, nothing when signed out.
    model->composeNewEmail();
    mailbox.senderName.reset();
    model->composeNewEmail();
    mailbox.email = std::nullopt;
    model->composeNewEmail();
    EXPECT_EQ(mailbox.composed, (Ids{"other@x.test|Me Example", "other@x.test|-"}));
}

TEST_F(MainTabModelTest, LabelsFollowTheStoreAndTheAccount) {
    auto model = makeModel();
    waitForLabels(*model);
    EXPECT_TRUE(model->userLabels().empty());
    {
        ModelContext context(*container);
        for (const char* name : {"Work", "Work/Clients", "Receipts"}) {
            GmailLabel l = label(std::string("L_") + name, name);
            l.account = account.id;
            context.insert(l);
        }
        Account other = addAccount(context, "other@x.test");
        GmailLabel l = label("L_other", "Other");
        l.account = other.id;
        context.insert(l);
        context.save();
    }
    test::runMainLoopUntil([&] { return model->userLabels().size() == 3 && !model->isReadingLabels(); });
    EXPECT_EQ(names(model->labelRows()), (Ids{"Receipts", "Work"}));
    model->toggleLabelCollapse("Work");
    EXPECT_EQ(names(model->labelRows()), (Ids{"Receipts", "Work", "Work/Clients"}));
    mailbox.email = std::optional<std::string>("other@x.test");
    EXPECT_EQ(names(model->labelRows()), (Ids{"Other"}));
}

TEST_F(MainTabModelTest, PollLoopOnTheClock) {
    auto model = makeModel();
    model->appear();
    test::runMainLoopUntil([&] { return mailbox.codeRefreshes == 2; });
    // One full sync and its code refresh, and the loop's own refresh at once.
    EXPECT_EQ(count("performFullSync"), 1u);
    EXPECT_EQ(count("performPartialSync me@x.test"), 0u);

    clock.advance(std::chrono::seconds(179));
    test::drainMainLoop();
    EXPECT_EQ(count("performPartialSync me@x.test"), 0u);
    clock.advance(std::chrono::seconds(1));
    test::runMainLoopUntil([&] { return mailbox.codeRefreshes == 3; });
    EXPECT_EQ(count("performPartialSync me@x.test"), 1u);

    // Offline: the tick does nothing; back online, the next tick syncs.
    network.report(false);
    clock.advance(std::chrono::seconds(180));
    test::drainMainLoop();
    EXPECT_EQ(count("performPartialSync me@x.test"), 1u);
    EXPECT_EQ(mailbox.codeRefreshes, 3);
    network.report(true);
    clock.advance(std::chrono::seconds(180));
    test::runMainLoopUntil([&] { return count("performPartialSync me@x.test") == 2; });

    // Another address restarts the loop: codes at once, the sync 180 s after the restart.
    test::runMainLoopUntil([&] { return mailbox.codeRefreshes == 4; });
    clock.advance(std::chrono::seconds(100));
    test::drainMainLoop();
    mailbox.email = std::optional<std::string>("b@x.test");
    test::runMainLoopUntil([&] { return mailbox.codeRefreshes == 5; });
    EXPECT_EQ(model->pollLoop().currentIdentity(), "b@x.test-true");
    clock.advance(std::chrono::seconds(179));
    test::drainMainLoop();
    EXPECT_EQ(count("performPartialSync b@x.test"), 0u);
    clock.advance(std::chrono::seconds(1));
    test::runMainLoopUntil([&] { return count("performPartialSync b@x.test") == 1; });

    // The autofill setting is part of the identity.
    defaults.set(MainTabModel::kAutoFillEnabledKey, false);
    EXPECT_EQ(model->pollLoop().currentIdentity(), "b@x.test-false");
    EXPECT_EQ(model->pollLoop().loopsStarted(), 3u);

    // Signed out: ticks do nothing.
    mailbox.email = std::nullopt;
    test::drainMainLoop();
    auto callsBefore = engine.calls.size();
    int refreshesBefore = mailbox.codeRefreshes;
    clock.advance(std::chrono::seconds(360));
    test::drainMainLoop();
    EXPECT_EQ(engine.calls.size(), callsBefore);
    EXPECT_EQ(mailbox.codeRefreshes, refreshesBefore);

    // The view goes: no timer is left. (The restarted loop's timer comes after its code
    // refresh, which may finish off the main loop.)
    mailbox.email = std::optional<std::string>("me@x.test");
    test::runMainLoopUntil([&] { return clock.pendingTimers() > 0; });
    model->disappear();
    test::runMainLoopUntil([&] { return clock.pendingTimers() == 0; });
    callsBefore = engine.calls.size();
    clock.advance(std::chrono::seconds(360));
    test::drainMainLoop();
    EXPECT_EQ(engine.calls.size(), callsBefore);
}

TEST_F(MainTabModelTest, SidebarToggleWithAndWithoutTheStrip) {
    struct Case {
        std::optional<UserDefaults::Value> stored;
        bool flag;
        bool collapsed, strip;
    };
    const Case starts[] = {
        {std::nullopt, false, true, false},
        {std::nullopt, true, true, true},
        {UserDefaults::Value(std::string("false")), true, true, true},  // not a Boolean: collapsed
        {UserDefaults::Value(false), true, false, false},
    };
    for (const auto& c : starts) {
        if (c.stored)
            defaults.setValue(SidebarToggle::kCollapsedKey, *c.stored);
        else
            defaults.remove(SidebarToggle::kCollapsedKey);
        SidebarToggle toggle({&defaults, [&] { return c.flag; }, &clock});
        EXPECT_EQ(toggle.isSidebarCollapsed(), c.collapsed);
        EXPECT_EQ(toggle.showIconSidebar(), c.strip);
    }

    // Flag off: F9 flips the column, no strip, the preference follows.
    {
        SidebarToggle toggle({&defaults, [] { return false; }, &clock}, true);
        toggle.toggle();
        EXPECT_FALSE(toggle.isSidebarCollapsed());
        EXPECT_EQ(defaults.boolValue(SidebarToggle::kCollapsedKey), false);
        toggle.toggle();
        EXPECT_TRUE(toggle.isSidebarCollapsed());
        EXPECT_FALSE(toggle.showIconSidebar());
        EXPECT_EQ(defaults.boolValue(SidebarToggle::kCollapsedKey), true);
    }

    // Flag on, collapsed: the strip leaves, a second F9 is dropped, the column opens 0.35 s later.
    SidebarToggle toggle({&defaults, [] { return true; }, &clock}, true);
    ASSERT_TRUE(toggle.showIconSidebar());
    toggle.toggle();
    EXPECT_FALSE(toggle.showIconSidebar());
    EXPECT_TRUE(toggle.isAnimatingSidebar());
    toggle.toggle();
    test::drainMainLoop();
    clock.advance(std::chrono::milliseconds(349));
    test::drainMainLoop();
    EXPECT_TRUE(toggle.isSidebarCollapsed());
    clock.advance(std::chrono::milliseconds(1));
    test::runMainLoopUntil([&] { return !toggle.isAnimatingSidebar(); });
    EXPECT_FALSE(toggle.isSidebarCollapsed());
    EXPECT_FALSE(toggle.showIconSidebar());
    EXPECT_EQ(defaults.boolValue(SidebarToggle::kCollapsedKey), false);

    // Collapsing brings the strip 0.3 s after the column went.
    toggle.toggle();
    EXPECT_TRUE(toggle.isSidebarCollapsed());
    EXPECT_TRUE(toggle.isAnimatingSidebar());
    EXPECT_FALSE(toggle.showIconSidebar());
    test::drainMainLoop();
    clock.advance(std::chrono::milliseconds(300));
    test::runMainLoopUntil([&] { return !toggle.isAnimatingSidebar(); });
    EXPECT_TRUE(toggle.showIconSidebar());
    EXPECT_EQ(defaults.boolValue(SidebarToggle::kCollapsedKey), true);

    // The split view opening the column itself takes the strip away.
    toggle.setSidebarCollapsed(false);
    EXPECT_FALSE(toggle.showIconSidebar());
    EXPECT_EQ(toggle.stripTransition(), SidebarToggle::kStripLeaveOnOutsideExpand);

    // Hidden and shown again within 0.3 s: no strip, and the lock is released.
    toggle.setSidebarCollapsed(true);
    toggle.setSidebarCollapsed(false);
    test::drainMainLoop();
    clock.advance(std::chrono::milliseconds(300));
    test::runMainLoopUntil([&] { return !toggle.isAnimatingSidebar(); });
    EXPECT_FALSE(toggle.showIconSidebar());
    EXPECT_EQ(defaults.boolValue(SidebarToggle::kCollapsedKey), false);
}

}  // namespace quill
