// The main window's size as a user changes it, under a real window manager on an X server of
// this test's own: each size the user gives it is kept at once, a full-screen size never, a
// maximised window with the size it returns to, and the next main window opens at the kept
// size, maximised when it was.

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/wait.h>

#include "App/MainWindow.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/PrivateDisplay.hpp"
#include "support/TempDir.hpp"

#include <gdk/x11/gdkx.h>  // after gtest and gtkmm, whose names its macros clash with

using namespace quill;

namespace {

// A window manager on the test's display, so that full screen and resizes happen as on a desktop.
class WindowManager {
public:
    WindowManager() {
        std::vector<std::string> arguments = {"openbox", "--sm-disable"};
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                           nullptr, nullptr, &pid_, &error))
            throw std::runtime_error(error->message);
        // Running once it has claimed the screen's window-manager selection.
        Display* display = gdk_x11_display_get_xdisplay(GDK_X11_DISPLAY(Gdk::Display::get_default()->gobj()));
        Atom selection = XInternAtom(display, "WM_S0", False);
        test::runMainLoopUntil([&] { return XGetSelectionOwner(display, selection) != None; });
    }
    ~WindowManager() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
    }

private:
    GPid pid_ = 0;
};

std::string xid(Gtk::Window& window) { return std::to_string(gdk_x11_surface_get_xid(window.get_surface()->gobj())); }

}  // namespace

TEST(MainWindowSize, EachSizeTheUserGivesIsKeptButNeverAFullScreenOne) {
    test::ensureGtkOnPrivateDisplay();
    WindowManager windowManager;
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    defaults.registerDefaults({{MainWindow::widthKey, std::int64_t{900}}, {MainWindow::heightKey, std::int64_t{450}}});

    auto* window = new MainWindow(defaults);
    window->present();
    test::runMainLoopUntil([&] { return window->get_mapped() && window->get_width() == 900; });
    EXPECT_EQ(window->get_height(), 450);

    // The user resizes it: kept at once, before any close.
    ASSERT_TRUE(test::xdotool({"windowsize", "--sync", xid(*window), "1000", "700"}));
    test::runMainLoopUntil([&] { return defaults.integer(MainWindow::heightKey) == 700; });
    EXPECT_EQ(defaults.integer(MainWindow::widthKey), 1000);

    // Full screen: the screen's size is not kept, neither while in it nor after leaving it.
    window->fullscreen();
    test::runMainLoopUntil([&] { return window->is_fullscreen() && window->get_width() > 1000; });
    test::drainMainLoop();
    EXPECT_EQ(defaults.integer(MainWindow::widthKey), 1000);
    EXPECT_EQ(defaults.integer(MainWindow::heightKey), 700);
    window->unfullscreen();
    test::runMainLoopUntil([&] { return !window->is_fullscreen() && window->get_width() == 1000; });
    window->close();
    test::drainMainLoop();
    EXPECT_EQ(defaults.integer(MainWindow::widthKey), 1000);
    EXPECT_EQ(defaults.integer(MainWindow::heightKey), 700);
    delete window;

    // Relaunched: the kept size.
    MainWindow relaunched(defaults);
    int width = 0, height = 0;
    relaunched.get_default_size(width, height);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 700);
}

// Maximised, the window keeps the size it returns to, and that it is maximised, also across a
// spell of full screen and after it is closed; the next main window opens at that size,
// maximised again.
TEST(MainWindowSize, AMaximisedWindowIsKeptWithTheSizeItReturnsTo) {
    test::ensureGtkOnPrivateDisplay();
    WindowManager windowManager;
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");

    auto* window = new MainWindow(defaults);
    window->present();
    test::runMainLoopUntil([&] { return window->get_mapped(); });
    ASSERT_TRUE(test::xdotool({"windowsize", "--sync", xid(*window), "1000", "700"}));
    test::runMainLoopUntil([&] { return defaults.integer(MainWindow::heightKey) == 700; });

    window->maximize();
    test::runMainLoopUntil([&] { return defaults.boolValue(MainWindow::maximizedKey) == true; });
    test::runMainLoopUntil([&] { return window->get_width() > 1000; });
    test::drainMainLoop();
    EXPECT_EQ(defaults.integer(MainWindow::widthKey), 1000);
    EXPECT_EQ(defaults.integer(MainWindow::heightKey), 700);

    // Full screen and back: the window manager passes through an unmaximised state at the
    // screen's size before it maximises the window again; that size is not the one kept.
    window->fullscreen();
    test::runMainLoopUntil([&] { return window->is_fullscreen(); });
    window->unfullscreen();
    test::runMainLoopUntil([&] { return !window->is_fullscreen() && window->is_maximized(); });
    test::drainMainLoop();
    EXPECT_EQ(defaults.boolValue(MainWindow::maximizedKey), true);
    EXPECT_EQ(defaults.integer(MainWindow::widthKey), 1000);
    EXPECT_EQ(defaults.integer(MainWindow::heightKey), 700);

    // Closed while maximised: once hidden, the window manager drops its state; the kept one stays.
    window->close();
    test::runMainLoopUntil([&] { return !window->is_maximized(); });
    test::drainMainLoop();
    EXPECT_EQ(defaults.boolValue(MainWindow::maximizedKey), true);
    EXPECT_EQ(defaults.integer(MainWindow::widthKey), 1000);
    EXPECT_EQ(defaults.integer(MainWindow::heightKey), 700);
    delete window;

    // Relaunched: maximised, and unmaximised it returns to the kept size.
    auto* relaunched = new MainWindow(defaults);
    relaunched->present();
    test::runMainLoopUntil([&] { return relaunched->get_mapped() && relaunched->is_maximized(); });
    relaunched->unmaximize();
    test::runMainLoopUntil([&] { return !relaunched->is_maximized() && relaunched->get_width() == 1000; });
    EXPECT_EQ(relaunched->get_height(), 700);
    test::runMainLoopUntil([&] { return defaults.boolValue(MainWindow::maximizedKey) == false; });
    relaunched->close();
    test::drainMainLoop();
    delete relaunched;
}
