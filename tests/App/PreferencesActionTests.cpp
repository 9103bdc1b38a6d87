#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>

#include "App/MainWindow.hpp"
#include "App/PersistenceController.hpp"
#include "App/PersistenceRecoveryView.hpp"
#include "App/AppState.hpp"
#include "App/QuillpostApplication.hpp"
#include "App/StoreGatedWindow.hpp"
#include "Compose/ComposeWindow.hpp"
#include "Compose/ComposeWindowProbe.hpp"
#include "Settings/SettingsView.hpp"
#include "StoreTestFiles.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using Probe = test::ComposeWindowProbe;

// One application per process: its registration outlives the object.
TEST(PreferencesAction, CtrlCommaOpensTheSettingsWindowWhichFollowsTheStore) {
    test::ensureGtk();
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    std::filesystem::path store = dir / "Mail.store";
    test::writeGarbage(store);
    auto app = QuillpostApplication::create(defaults, store);
    g_application_set_application_id(G_APPLICATION(app->gobj()), nullptr);
    app->register_application();
    test::settled(*app->persistence());
    app->activate();
    test::drainMainLoop();

    EXPECT_EQ(app->get_accels_for_action("app.preferences"), std::vector<Glib::ustring>{"<Control>comma"});
    // While the store cannot be opened the settings window shows the recovery view.
    app->activate_action("preferences");
    test::drainMainLoop();
    StoreGatedWindow* window = app->preferencesWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window->gate().recoveryView(), nullptr);
    EXPECT_EQ(app->settingsView(), nullptr);
    // So do the main window and a compose window, and the state is not configured.
    EXPECT_EQ(app->mainWindow()->content(), MainWindow::Content::recovery);
    ComposeWindowRequest request = ComposeWindowRequest::newMessage("ann@example.com", "Ann");
    request.toRecipients = {"bob@example.com"};
    app->openComposeWindow(request);
    ASSERT_EQ(app->composeWindows().size(), 1u);
    auto* recovering = dynamic_cast<StoreGatedWindow*>(app->composeWindows()[0]);
    ASSERT_NE(recovering, nullptr);
    EXPECT_EQ(recovering->get_title(), "Compose");
    EXPECT_NE(recovering->gate().recoveryView(), nullptr);
    EXPECT_FALSE(app->appState()->isConfigured());
    EXPECT_EQ(app->configurationCount(), 0);

    // Retry from the settings window: every window switches to its content.
    std::filesystem::remove(store);
    g_signal_emit_by_name(window->gate().recoveryView()->retryButton().gobj(), "clicked");
    test::runMainLoopUntil([&] { return app->settingsView() != nullptr; });
    ASSERT_TRUE(app->persistence()->modelContainer.get());
    EXPECT_EQ(app->mainWindow()->content(), MainWindow::Content::mail);
    EXPECT_EQ(app->configurationCount(), 1);
    EXPECT_TRUE(app->appState()->isConfigured());
    // The compose window's place is taken by the real window for the same request.
    ComposeWindow* compose = nullptr;
    test::runMainLoopUntil([&] {
        compose = app->composeWindows().size() == 1 ? dynamic_cast<ComposeWindow*>(app->composeWindows()[0]) : nullptr;
        return compose != nullptr;
    });
    EXPECT_EQ(compose->state().toRecipients.get(), std::vector<std::string>{"bob@example.com"});
    EXPECT_EQ(compose->state().fromEmail(), "ann@example.com");

    test::runMainLoopUntil([&] { return window->get_mapped(); });
    EXPECT_EQ(window->get_title(), "Settings");
    EXPECT_EQ(app->settingsView()->addButton().get_tooltip_text(), "Add Account");
    // The configuration names no update feed: the automatic check cannot be switched on,
    // and "Check for Updates…" is disabled.
    EXPECT_FALSE(app->settingsView()->updatesSwitch().get_sensitive());
    EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(app->gobj()), "check-for-updates"));
    // Opened again: the same window.
    app->activate_action("preferences");
    test::drainMainLoop();
    EXPECT_EQ(app->preferencesWindow(), window);
    EXPECT_TRUE(test::saveScreenshot(*window, test::screenshotFolder() / "preferences-window.png"));

    window->close();
    // It holds a recipient, so closing asks first.
    compose->close();
    test::runMainLoopUntil([&] { return Probe::alertTitle(*compose).has_value(); });
    Probe::respondToAlert(*compose, "Discard");
    test::drainMainLoop();
    EXPECT_EQ(app->preferencesWindow(), nullptr);
    EXPECT_TRUE(app->composeWindows().empty());
    app->mainWindow()->close();
    test::drainMainLoop();
    app->quit();
}
