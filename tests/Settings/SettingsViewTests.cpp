/*
 * Drives the real settings view in a mapped GTK window over the fake services and checks what a
 * user would see: texts, visibility, sensitivity and progress. Each test builds a SettingsWindow,
 * changes the services or emits a button's click, drains the main loop and then reads the widgets
 * again. With hold set, an account operation stays open long enough to examine the disabled state.
 * Screenshots are saved along the way, and a failed save fails the test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeSettingsServices.hpp"
#include "Settings/ActionFailedAlert.hpp"
#include "Settings/SettingsView.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// The members are initialized from top to bottom: GTK first, then the folder, the defaults and
// services the view works on, and the window.
struct SettingsWindow {
    // The comma expression calls ensureGtk() and stores true. It has to be the first member
    // because the initializer of window already needs GTK.
    bool gtkReady = (test::ensureGtk(), true);
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    test::FakeSettingsServices services;
    // Ended by destroy() in the destructor, while the services and defaults used by its view still
    // exist.
    Gtk::Window* window = new Gtk::Window();
    SettingsView* view = nullptr;

    SettingsWindow() {
        // The stored name differs from the saved and signed-in one, so a row that showed the wrong
        // source would read "Ann (stored)".
        Account stored("ann.lee@example.com", "Ann (stored)", std::string("7"), true);
        stored.id = PersistentID<Account>{1};
        services.stored = {stored};
        services.saved = {{"ann.lee@example.com", "Ann Lee"}, {"Bob.Stone@example.org", "Bob Stone"}};
        services.email = std::string("ann.lee@example.com");
        services.name = std::string("Ann Lee");
        window->set_title("Settings");
        // A managed widget belongs to its parent, so the view goes with the window and is not
        // deleted here. The services are filled before it is built, so it starts out with both
        // accounts.
        view = Gtk::make_managed<SettingsView>(services, defaults);
        window->set_child(*view);
        window->set_resizable(false);
        window->present();
        // Sizes and mapped states mean something only once the window is on screen.
        test::runMainLoopUntil([&] { return window->get_mapped(); });
        test::drainMainLoop();
    }
    // Held operations finish first, while the view can still take their results. Then the window
    // is destroyed, and the last drain runs what that left on the main loop before the members go.
    ~SettingsWindow() {
        services.hold = false;
        services.release();
        test::drainMainLoop();
        window->destroy();
        test::drainMainLoop();
    }
    // Emits the signal directly, which reaches the handler even when the button is insensitive. A
    // press on a disabled button therefore tests the refusal behind it as well. The null check
    // leaves only this function, not the test that called it.
    void click(Gtk::Button* button) {
        ASSERT_NE(button, nullptr);
        g_signal_emit_by_name(button->gobj(), "clicked");
        test::drainMainLoop();
    }
    // Looks the buttons up anew on each call, so a caller never keeps pointers across a change of
    // the rows. Controls a row lacks are left out: at the start the list is the add button, Ann's
    // remove button and Bob's two.
    std::vector<Gtk::Button*> accountButtons() {
        std::vector<Gtk::Button*> buttons{&view->addButton()};
        for (const char* email : {"ann.lee@example.com", "Bob.Stone@example.org"}) {
            auto row = view->row(email);
            if (row.switchButton) buttons.push_back(row.switchButton);
            if (row.removeButton) buttons.push_back(row.removeButton);
        }
        return buttons;
    }
};

}  // namespace

TEST(SettingsView, TwoAccountsAndTheirControls) {
    SettingsWindow w;
    auto ann = w.view->row("ann.lee@example.com");
    auto bob = w.view->row("Bob.Stone@example.org");
    ASSERT_NE(ann.name, nullptr);
    ASSERT_NE(bob.name, nullptr);
    EXPECT_EQ(ann.name->get_text(), "Ann Lee");
    EXPECT_NE(ann.signedIn, nullptr);  // the signed-in account: a check mark, no "Switch"
    EXPECT_EQ(ann.switchButton, nullptr);
    EXPECT_NE(bob.switchButton, nullptr);
    EXPECT_EQ(bob.removeButton->get_tooltip_text(), "Remove account");
    EXPECT_EQ(w.view->addButton().get_tooltip_text(), "Add Account");
    // Both rows visible, no scrolling.
    EXPECT_GE(w.view->accountList().get_height(), SettingsModel::listHeight(2));
    for (Gtk::Button* b : w.accountButtons()) EXPECT_TRUE(b->get_sensitive());
    EXPECT_TRUE(w.view->verificationCodeSwitch().get_active());
    EXPECT_TRUE(w.view->showImportantSwitch().get_active());
    EXPECT_TRUE(w.view->showStarredSwitch().get_active());
    // No updater here: its switch is disabled.
    EXPECT_FALSE(w.view->updatesSwitch().get_sensitive());
    // The label sits in a container that is shown and hidden as a whole, so the parent's
    // visibility is the one to check.
    EXPECT_FALSE(w.view->verificationErrorLabel().get_parent()->get_visible());
    EXPECT_GE(w.view->get_width(), SettingsView::width);
    EXPECT_TRUE(test::saveScreenshot(*w.window, test::screenshotFolder() / "settings-two-accounts.png"));

    // The switches write the user defaults.
    w.view->showStarredSwitch().set_active(false);
    // No drain comes before this: the value is written while set_active() runs.
    EXPECT_EQ(w.defaults.boolValue("showStarred"), false);
    w.services.codeError = std::string("The code store could not be opened.");
    test::drainMainLoop();
    EXPECT_TRUE(w.view->verificationErrorLabel().get_parent()->get_visible());
    EXPECT_EQ(w.view->verificationErrorLabel().get_text(), "The code store could not be opened.");
    // The updater may become available while the window is open, and the switch has to follow. The
    // fake accepts a new setting only with an updater present, so the value read below also shows
    // that this came first.
    w.services.updaterAvailable = true;
    test::drainMainLoop();
    EXPECT_TRUE(w.view->updatesSwitch().get_sensitive());
    w.view->updatesSwitch().set_active(true);
    test::drainMainLoop();
    EXPECT_TRUE(w.services.automaticChecks.get());
    EXPECT_TRUE(test::saveScreenshot(*w.window, test::screenshotFolder() / "settings-error.png"));
}

// The links into the desktop's settings: shown under their conditions where a settings program
// has the panel, and each opens its own panel.
TEST(SettingsView, TheDesktopSettingsLinks) {
    using Panel = SystemSettingsLauncher::Panel;
    SettingsWindow w;
    // Notifications permitted, no native AutoFill mode: neither link.
    EXPECT_FALSE(w.view->notificationSettingsRow().get_visible());
    EXPECT_FALSE(w.view->autoFillSettingsRow().get_visible());

    // No settings program installed: still neither, though notifications are refused.
    w.services.notificationsPermitted = false;
    test::drainMainLoop();
    EXPECT_FALSE(w.view->notificationSettingsRow().get_visible());

    // A second window, with its panels installed before the permission changes.
    SettingsWindow shown;
    shown.services.launcher.installed = {Panel::notifications, Panel::keyboardShortcuts};
    shown.services.nativeAutoFill = true;
    // Assigned last on purpose: the launcher's panels and nativeAutoFill are plain fields that
    // announce nothing, while this observable makes the view look at all the conditions again.
    shown.services.notificationsPermitted = false;
    test::drainMainLoop();
    ASSERT_TRUE(shown.view->notificationSettingsRow().get_visible());
    ASSERT_TRUE(shown.view->autoFillSettingsRow().get_visible());
    // Relies on the link's child being a label; with another kind of child the cast gives null.
    auto text = [](Gtk::Button& link) { return dynamic_cast<Gtk::Label*>(link.get_child())->get_text(); };
    EXPECT_EQ(text(shown.view->autoFillSettingsLink()), "Open AutoFill Settings");
    EXPECT_EQ(text(shown.view->notificationSettingsLink()), "Open Notification Settings");
    EXPECT_TRUE(test::saveScreenshot(*shown.window, test::screenshotFolder() / "settings-links.png"));
    shown.click(&shown.view->notificationSettingsLink());
    shown.click(&shown.view->autoFillSettingsLink());
    EXPECT_EQ(shown.services.launcher.opened, (std::vector<Panel>{Panel::notifications, Panel::keyboardShortcuts}));

    // Permitted while the window is open: the notification link goes.
    shown.services.notificationsPermitted = true;
    test::drainMainLoop();
    EXPECT_FALSE(shown.view->notificationSettingsRow().get_visible());
    EXPECT_TRUE(shown.view->autoFillSettingsRow().get_visible());
}

TEST(SettingsView, ButtonsAreDisabledWhileAnAccountOperationRuns) {
    SettingsWindow w;
    // Stays set for the whole test, so each of the operations below needs its own release.
    w.services.hold = true;

    // A switch: its row shows progress, every account button is disabled.
    w.click(w.view->row("Bob.Stone@example.org").switchButton);
    // The row is fetched again after the click, since its controls change with its state.
    EXPECT_NE(w.view->row("Bob.Stone@example.org").progress, nullptr);
    for (Gtk::Button* b : w.accountButtons()) EXPECT_FALSE(b->get_sensitive());
    EXPECT_TRUE(test::saveScreenshot(*w.window, test::screenshotFolder() / "settings-switching.png"));
    w.services.release();
    test::drainMainLoop();
    // The sync that follows the switch is not held, so one drain is enough to finish both.
    for (Gtk::Button* b : w.accountButtons()) EXPECT_TRUE(b->get_sensitive());

    // An add: progress in the add button.
    w.click(&w.view->addButton());
    EXPECT_EQ(w.view->addButton().get_tooltip_text(), "Adding account...");
    for (Gtk::Button* b : w.accountButtons()) EXPECT_FALSE(b->get_sensitive());
    w.services.release();
    test::drainMainLoop();

    // Two quick removals: the second press does nothing.
    w.services.calls.clear();
    w.click(w.view->row("ann.lee@example.com").removeButton);
    w.click(w.view->row("Bob.Stone@example.org").removeButton);
    // The click on Bob's button reached its handler, yet no removal of Bob was started.
    EXPECT_EQ(w.services.calls, std::vector<std::string>{"removeAccount ann.lee@example.com"});
    for (Gtk::Button* b : w.accountButtons()) EXPECT_FALSE(b->get_sensitive());
    w.services.release();
    test::drainMainLoop();
    for (Gtk::Button* b : w.accountButtons()) EXPECT_TRUE(b->get_sensitive());
}

TEST(SettingsView, AFailedAddReportsTheErrorAndEnablesTheButtonAgain) {
    SettingsWindow w;
    w.services.failWith = "The sign-in was cancelled";
    w.click(&w.view->addButton());
    test::drainMainLoop();
    EXPECT_EQ(w.services.errors, std::vector<std::string>{"The sign-in was cancelled"});
    // Counted over the whole list, so a sync before or after the error would both be noticed.
    EXPECT_EQ(std::count(w.services.calls.begin(), w.services.calls.end(), "performFullSync"), 0);
    EXPECT_TRUE(w.view->addButton().get_sensitive());
}

TEST(SettingsView, ActionFailedAlert) {
    SettingsWindow w;
    Gtk::MessageDialog* alert = presentActionFailedAlert(w.window, "The sign-in was cancelled");
    // The alert appears through the main loop, so its mapping is awaited before the texts and the
    // screenshot are taken.
    test::runMainLoopUntil([&] { return alert->get_mapped(); });
    EXPECT_EQ(alert->property_text().get_value(), "Action Failed");
    EXPECT_EQ(alert->property_secondary_text().get_value(), "The sign-in was cancelled");
    EXPECT_EQ(alert->get_transient_for(), w.window);
    EXPECT_TRUE(test::saveScreenshot(*alert, test::screenshotFolder() / "settings-action-failed.png"));
    // The wait after the response reads this local flag and does not ask the alert itself.
    bool gone = false;
    alert->signal_hide().connect([&] { gone = true; });
    // Gives the answer that the OK button would give, without a click.
    alert->response(Gtk::ResponseType::OK);
    test::runMainLoopUntil([&] { return gone; });
    test::drainMainLoop();
}
