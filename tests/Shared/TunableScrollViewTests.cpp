#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "Shared/TunableScrollView.hpp"
#include "support/GtkTestSupport.hpp"

namespace quill {
namespace {

// A tall column in a tuned scroll view with the reader's multipliers (1.0 across, 1.2 down).
struct ScrollWindow {
    bool gtkReady = (test::ensureGtk(), true);
    Gtk::Window* window = new Gtk::Window();
    TunableScrollView view;
    Gtk::Box content{Gtk::Orientation::VERTICAL};
    GtkEventController* scroll = nullptr;
    std::vector<double> values;  // every value the vertical position took
    std::vector<gint64> frames;  // the frame time when it took each (0 outside a frame)

    ScrollWindow() {
        // 150 rows of 40 pixels.
        for (int row = 1; row <= 150; ++row) {
            auto* label = Gtk::make_managed<Gtk::Label>("Row " + std::to_string(row));
            label->set_size_request(200, 40);
            content.append(*label);
        }
        view.set_child(content);
        view.setMultipliers(1.0, 1.2);
        window->set_default_size(320, 240);
        window->set_child(view);
        window->present();
        test::runMainLoopUntil([&] { return window->get_mapped() && adjustment()->get_upper() >= 6000; });
        adjustment()->signal_value_changed().connect([this] {
            values.push_back(adjustment()->get_value());
            frames.push_back(view.get_frame_clock()->get_frame_time());
        });
        // GTK gives a scroll over the view to the newest controller of its capture phase first.
        GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(view.gobj()));
        for (guint i = 0; i < g_list_model_get_n_items(controllers) && !scroll; ++i) {
            auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
            if (GTK_IS_EVENT_CONTROLLER_SCROLL(controller) &&
                gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE)
                scroll = controller;
            g_object_unref(controller);
        }
        g_object_unref(controllers);
    }
    ~ScrollWindow() {
        window->unset_child();
        window->destroy();
        test::drainMainLoop();
    }

    Glib::RefPtr<Gtk::Adjustment> adjustment() { return view.get_vadjustment(); }
    // Pixels a delta counts: a wheel's deltas are lines of 12 pixels, a touchpad's pixels.
    double unit() {
        return gtk_event_controller_scroll_get_unit(GTK_EVENT_CONTROLLER_SCROLL(scroll)) == GDK_SCROLL_UNIT_SURFACE ? 1 : 12;
    }

    // The signals a touchpad gesture raises: the fingers touch, move by `deltas`, and lift at
    // `velocity` (deltas a second), which a kinetic controller is told. Returns whether each
    // movement was taken from the content.
    std::vector<bool> fling(const std::vector<double>& deltas, double velocity) {
        std::vector<bool> taken;
        g_signal_emit_by_name(scroll, "scroll-begin");
        for (double dy : deltas) {
            gboolean handled = FALSE;
            g_signal_emit_by_name(scroll, "scroll", 0.0, dy, &handled);
            taken.push_back(handled);
        }
        g_signal_emit_by_name(scroll, "scroll-end");
        auto flags = gtk_event_controller_scroll_get_flags(GTK_EVENT_CONTROLLER_SCROLL(scroll));
        if (flags & GTK_EVENT_CONTROLLER_SCROLL_KINETIC) g_signal_emit_by_name(scroll, "decelerate", 0.0, velocity);
        return taken;
    }

    // The position does not move over a few more frames.
    void expectStill() {
        double still = adjustment()->get_value();
        test::waitForFrames(view, 5);
        EXPECT_EQ(adjustment()->get_value(), still);
    }
};

// The fingers lift while moving: the content coasts on, by the multiplied velocity, slowing
// down to where friction stops it, each frame where the time since the lift puts it: over
// several frames when frames come often, and so too on a main loop too starved to draw more than
// a frame or two of the coast (there, the coast may well go to its end in one frame).
TEST(TunableScrollView, ATouchpadFlingCoastsWithTheMultipliers) {
    struct Case {
        const char* name;
        std::chrono::milliseconds frameHeld;  // how long each frame of the coast takes
    };
    for (const Case& c : {Case{"frames as they come", std::chrono::milliseconds(0)},
                          Case{"a starved main loop", std::chrono::milliseconds(700)}}) {
        SCOPED_TRACE(c.name);
        ScrollWindow ui;
        ASSERT_NE(ui.scroll, nullptr);
        double u = ui.unit();
        EXPECT_EQ(ui.fling({2, 3}, 40), std::vector<bool>({true, true}));
        double lifted = 5 * u * 1.2;
        ui.values.clear();
        ui.frames.clear();
        // Coasting covers velocity / friction (4 a second): 40 × u × 1.2 / 4.
        double velocity = 40 * u * 1.2;
        double rest = lifted + velocity / 4;
        // The coast's first frame (which moves nothing: no time has passed yet) is this one's
        // first too.
        std::optional<gint64> start;
        ui.view.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>& clock) {
            if (!start) start = clock->get_frame_time();
            if (c.frameHeld.count() > 0) std::this_thread::sleep_for(c.frameHeld);
            return std::abs(ui.adjustment()->get_value() - rest) >= 0.01;
        });
        test::runMainLoopUntil([&] { return std::abs(ui.adjustment()->get_value() - rest) < 0.01; });
        ASSERT_TRUE(start);
        // Where a coast at the multiplied velocity is `seconds` after the lift: slowing by
        // e^(-4t), and all the way once slower than a pixel a second.
        auto coasted = [&](double seconds) {
            return velocity * std::exp(-4 * seconds) < 1 ? velocity / 4 : velocity / 4 * (1 - std::exp(-4 * seconds));
        };
        ASSERT_FALSE(ui.values.empty());
        for (std::size_t i = 0; i < ui.values.size(); ++i) {
            double seconds = static_cast<double>(ui.frames[i] - *start) / G_USEC_PER_SEC;
            EXPECT_NEAR(ui.values[i], lifted + coasted(seconds), 0.01) << "in the frame " << seconds << " s after the lift";
        }
        EXPECT_TRUE(std::is_sorted(ui.values.begin(), ui.values.end()));
        ui.expectStill();
        // At rest 216 pixels down: row 6 (200 to 240) is cut at the top, row 7 comes in full.
        if (c.frameHeld.count() == 0)
            EXPECT_TRUE(test::saveScreenshot(*ui.window, test::screenshotFolder() / "tunable-scroll-view-after-fling.png"));
    }
}

// Coasting stops at the edge (no overshoot), when the fingers touch again, and never starts
// with scrolling switched off.
TEST(TunableScrollView, AFlingStopsAtTheEdgeOnATouchAndWhenScrollingIsOff) {
    ScrollWindow ui;
    ASSERT_NE(ui.scroll, nullptr);
    double u = ui.unit();

    ui.adjustment()->set_value(50);
    ui.fling({-1}, -100);
    test::runMainLoopUntil([&] { return ui.adjustment()->get_value() == 0; });
    ui.adjustment()->set_value(30);
    ui.expectStill();

    ui.fling({1}, 400);
    double lifted = 30 + u * 1.2;
    test::runMainLoopUntil([&] { return ui.adjustment()->get_value() > lifted + 1; });
    g_signal_emit_by_name(ui.scroll, "scroll-begin");
    ui.expectStill();
    g_signal_emit_by_name(ui.scroll, "scroll-end");

    ui.view.setScrollEnabled(false);
    double before = ui.adjustment()->get_value();
    EXPECT_EQ(ui.fling({3}, 400), std::vector<bool>({true})) << "swallowed";
    ui.expectStill();
    EXPECT_EQ(ui.adjustment()->get_value(), before);
}

}  // namespace
}  // namespace quill
