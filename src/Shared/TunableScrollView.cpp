#include "Shared/TunableScrollView.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quill {
namespace {

// One line of a line-based wheel.
constexpr double kLineStep = 12;

// The object data key marking a descendant that scrolls itself.
constexpr const char* kScrollsItselfKey = "quillpost-scrolls-itself";

double clampedValue(const Glib::RefPtr<Gtk::Adjustment>& adjustment, double value) {
    double largest = std::max(0.0, adjustment->get_upper() - adjustment->get_page_size());
    if (std::isnan(value)) return 0;
    return std::clamp(value, adjustment->get_lower(), std::max(adjustment->get_lower(), largest));
}

}  // namespace

TunableScrollView::TunableScrollView() {
    set_has_frame(false);
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    auto scroll = Gtk::EventControllerScroll::create();
    // Kinetic: told the velocity when the fingers lift, so that a fling coasts.
    scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES | Gtk::EventControllerScroll::Flags::KINETIC);
    scroll->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    scroll->signal_scroll_begin().connect([this] {
        scrollPrecise_ = true;
        sequenceScrolled_ = false;
        stopFling();  // the fingers touch again: a coast stops
    });
    scroll->signal_scroll_end().connect([this] { scrollPrecise_ = false; });
    // Captured before the content sees the event, so that the multipliers apply over every
    // part of it; a descendant that scrolls itself gets its events first. Taking the events
    // keeps them from the scrolled window's own controllers, and so from their coasting: the
    // view coasts itself.
    scroll->signal_scroll().connect(
        [this, scroll = scroll.get()](double dx, double dy) {
            if (isOverSelfScrollingDescendant()) return false;
            if (!scrollEnabled_) return true;  // consumed: nothing scrolls
            if (horizontal_ == 1.0 && vertical_ == 1.0) return false;
            stopFling();
            bool precise = scroll->get_unit() == Gdk::ScrollUnit::SURFACE;
            scrollScrolledWindow(*this, dx, dy, precise, horizontal_, vertical_);
            sequenceScrolled_ = true;
            return true;
        },
        false);
    // The fingers lifted (after scroll-end): a gesture this view scrolled coasts on, multiplied
    // as its movements were.
    scroll->signal_decelerate().connect([this, scroll = scroll.get()](double velocityX, double velocityY) {
        if (!std::exchange(sequenceScrolled_, false) || !scrollEnabled_) return;
        double factor = scroll->get_unit() == Gdk::ScrollUnit::SURFACE ? 1 : kLineStep;
        startFling(velocityX * factor * horizontal_, velocityY * factor * vertical_);
    });
    add_controller(scroll);
    // A wheel event carries no position: the pointer's last one over the view stands in.
    auto motion = Gtk::EventControllerMotion::create();
    motion->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    motion->signal_enter().connect([this](double x, double y) { pointer_ = {x, y}; });
    motion->signal_motion().connect([this](double x, double y) { pointer_ = {x, y}; });
    motion->signal_leave().connect([this] { pointer_.reset(); });
    add_controller(motion);
    get_vadjustment()->signal_value_changed().connect([this] { publishVisibleContentRect(); });
    get_vadjustment()->signal_changed().connect([this] { publishVisibleContentRect(); });
    get_hadjustment()->signal_value_changed().connect([this] { publishVisibleContentRect(); });
}

TunableScrollView::~TunableScrollView() {
    stopFling();
}

void TunableScrollView::startFling(double velocityX, double velocityY) {
    stopFling();
    fling_.emplace(velocityX, velocityY);
    flingStart_.reset();
    flingOffset_ = {};
    // An axis that does not move, or reached its edge, stays where it is: no overshoot.
    flingHeldX_ = !(velocityX != 0);
    flingHeldY_ = !(velocityY != 0);
    flingTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        gint64 now = clock->get_frame_time();
        if (!flingStart_) flingStart_ = now;
        double seconds = static_cast<double>(now - *flingStart_) / G_USEC_PER_SEC;
        auto offset = fling_->offsetAt(seconds);
        double dx = flingHeldX_ ? 0 : offset.x - flingOffset_.x;
        double dy = flingHeldY_ ? 0 : offset.y - flingOffset_.y;
        flingOffset_ = offset;
        auto h = get_hadjustment();
        auto v = get_vadjustment();
        double wantedX = h->get_value() + dx, wantedY = v->get_value() + dy;
        scrollScrolledWindow(*this, dx, dy, true, 1.0, 1.0);
        flingHeldX_ = flingHeldX_ || h->get_value() != wantedX;
        flingHeldY_ = flingHeldY_ || v->get_value() != wantedY;
        if ((flingHeldX_ && flingHeldY_) || !scrollEnabled_ || fling_->isFinishedAt(seconds)) {
            flingTick_ = 0;
            fling_.reset();
            return false;
        }
        return true;
    });
}

void TunableScrollView::stopFling() {
    if (flingTick_) remove_tick_callback(flingTick_);
    flingTick_ = 0;
    fling_.reset();
}

void TunableScrollView::setScrollsItself(Gtk::Widget& descendant) {
    g_object_set_data(G_OBJECT(descendant.gobj()), kScrollsItselfKey, GINT_TO_POINTER(1));
}

bool TunableScrollView::isOverSelfScrollingDescendant() {
    if (!pointer_) return false;
    for (Gtk::Widget* w = pick(pointer_->first, pointer_->second, Gtk::PickFlags::DEFAULT); w && w != this;
         w = w->get_parent())
        if (g_object_get_data(G_OBJECT(w->gobj()), kScrollsItselfKey)) return true;
    return false;
}

void TunableScrollView::setMultipliers(double horizontal, double vertical) {
    horizontal_ = std::isnan(horizontal) ? 0.01 : std::max(horizontal, 0.01);
    vertical_ = std::isnan(vertical) ? 0.01 : std::max(vertical, 0.01);
}

void TunableScrollView::scrollBy(double dx, double dy, bool precise) {
    if (!scrollEnabled_) return;
    scrollScrolledWindow(*this, dx, dy, precise, horizontal_, vertical_);
}

void TunableScrollView::scrollScrolledWindow(Gtk::ScrolledWindow& window, double dx, double dy, bool precise,
                                             double horizontalMultiplier, double verticalMultiplier) {
    double factor = precise ? 1 : kLineStep;
    auto h = window.get_hadjustment();
    auto v = window.get_vadjustment();
    double x = clampedValue(h, h->get_value() + dx * factor * horizontalMultiplier);
    double y = clampedValue(v, v->get_value() + dy * factor * verticalMultiplier);
    if (x != h->get_value()) h->set_value(x);
    if (y != v->get_value()) v->set_value(y);
}

void TunableScrollView::adjustVerticalContentOffset(double delta) {
    if (std::abs(delta) <= 0.5) return;
    auto v = get_vadjustment();
    double y = clampedValue(v, v->get_value() + delta);
    if (y != v->get_value()) v->set_value(y);
}

void TunableScrollView::scheduleVerticalContentOffsetAdjustment(double delta) {
    if (std::abs(delta) <= 0.5) return;
    pendingAdjustment_ += delta;
    queue_allocate();
}

void TunableScrollView::size_allocate_vfunc(int width, int height, int baseline) {
    Gtk::ScrolledWindow::size_allocate_vfunc(width, height, baseline);
    // The content's new height is known now: the move is clamped to it, and the content is
    // placed again at once, so that the frame drawn next shows it moved.
    double sum = std::exchange(pendingAdjustment_, 0);
    double before = get_vadjustment()->get_value();
    adjustVerticalContentOffset(sum);
    if (get_vadjustment()->get_value() != before) Gtk::ScrolledWindow::size_allocate_vfunc(width, height, baseline);
}

void TunableScrollView::publishVisibleContentRect() {
    if (!onVisibleContentRectChanged) return;
    auto h = get_hadjustment();
    auto v = get_vadjustment();
    onVisibleContentRectChanged(VisibleRect{h->get_value(), v->get_value(), h->get_page_size(), v->get_page_size()});
}

}  // namespace quill
