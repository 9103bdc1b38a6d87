/*
 * Runs a main window through one open, resize and close for several stored widths, checking the
 * default size it starts with and the size left in the defaults. Each case has its own defaults
 * file, so no size carries over.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "App/MainWindow.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;

TEST(MainWindow, OpensAtTheStoredSizeAndRemembersTheNewOneOnClose) {
    quill::test::ensureGtk();
    struct Case {
        const char* name;
        // nullopt leaves the key unset; a string or -5 is stored but falls back to 900, while the
        // double 1100.0 is accepted as 1100.
        std::optional<UserDefaults::Value> storedWidth;
        int expectedWidth;
    } cases[] = {
        {"nothing stored", std::nullopt, 900},
        {"stored integer", UserDefaults::Value(std::int64_t{1200}), 1200},
        {"stored double", UserDefaults::Value(1100.0), 1100},
        {"wrong type", UserDefaults::Value(std::string("wide")), 900},
        {"nonsense value", UserDefaults::Value(std::int64_t{-5}), 900},
    };
    for (const auto& c : cases) {
        quill::test::TempDir dir;
        UserDefaults defaults(dir / "d.ini");
        if (c.storedWidth) defaults.setValue(MainWindow::widthKey, *c.storedWidth);
        auto* window = new MainWindow(defaults);
        int width = 0, height = 0;
        window->get_default_size(width, height);
        EXPECT_EQ(width, c.expectedWidth) << c.name;
        // No case stores a height, so 450 is expected throughout.
        EXPECT_EQ(height, 450) << c.name;

        window->present();
        quill::test::runMainLoopUntil([&] { return window->get_mapped(); });
        window->set_default_size(1000, 640);
        // Lets the new size take effect before the close that is expected to keep it.
        quill::test::drainMainLoop();
        window->close();
        quill::test::drainMainLoop();
        EXPECT_EQ(defaults.integer(MainWindow::widthKey), 1000) << c.name;
        EXPECT_EQ(defaults.integer(MainWindow::heightKey), 640) << c.name;
        delete window;
    }
}
