#include <gtest/gtest.h>
#include <unistd.h>

#include "Shared/UndoBannerStackView.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/PrivateDisplay.hpp"

// After gtkmm: Xlib's macros clash with its headers.
#include <gdk/x11/gdkx.h>

using namespace quill;
using namespace std::chrono_literals;

namespace {

struct BannerWindow {
    // The tests move the pointer and scroll with it: a display of their own.
    bool gtkReady = (test::ensureGtkOnPrivateDisplay(), true);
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
    // Puts the pointer over the card.
    void pointAtCard() {
        graphene_rect_t bounds = boundsInWindow(*stack->currentBanner());
        std::string windowId =
            std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window->gobj()))));
        int x = static_cast<int>(bounds.origin.x + 20), y = static_cast<int>(bounds.origin.y + bounds.size.height / 2);
        ASSERT_TRUE(test::xdotool({"mousemove", "--sync", "--window", windowId, std::to_string(x), std::to_string(y)}));
    }
    void click(int button) { ASSERT_TRUE(test::xdotool({"click", std::to_string(button)})); }
    // The window's scroll controller, the one the stack listens with.
    GtkEventController* scrollController() {
        GtkEventController* found = nullptr;
        GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window->gobj()));
        for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
            auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
            if (GTK_IS_EVENT_CONTROLLER_SCROLL(controller)) found = controller;
            g_object_unref(controller);
        }
        g_object_unref(controllers);
        return found;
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

// Real wheel events through the X server. Scrolling right moves content to the left, and the
// card with it: six steps over the card push it 72 points and leave it there; the seventh
// dismisses the offer without running it. A step to the left first moves nothing.
TEST(UndoBannerView, SevenWheelStepsToTheRightDismissTheOffer) {
    BannerWindow w;
    w.schedule("Archived 1 conversation");
    UndoBannerView* banner = w.stack->currentBanner();
    w.pointAtCard();
    w.click(6);  // X's button 6 scrolls left, 7 right
    test::drainMainLoop();
    EXPECT_EQ(banner->horizontalOffset(), 0);
    for (int step = 1; step <= 6; ++step) {
        w.click(7);
        test::runMainLoopUntil([&] { return banner->horizontalOffset() == -12.0 * step; });
    }
    EXPECT_TRUE(w.center.currentItem.get());
    EXPECT_TRUE(test::saveScreenshot(*w.window, test::screenshotFolder() / "undo-banner-swiped.png"));

    w.click(7);
    test::runMainLoopUntil([&] { return !w.center.currentItem.get(); });
    test::runMainLoopUntil([&] { return w.stack->bannerCount() == 0; });
    test::drainMainLoop();
    EXPECT_TRUE(w.runs.empty());
}

// A leftward two-finger swipe with natural scrolling moves the content to the left, so GTK
// reports it as scrolling to the right: a positive dx (on X11 in wheel steps, as here; on
// Wayland in pixels). The display cannot send touchpad scrolling, so the window's scroll
// controller gets the signals such a swipe raises.
TEST(UndoBannerView, ALeftwardTwoFingerSwipeMovesTheCardLeftAndPastTheThresholdDismissesIt) {
    BannerWindow w;
    w.schedule("Archived 1 conversation");
    UndoBannerView* banner = w.stack->currentBanner();
    w.pointAtCard();
    GtkEventController* scroll = w.scrollController();
    ASSERT_NE(scroll, nullptr);
    auto send = [&](double dx, double dy) {
        gboolean taken = FALSE;
        g_signal_emit_by_name(scroll, "scroll", dx, dy, &taken);
        return taken == TRUE;
    };

    // Lifted short of the threshold: the card springs back and the offer stays.
    g_signal_emit_by_name(scroll, "scroll-begin");
    EXPECT_TRUE(send(2, 0));
    EXPECT_EQ(banner->horizontalOffset(), -24);
    EXPECT_TRUE(send(2.5, 0.5));
    EXPECT_EQ(banner->horizontalOffset(), -54);
    g_signal_emit_by_name(scroll, "scroll-end");
    EXPECT_EQ(banner->horizontalOffset(), 0);
    EXPECT_TRUE(w.center.currentItem.get());

    // A rightward swipe never moves the card right of its resting place.
    g_signal_emit_by_name(scroll, "scroll-begin");
    EXPECT_TRUE(send(-3, 0));
    EXPECT_EQ(banner->horizontalOffset(), 0);
    g_signal_emit_by_name(scroll, "scroll-end");

    // Past 80 points the offer goes, without running.
    g_signal_emit_by_name(scroll, "scroll-begin");
    EXPECT_TRUE(send(4, 0));
    EXPECT_TRUE(w.center.currentItem.get());
    EXPECT_TRUE(send(3, 0));
    EXPECT_FALSE(w.center.currentItem.get());
    g_signal_emit_by_name(scroll, "scroll-end");
    test::runMainLoopUntil([&] { return w.stack->bannerCount() == 0; });
    EXPECT_TRUE(w.runs.empty());
}
