#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>

#include "App/MainWindow.hpp"
#include "App/PersistenceController.hpp"
#include "App/PersistenceRecoveryView.hpp"
#include "App/QuillpostApplication.hpp"
#include "Settings/PreferencesWindow.hpp"
#include "StoreTestFiles.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/TempDir.hpp"

using namespace quill;

// One application per process: its registration outlives the object.
TEST(PreferencesAction, CtrlCommaOpensTheSettingsWindowOnceTheStoreIsOpen) {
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
    // While the store cannot be opened there is nothing to set.
    EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(app->gobj()), "preferences"));

    std::filesystem::remove(store);
    g_signal_emit_by_name(app->mainWindow()->recoveryView()->retryButton().gobj(), "clicked");
    test::drainMainLoop();
    ASSERT_TRUE(app->persistence()->modelContainer.get());
    EXPECT_TRUE(g_action_group_get_action_enabled(G_ACTION_GROUP(app->gobj()), "preferences"));

    app->activate_action("preferences");
    test::drainMainLoop();
    PreferencesWindow* window = app->preferencesWindow();
    ASSERT_NE(window, nullptr);
    test::runMainLoopUntil([&] { return window->get_mapped(); });
    EXPECT_EQ(window->get_title(), "Settings");
    EXPECT_EQ(window->settingsView().addButton().get_tooltip_text(), "Add Account");
    // Opened again: the same window.
    app->activate_action("preferences");
    test::drainMainLoop();
    EXPECT_EQ(app->preferencesWindow(), window);
    EXPECT_TRUE(test::saveScreenshot(*window, test::screenshotFolder() / "preferences-window.png"));

    window->close();
    test::drainMainLoop();
    EXPECT_EQ(app->preferencesWindow(), nullptr);
    app->mainWindow()->close();
    test::drainMainLoop();
    app->quit();
}
