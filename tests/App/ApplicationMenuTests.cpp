// The menu bar's commands in the running application, with real key presses (xdotool on an X
// server of this test's own), and quitting with a compose window open.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "App/ApplicationMenu.hpp"
#include "App/AppState.hpp"
#include "App/MainWindow.hpp"
#include "App/QuillpostApplication.hpp"
#include "Compose/ComposeWindow.hpp"
#include "Compose/ComposeWindowProbe.hpp"
#include "Shared/FocusedCommandPublisher.hpp"
#include "support/HeldExecutor.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/PrivateDisplay.hpp"
#include "support/TempDir.hpp"
#include "StoreTestFiles.hpp"

#include <gdk/x11/gdkx.h>  // after gtest and gtkmm, whose names its macros clash with

using namespace quill;
using Probe = test::ComposeWindowProbe;

namespace {

bool enabled(QuillpostApplication& app, const char* action) {
    return g_action_group_get_action_enabled(G_ACTION_GROUP(app.gobj()), action);
}

// The labels of a menu model and its sections, in order.
std::vector<std::string> labels(const Glib::RefPtr<Gio::MenuModel>& menu) {
    std::vector<std::string> result;
    for (int i = 0; i < menu->get_n_items(); ++i) {
        if (auto section = menu->get_item_link(i, Gio::MenuModel::Link::SECTION)) {
            for (auto& l : labels(section)) result.push_back(l);
            continue;
        }
        Glib::VariantBase label = menu->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
        result.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
    }
    return result;
}

// Focuses `window`, presses `keys` in it, then runs the main loop until `seen` holds.
void press(Gtk::Window& window, const std::vector<std::string>& keys, const std::function<bool()>& seen) {
    std::vector<std::string> arguments = {"windowfocus", "--sync",
                                          std::to_string(gdk_x11_surface_get_xid(window.get_surface()->gobj())),
                                          "key", "--delay", "50"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    ASSERT_TRUE(test::xdotool(arguments));
    test::runMainLoopUntil(seen);
}

}  // namespace

// One application per process: its registration outlives the object.
TEST(ApplicationMenu, CommandsFollowTheFocusedWindowAndBareDeleteNeverFiresInATextField) {
    test::ensureGtkOnPrivateDisplay();
    test::TempDir dir;
    // Its file writes never run on their own: only the shutdown's flush can write.
    test::HeldExecutor defaultsWriter;
    UserDefaults defaults(dir / "defaults.ini", defaultsWriter);
    QuillpostApplication::Options options;
    options.defaults = &defaults;
    options.storeURL = dir / "Mail.store";
    options.unique = false;
    auto app = QuillpostApplication::create(options);
    app->register_application();
    test::settled(*app->persistence());
    app->activate();
    MainWindow* main = app->mainWindow();
    ASSERT_NE(main, nullptr);
    test::runMainLoopUntil([&] { return main->get_mapped(); });

    // Shortcuts of the menu; none for the bare Delete or BackSpace keys.
    EXPECT_EQ(app->get_accels_for_action("app.archive"), std::vector<Glib::ustring>{"<Control><Alt>a"});
    EXPECT_EQ(app->get_accels_for_action("app.reply-all"), std::vector<Glib::ustring>{"<Shift><Control>r"});
    EXPECT_EQ(app->get_accels_for_action("app.find-in-message"), std::vector<Glib::ustring>{"<Control>f"});
    EXPECT_EQ(app->get_accels_for_action("app.quit"), std::vector<Glib::ustring>{"<Control>q"});
    for (const char* key : {"Delete", "BackSpace", "KP_Delete"}) EXPECT_TRUE(app->get_actions_for_accel(key).empty()) << key;
    EXPECT_EQ(labels(app->menu()->menubar()), (std::vector<std::string>{"Quillpost", "Edit", "Message"}));
    auto applicationMenu = app->menu()->menubar()->get_item_link(0, Gio::MenuModel::Link::SUBMENU);
    EXPECT_EQ(labels(applicationMenu), (std::vector<std::string>{"About Quillpost for Gmail", "Check for Updates\u2026",
                                                                 "Settings", "Quit"}));

    // "About Quillpost for Gmail" names the program and its version.
    app->activate_action("about");
    Gtk::AboutDialog* about = nullptr;
    test::runMainLoopUntil([&] {
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (auto* a = dynamic_cast<Gtk::AboutDialog*>(w); a && a->get_mapped()) about = a;
        return about != nullptr;
    });
    EXPECT_EQ(about->get_program_name(), "Quillpost for Gmail");
    EXPECT_FALSE(about->get_version().empty());
    about->close();
    test::drainMainLoop();
    main->present();

    // Nothing published: every entry disabled, "Star" and "Mark Read".
    test::runMainLoopUntil([&] { return app->get_active_window() == main; });
    for (const char* action : {"archive", "toggle-star", "reply", "labels", "delete", "find-in-message"})
        EXPECT_FALSE(enabled(*app, action)) << action;
    EXPECT_EQ(labels(app->menu()->messageMenu()),
              (std::vector<std::string>{"Archive", "Report Spam", "Move to Trash", "Star", "Reply", "Reply All", "Forward",
                                        "Mark Read", "Labels"}));

    // A view of the main window publishes a starred, read thread and a list selection.
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    auto* search = Gtk::make_managed<Gtk::SearchEntry>();
    auto* reader = Gtk::make_managed<Gtk::Button>("reader");
    column->append(*search);
    column->append(*reader);
    main->set_child(*column);  // in place of the window's content, for this check only
    FocusedCommandPublisher publisher(*reader);
    std::vector<std::string> calls;
    ThreadDetailCommandActions actions;
    actions.archive = [&] { calls.push_back("archive"); };
    actions.trash = [&] { calls.push_back("trash"); };
    actions.markUnread = [&] { calls.push_back("markUnread"); };
    actions.canReply = true;
    actions.isRead = true;
    actions.isStarred = true;
    publisher.publishThreadDetailActions(actions);
    publisher.publishDeleteThreadAction(DeleteThreadAction{[&] { calls.push_back("delete"); }});
    test::runMainLoopUntil([&] { return reader->get_mapped(); });
    EXPECT_TRUE(enabled(*app, "archive"));
    EXPECT_TRUE(enabled(*app, "reply"));
    EXPECT_TRUE(enabled(*app, "delete"));
    EXPECT_FALSE(enabled(*app, "find-in-message"));
    EXPECT_EQ(labels(app->menu()->messageMenu())[3], "Unstar");
    EXPECT_EQ(labels(app->menu()->messageMenu())[7], "Mark Unread");

    // A new publication with the same titles changes only what is enabled: the menus are not
    // built again (the menu bar would build its widgets again with them).
    int rebuilt = 0;
    auto watch = app->menu()->messageMenu()->signal_items_changed().connect([&](int, int, int) { ++rebuilt; });
    actions.canReply = false;
    publisher.publishThreadDetailActions(actions);
    test::drainMainLoop();
    EXPECT_FALSE(enabled(*app, "reply"));
    EXPECT_EQ(rebuilt, 0);
    actions.isStarred = false;
    publisher.publishThreadDetailActions(actions);
    test::drainMainLoop();
    EXPECT_GT(rebuilt, 0);
    EXPECT_EQ(labels(app->menu()->messageMenu())[3], "Star");
    watch.disconnect();
    actions.canReply = true;
    actions.isStarred = true;
    publisher.publishThreadDetailActions(actions);
    test::drainMainLoop();

    // Keys typed into the search field: BackSpace and Delete edit the text and trash
    // nothing; the archive shortcut after them shows that they were handled.
    search->set_text("abc");
    search->grab_focus();
    search->set_position(-1);
    press(*main, {"BackSpace", "Delete", "ctrl+alt+a"}, [&] { return !calls.empty(); });
    EXPECT_EQ(calls, std::vector<std::string>{"archive"});
    EXPECT_EQ(search->get_text(), "ab");

    // Outside a text field the bare keys run the list's "Delete"; once the list has no
    // selection, the shown thread's "Move to Trash".
    calls.clear();
    reader->grab_focus();
    press(*main, {"Delete"}, [&] { return calls.size() == 1; });
    publisher.publishDeleteThreadAction(std::nullopt);
    EXPECT_FALSE(enabled(*app, "delete"));
    press(*main, {"BackSpace"}, [&] { return calls.size() == 2; });
    EXPECT_EQ(calls, (std::vector<std::string>{"delete", "trash"}));

    // A compose window in front: its window publishes nothing, so the entries are disabled,
    // and the archive shortcut reaches nothing.
    calls.clear();
    ASSERT_TRUE(app->appState()->isConfigured());
    ComposeWindowRequest request = ComposeWindowRequest::newMessage("ann@example.com", std::nullopt);
    app->openComposeWindow(request);
    // One window per request: the same one again is the window already open.
    app->openComposeWindow(request);
    ASSERT_EQ(app->composeWindows().size(), 1u);
    auto* compose = dynamic_cast<ComposeWindow*>(app->composeWindows()[0]);
    ASSERT_NE(compose, nullptr);
    test::runMainLoopUntil([&] { return compose->get_mapped(); });
    press(*compose, {"ctrl+alt+a"}, [&] { return app->get_active_window() == compose; });
    for (const char* action : {"archive", "reply", "toggle-read", "delete"}) EXPECT_FALSE(enabled(*app, action)) << action;
    EXPECT_EQ(labels(app->menu()->messageMenu())[3], "Star");
    EXPECT_TRUE(calls.empty());

    // Back in the main window the thread's commands return.
    press(*main, {"ctrl+alt+a"}, [&] { return !calls.empty(); });
    EXPECT_TRUE(enabled(*app, "archive"));
    EXPECT_EQ(calls, std::vector<std::string>{"archive"});

    // Quitting with content in the compose window waits for its "Save Draft?"; "Keep Editing"
    // ends that quit, and a later "Discard" of the window's own close quits nothing.
    Probe::subjectEntry(*compose).set_text("Plans");
    test::drainMainLoop();
    EXPECT_FALSE(app->quitIfComposeWindowsAllow());
    test::runMainLoopUntil([&] { return Probe::alertTitle(*compose).has_value(); });
    EXPECT_EQ(Probe::alertTitle(*compose), "Save Draft?");
    Probe::respondToAlert(*compose, "Keep Editing");
    test::runMainLoopUntil([&] { return !Probe::alertTitle(*compose).has_value(); });
    compose->close();
    test::runMainLoopUntil([&] { return Probe::alertTitle(*compose).has_value(); });
    Probe::respondToAlert(*compose, "Discard");
    test::runMainLoopUntil([&] { return app->composeWindows().empty(); });

    // The drafts list opens a stored draft through the application, with what it could not
    // restore said above the form.
    auto draft = ComposeWindowRequest::newMessage("ann@example.com", std::nullopt).makeComposeState();
    app->draftListEnvironment().openComposeWindow(draft, "The attachments could not be restored.");
    ASSERT_EQ(app->composeWindows().size(), 1u);
    auto* draftWindow = dynamic_cast<ComposeWindow*>(app->composeWindows()[0]);
    ASSERT_NE(draftWindow, nullptr);
    EXPECT_EQ(&draftWindow->state(), draft.get());
    EXPECT_EQ(Probe::noticeText(*draftWindow), "The attachments could not be restored.");
    EXPECT_TRUE(app->draftListEnvironment().hasSyncEngine());
    draftWindow->close();
    test::runMainLoopUntil([&] { return app->composeWindows().empty(); });

    defaults.set("showStarred", false);
    // Run and quit as the program does, with Ctrl+Q and an unsent message: "Discard" in its
    // "Save Draft?" goes on quitting, with the main window still open. The shutdown closes the
    // token provider before the process ends, so later calls are refused, and writes the settings
    // not yet written.
    app->openComposeWindow(ComposeWindowRequest::newMessage("ann@example.com", std::nullopt));
    ASSERT_EQ(app->composeWindows().size(), 1u);
    auto* unsent = dynamic_cast<ComposeWindow*>(app->composeWindows()[0]);
    ASSERT_NE(unsent, nullptr);
    Probe::subjectEntry(*unsent).set_text("Unsent");
    bool stayed = false;
    sigc::connection stayGuard;
    Glib::signal_idle().connect_once([&] {
        app->activate_action("quit");
        Glib::signal_idle().connect([&] {
            if (!Probe::alertTitle(*unsent)) return true;
            EXPECT_EQ(Probe::alertTitle(*unsent), "Save Draft?");
            Probe::respondToAlert(*unsent, "Discard");
            // Runs only when the application did not go on quitting by itself, however busy the
            // machine is.
            stayGuard = Glib::signal_timeout().connect_seconds(
                [&] {
                    stayed = true;
                    app->quit();
                    return false;
                },
                30);
            return false;
        });
    });
    EXPECT_EQ(app->run(0, nullptr), 0);
    stayGuard.disconnect();
    EXPECT_FALSE(stayed);
    EXPECT_THROW(test::runTask(app->appState()->authService().tokenProvider().hasSavedSignIn("ann@example.com")),
                 Cancelled);
    EXPECT_EQ(UserDefaults(dir / "defaults.ini").boolValue("showStarred"), false);
}
