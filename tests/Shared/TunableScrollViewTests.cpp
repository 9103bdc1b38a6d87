#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
        adjustment()->signal_value_changed().connect([this] { values.push_back(adjustment()->get_value()); });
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
// down over several frames to where friction stops it.
TEST(TunableScrollView, ATouchpadFlingCoastsWithTheMultipliers) {
    ScrollWindow ui;
    ASSERT_NE(ui.scroll, nullptr);
    double u = ui.unit();
    EXPECT_EQ(ui.fling({2, 3}, 40), std::vector<bool>({true, true}));
    double lifted = 5 * u * 1.2;
    // Coasting covers velocity / friction (4 a second): 40 × u × 1.2 / 4.
    double rest = lifted + 40 * u * 1.2 / 4;
    test::runMainLoopUntil([&] { return std::abs(ui.adjustment()->get_value() - rest) < 0.01; });
    std::vector<double> coasting;
    for (double v : ui.values)
        if (v > lifted + 0.01 && v < rest - 0.01) coasting.push_back(v);
    EXPECT_GE(coasting.size(), 2u) << "moved over frames, not at once";
    EXPECT_TRUE(std::is_sorted(coasting.begin(), coasting.end()));
    ui.expectStill();
    // At rest 216 pixels down: row 6 (200 to 240) is cut at the top, row 7 comes in full.
    EXPECT_TRUE(test::saveScreenshot(*ui.window, test::screenshotFolder() / "tunable-scroll-view-after-fling.png"));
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
