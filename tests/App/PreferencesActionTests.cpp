#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>

#include "App/MainWindow.hpp"
#include "App/PersistenceController.hpp"
#include "App/PersistenceRecoveryView.hpp"
#include "App/AppState.hpp"
#include "App/QuillpostApplication.hpp"
#include "App/StoreGatedWindow.hpp"
#include "Settings/SettingsView.hpp"
#include "StoreTestFiles.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/TempDir.hpp"

using namespace quill;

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
    app->openComposeWindow(ComposeWindowRequest::newMessage("ann@example.com", "Ann"));
    ASSERT_EQ(app->composeWindows().size(), 1u);
    StoreGatedWindow* compose = app->composeWindows()[0];
    EXPECT_EQ(compose->get_title(), "Compose");
    EXPECT_NE(compose->gate().recoveryView(), nullptr);
    EXPECT_FALSE(app->appState()->isConfigured());
    EXPECT_EQ(app->configurationCount(), 0);

    // Retry from the settings window: every window switches to its content.
    std::filesystem::remove(store);
    g_signal_emit_by_name(window->gate().recoveryView()->retryButton().gobj(), "clicked");
    test::runMainLoopUntil([&] { return app->settingsView() != nullptr; });
    ASSERT_TRUE(app->persistence()->modelContainer.get());
    EXPECT_EQ(app->mainWindow()->content(), MainWindow::Content::mail);
    EXPECT_EQ(compose->gate().content(), StoreGate::Content::real);
    EXPECT_EQ(app->configurationCount(), 1);
    EXPECT_TRUE(app->appState()->isConfigured());

    test::runMainLoopUntil([&] { return window->get_mapped(); });
    EXPECT_EQ(window->get_title(), "Settings");
    EXPECT_EQ(app->settingsView()->addButton().get_tooltip_text(), "Add Account");
    // Opened again: the same window.
    app->activate_action("preferences");
    test::drainMainLoop();
    EXPECT_EQ(app->preferencesWindow(), window);
    EXPECT_TRUE(test::saveScreenshot(*window, test::screenshotFolder() / "preferences-window.png"));

    window->close();
    compose->close();
    test::drainMainLoop();
    EXPECT_EQ(app->preferencesWindow(), nullptr);
    EXPECT_TRUE(app->composeWindows().empty());
    app->mainWindow()->close();
    test::drainMainLoop();
    app->quit();
}
