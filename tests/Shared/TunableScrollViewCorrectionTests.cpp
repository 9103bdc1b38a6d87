#include <gtest/gtest.h>

#include <vector>

#include "Shared/TunableScrollView.hpp"
#include "support/GtkTestSupport.hpp"

namespace quill {
namespace {

// A scroll view 400 pixels high over a column of one block whose height the test sets, with
// every painted frame's scroll position and content height recorded.
class TunableScrollViewCorrectionTest : public testing::Test {
protected:
    struct Frame {
        double value, upper;
    };

    TunableScrollViewCorrectionTest() {
        window.set_default_size(300, 400);
        block.set_size_request(-1, 2000);
        column.append(block);
        scroll.set_child(column);
        window.set_child(scroll);
        window.present();
        test::runMainLoopUntil([&] { return adjustment()->get_upper() >= 2000 && adjustment()->get_page_size() > 0; });
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
        painted = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                       auto* me = static_cast<TunableScrollViewCorrectionTest*>(self);
                                       me->frames.push_back({me->adjustment()->get_value(), me->adjustment()->get_upper()});
                                   }),
                                   this);
    }
    ~TunableScrollViewCorrectionTest() override {
        g_signal_handler_disconnect(gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj())), painted);
    }

    Glib::RefPtr<Gtk::Adjustment> adjustment() { return scroll.get_vadjustment(); }

    // Scrolls to `value` and waits until a frame has shown it.
    void scrollTo(double value) {
        adjustment()->set_value(value);
        test::waitForFrames(scroll, 2);
        frames.clear();
    }

    bool gtkReady = (test::ensureGtk(), true);
    Gtk::Window window;
    TunableScrollView scroll;
    Gtk::Box column{Gtk::Orientation::VERTICAL};
    Gtk::Box block;
    std::vector<Frame> frames;
    gulong painted = 0;
};

// Corrections of half a pixel or less are dropped, not summed; anything more moves the
// content, both at once and scheduled.
TEST_F(TunableScrollViewCorrectionTest, CorrectionsOfHalfAPixelOrLessMoveNothing) {
    struct Case {
        const char* name;
        double delta;
        bool scheduled;
        double moved;
    };
    const std::vector<Case> cases{
        {"half a pixel at once", 0.5, false, 0},    {"half a pixel scheduled", 0.5, true, 0},
        {"half a pixel up at once", -0.5, false, 0}, {"0.6 at once", 0.6, false, 0.6},
        {"0.6 scheduled", 0.6, true, 0.6},           {"0.6 up scheduled", -0.6, true, -0.6},
    };
    for (const auto& c : cases) {
        scrollTo(500);
        if (c.scheduled) {
            // Three dropped halves add up to nothing.
            for (int i = 0; i < (c.moved == 0 ? 3 : 1); ++i) scroll.scheduleVerticalContentOffsetAdjustment(c.delta);
            test::waitForFrames(scroll, 2);
        } else {
            scroll.adjustVerticalContentOffset(c.delta);
        }
        EXPECT_DOUBLE_EQ(adjustment()->get_value(), 500 + c.moved) << c.name;
    }
}

// Three corrections asked for before the next layout move the content once, by their sum,
// in the frame that lays out the content they make up for: content that grew by 30 pixels
// above the visible part leaves the visible part where it was, even at the end of the
// content, where the correction goes beyond the old end.
TEST_F(TunableScrollViewCorrectionTest, CorrectionsAreSummedAndAppliedAfterTheNextLayout) {
    double end = adjustment()->get_upper() - adjustment()->get_page_size();
    scrollTo(end);
    int moves = 0;
    auto counted = adjustment()->signal_value_changed().connect([&] { ++moves; });
    block.set_size_request(-1, 2030);
    for (int i = 0; i < 3; ++i) scroll.scheduleVerticalContentOffsetAdjustment(10);
    EXPECT_DOUBLE_EQ(adjustment()->get_value(), end) << "applied before the layout";
    test::runMainLoopUntil([&] { return !frames.empty() && frames.back().upper >= 2030; });
    // The first frame that shows the taller content shows it moved.
    auto grown = std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.upper >= 2030; });
    EXPECT_DOUBLE_EQ(grown->value, end + 30);
    test::waitForFrames(scroll, 2);
    EXPECT_EQ(moves, 1);
    EXPECT_DOUBLE_EQ(adjustment()->get_value(), end + 30);
    counted.disconnect();

    // Beyond either end of the content, the move stops there.
    scroll.scheduleVerticalContentOffsetAdjustment(500);
    test::waitForFrames(scroll, 2);
    EXPECT_DOUBLE_EQ(adjustment()->get_value(), adjustment()->get_upper() - adjustment()->get_page_size());
    scroll.adjustVerticalContentOffset(-5000);
    EXPECT_DOUBLE_EQ(adjustment()->get_value(), 0);
}

// Scrolling, and a change of the visible area's size, report the visible part of the content.
TEST_F(TunableScrollViewCorrectionTest, TheVisiblePartIsReportedAsItChanges) {
    std::vector<VisibleRect> reported;
    scroll.onVisibleContentRectChanged = [&](const VisibleRect& rect) { reported.push_back(rect); };
    adjustment()->set_value(120);
    ASSERT_FALSE(reported.empty());
    EXPECT_DOUBLE_EQ(reported.back().y, 120);
    EXPECT_DOUBLE_EQ(reported.back().height, adjustment()->get_page_size());

    reported.clear();
    double before = adjustment()->get_page_size();
    window.set_default_size(300, 300);
    test::runMainLoopUntil([&] { return !reported.empty() && reported.back().height < before; });
    EXPECT_DOUBLE_EQ(reported.back().height, adjustment()->get_page_size());
    EXPECT_DOUBLE_EQ(reported.back().width, static_cast<double>(scroll.get_width()));
    scroll.onVisibleContentRectChanged = nullptr;
}

}  // namespace
}  // namespace quill
