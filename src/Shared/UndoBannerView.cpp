/*
 * Shows one undo offer as a card whose drawn position can differ from the space the widget
 * occupies. The coordinator reports swipe offsets to setOffset, which either jumps there or starts
 * an animation on the frame clock. Both ways write shownOffset_ and queue an allocation, and
 * size_allocate_vfunc turns that value into a translation of the card. The card is parented by
 * hand, so releaseCard must unparent it and stop the animation before the widget goes away.
 */
#include "Shared/UndoBannerView.hpp"

#include <algorithm>
#include <cmath>

#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {
constexpr double springDuration = 0.2;  // seconds
}

UndoBannerView::UndoBannerView(const UndoAction& action, std::function<void()> onUndo,
                               std::function<void()> onDismiss, double dismissThreshold)
    : Glib::ObjectBase("UndoBannerView"), actionId_(action.id) {
    installViewStyle();
    card_.add_css_class("undo-banner");
    card_.set_valign(Gtk::Align::CENTER);
    // Shown verbatim: the caller's sentence.
    title_.set_text(action.title);
    title_.set_wrap(true);
    title_.set_xalign(0);
    title_.add_css_class("undo-banner-title");
    text_.append(title_);
    text_.set_hexpand(true);
    text_.set_valign(Gtk::Align::CENTER);
    button_.set_label("Undo");
    button_.add_css_class("suggested-action");
    button_.add_css_class("undo-banner-button");
    button_.set_valign(Gtk::Align::CENTER);
    button_.signal_clicked().connect(std::move(onUndo));
    card_.append(text_);
    card_.append(button_);
    card_.set_parent(*this);
    // A managed view is disposed by its parent before this object's destructor runs, and
    // the toolkit wants the card unparented by then.
    signal_destroy().connect([this] { releaseCard(); });
    // The spacer of at least 12 points between title and button is the box's spacing.

    coordinator_.dismissThreshold = dismissThreshold;
    coordinator_.onDismiss = std::move(onDismiss);
    coordinator_.onOffsetChanged = [this](double offset, bool animated) { setOffset(offset, animated); };
}

UndoBannerView::~UndoBannerView() {
    releaseCard();
}

// Runs from the destroy signal and again from the destructor, so each step first checks whether it
// is still needed.
void UndoBannerView::releaseCard() {
    if (springTick_) {
        remove_tick_callback(springTick_);
        springTick_ = 0;
    }
    if (card_.get_parent()) card_.unparent();
}

Gtk::SizeRequestMode UndoBannerView::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void UndoBannerView::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                   int& minimumBaseline, int& naturalBaseline) const {
    card_.measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    // The cap lowers the natural width but never below the minimum: 500 becomes 360, yet with a
    // minimum of 400 it becomes 400.
    if (orientation == Gtk::Orientation::HORIZONTAL) natural = std::max(minimum, std::min(natural, maximumWidth));
}

void UndoBannerView::size_allocate_vfunc(int width, int height, int baseline) {
    graphene_point_t shift = GRAPHENE_POINT_INIT(static_cast<float>(shownOffset_), 0.f);
    gtk_widget_allocate(GTK_WIDGET(card_.gobj()), width, height, baseline, gsk_transform_translate(nullptr, &shift));
}

void UndoBannerView::setOffset(double offset, bool animated) {
    if (springTick_) {
        remove_tick_callback(springTick_);
        springTick_ = 0;
    }
    if (!animated || !get_mapped()) {
        shownOffset_ = offset;
        queue_allocate();
        return;
    }
    // The spring back: eases from where the card is to `offset`.
    double from = shownOffset_;
    // Minus one means no frame has run; the first tick sets the start, so progress begins at 0.
    std::int64_t start = -1;
    springTick_ = add_tick_callback([this, from, offset, start](const Glib::RefPtr<Gdk::FrameClock>& clock) mutable {
        std::int64_t t = clock->get_frame_time();
        if (start < 0) start = t;
        double progress = std::min(1.0, static_cast<double>(t - start) / (springDuration * 1e6));
        // Cubic ease-out: at half the time 1 - 0.5^3 = 0.875 of the way is done, so a card going
        // from 80 to 0 is at 10.
        double eased = 1 - std::pow(1 - progress, 3);
        shownOffset_ = from + (offset - from) * eased;
        queue_allocate();
        if (progress >= 1) {
            // Returning false removes the callback, so the id is cleared to keep setOffset and
            // releaseCard from removing it again.
            springTick_ = 0;
            return false;
        }
        return true;
    });
}

}  // namespace quill
