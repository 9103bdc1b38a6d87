#pragma once

// A scroll view that scales wheel and touchpad scrolling by a factor per axis (a touchpad
// fling coasts on at the scaled velocity), can switch wheel scrolling off, applies
// owner-requested vertical corrections coalesced after layout, and reports the visible
// rectangle of its content. Message bodies hand their vertical scrolling to the nearest one
// above them.

#include <gtkmm.h>

#include "Shared/FlingDeceleration.hpp"

#include <functional>
#include <optional>
#include <utility>

namespace quill {

struct VisibleRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const VisibleRect&) const = default;
};

class TunableScrollView : public Gtk::ScrolledWindow {
public:
    TunableScrollView();
    ~TunableScrollView() override;

    void setMultipliers(double horizontal, double vertical);
    double horizontalScrollMultiplier() const { return horizontal_; }
    double verticalScrollMultiplier() const { return vertical_; }
    void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    bool isScrollEnabled() const { return scrollEnabled_; }

    // Scrolls by a wheel or touchpad delta (lines for a wheel, pixels when `precise`).
    void scrollBy(double dx, double dy, bool precise);
    // Moves the content by `delta` pixels (positive shows content further down) at once,
    // within the content; half a pixel or less moves nothing.
    void adjustVerticalContentOffset(double delta);
    // Sums the corrections (each of more than half a pixel) asked for until the scroll view's
    // next layout and applies them once, right after it: a correction for content that
    // changes height above the visible part lands in the frame that shows the change.
    void scheduleVerticalContentOffsetAdjustment(double delta);

    std::function<void(const VisibleRect&)> onVisibleContentRectChanged;

    // A descendant that takes the wheel events over it itself (a message body scrolls wide
    // content sideways in its own page and hands vertical scrolling back through scrollBy):
    // the scroll view leaves those events to it.
    static void setScrollsItself(Gtk::Widget& descendant);

    // The multiplied scroll of any scrolled window (clamped to its content, no overscroll).
    static void scrollScrolledWindow(Gtk::ScrolledWindow& window, double dx, double dy, bool precise,
                                     double horizontalMultiplier, double verticalMultiplier);

protected:
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    // Whether the pointer lies over a descendant that scrolls itself.
    bool isOverSelfScrollingDescendant();
    // Coasting after a fling, frame by frame, until friction or an edge stops it.
    void startFling(double velocityX, double velocityY);
    void stopFling();
    void publishVisibleContentRect();

    double horizontal_ = 1.0, vertical_ = 1.0;
    bool scrollEnabled_ = true;
    bool scrollPrecise_ = false;
    bool sequenceScrolled_ = false;  // this view moved for the gesture under way
    std::optional<FlingDeceleration> fling_;
    std::optional<gint64> flingStart_;  // frame time of the coast's first frame
    FlingDeceleration::Offset flingOffset_;
    bool flingHeldX_ = false, flingHeldY_ = false;
    guint flingTick_ = 0;
    std::optional<std::pair<double, double>> pointer_;  // in the view, while over it
    double pendingAdjustment_ = 0;
};

}  // namespace quill
