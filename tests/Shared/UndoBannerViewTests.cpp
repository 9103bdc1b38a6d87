#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "Shared/UndoBannerStackView.hpp"
#include "support/GtkTestSupport.hpp"

// After gtkmm: Xlib's macros clash with its headers.
#include <gdk/x11/gdkx.h>

using namespace quill;
using namespace std::chrono_literals;

namespace {

// Runs a command (xdotool) and answers its output.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

struct BannerWindow {
    bool gtkReady = (test::ensureGtk(), true);
    FakeClock clock;
    UndoActionCenter center{clock};
    std::map<std::string, int> runs;
    std::string title = "undo-banner-test-" + std::to_string(getpid());
    Gtk::Window* window = new Gtk::Window();
    Gtk::Overlay overlay;
    Gtk::Label content{"Mailbox content"};
    UndoBannerStackView* stack = Gtk::make_managed<UndoBannerStackView>(center);

    BannerWindow() {
        window->set_title(title);
        window->set_default_size(400, 240);
        overlay.set_child(content);
        overlay.add_overlay(*stack);
        window->set_child(overlay);
        window->present();
        test::runMainLoopUntil([&] { return window->get_mapped(); });
    }
    ~BannerWindow() {
        window->unset_child();
        window->destroy();
        test::drainMainLoop();
    }

    void schedule(const std::string& offer) {
        center.schedule(offer, 15s, [this, offer]() -> Task<void> {
            ++runs[offer];
            co_return;
        });
        // Until the card has fully come in.
        test::runMainLoopUntil([&] {
            UndoBannerView* banner = stack->currentBanner();
            return banner && banner->get_mapped() && stack->bannerCount() == 1 &&
                   banner->get_parent()->get_opacity() == 1.0 && banner->get_width() > 0 && settled();
        });
    }
    // The revealers have finished their transitions.
    bool settled() {
        UndoBannerView* banner = stack->currentBanner();
        auto* fade = dynamic_cast<Gtk::Revealer*>(banner->get_parent());
        auto* slide = dynamic_cast<Gtk::Revealer*>(fade->get_parent());
        return fade->get_child_revealed() && slide->get_child_revealed() &&
               slide->get_width() == banner->get_width();
    }
    graphene_rect_t boundsInWindow(Gtk::Widget& widget) {
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(overlay.gobj()), &bounds)) return {};
        return bounds;
    }
};

}  // namespace

TEST(UndoBannerView, AppearsBottomLeftAndLeavesAfterItsLifetimeOrAnUndo) {
    BannerWindow w;
    EXPECT_EQ(w.stack->bannerCount(), 0u);
    w.schedule("Archived 3 conversations");
    UndoBannerView* banner = w.stack->currentBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->titleLabel().get_text(), "Archived 3 conversations");
    EXPECT_EQ(banner->undoButton().get_label(), "Undo");
    graphene_rect_t bounds = w.boundsInWindow(*banner);
    EXPECT_EQ(bounds.origin.x, 16);
    EXPECT_EQ(bounds.origin.y + bounds.size.height, w.overlay.get_height() - 16);
    EXPECT_LE(bounds.size.width, 360);
    EXPECT_TRUE(test::saveScreenshot(*w.window, test::screenshotFolder() / "undo-banner.png"));

    // 15 s later (fake clock) it leaves without running.
    w.clock.advance(15s);
    test::runMainLoopUntil([&] { return w.stack->bannerCount() == 0; });
    EXPECT_FALSE(w.center.currentItem.get());
    EXPECT_TRUE(w.runs.empty());

    // "Undo" runs the offer once, however fast it is pressed again, and the card leaves.
    w.schedule("Moved 1 conversation to Trash");
    Gtk::Button& undo = w.stack->currentBanner()->undoButton();
    g_signal_emit_by_name(undo.gobj(), "clicked");
    g_signal_emit_by_name(undo.gobj(), "clicked");
    test::runMainLoopUntil([&] { return w.stack->bannerCount() == 0; });
    EXPECT_EQ(w.runs["Moved 1 conversation to Trash"], 1);
}

TEST(UndoBannerView, ANewOfferReplacesTheCardWhichStartsAtRest) {
    BannerWindow w;
    w.schedule("First");
    w.stack->currentBanner()->coordinator().handleScrollWheel({-3, 0, false}, true);
    EXPECT_EQ(w.stack->currentBanner()->horizontalOffset(), -36);
    w.schedule("Second");
    EXPECT_EQ(w.stack->currentBanner()->titleLabel().get_text(), "Second");
    EXPECT_EQ(w.stack->currentBanner()->horizontalOffset(), 0);
    EXPECT_TRUE(w.runs.empty());
}

// Real wheel events through the X server: six horizontal steps over the card push it 72
// points and leave it there; the seventh dismisses the offer without running it.
TEST(UndoBannerView, SevenHorizontalWheelStepsDismissTheOffer) {
    BannerWindow w;
    w.schedule("Archived 1 conversation");
    UndoBannerView* banner = w.stack->currentBanner();
    graphene_rect_t bounds = w.boundsInWindow(*banner);
    // The display is shared with other GUI tests running at the same time, whose windows
    // open at the top-left corner: this one moves to the bottom-right one first.
    std::string windowId = std::to_string(
        gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(w.window->gobj()))));
    run("xdotool windowmove --sync " + windowId + " 1020 640");
    int x = static_cast<int>(bounds.origin.x + 20), y = static_cast<int>(bounds.origin.y + bounds.size.height / 2);
    run("xdotool mousemove --window " + windowId + " " + std::to_string(x) + " " + std::to_string(y));
    test::runMainLoopUntil([&] { return true; });
    for (int step = 1; step <= 6; ++step) {
        run("xdotool click 6");
        test::runMainLoopUntil([&] { return banner->horizontalOffset() == -12.0 * step; });
    }
    EXPECT_TRUE(w.center.currentItem.get());
    EXPECT_TRUE(test::saveScreenshot(*w.window, test::screenshotFolder() / "undo-banner-swiped.png"));

    run("xdotool click 6");
    test::runMainLoopUntil([&] { return !w.center.currentItem.get(); });
    test::runMainLoopUntil([&] { return w.stack->bannerCount() == 0; });
    test::drainMainLoop();
    EXPECT_TRUE(w.runs.empty());
}
