#include "ThreadDetail/MessagePage/ScrollForwardingController.hpp"

#include <cmath>

#include "Shared/TunableScrollView.hpp"

namespace quill {

ScrollForwardingController::ScrollForwardingController(Gtk::Widget& widget) : widget_(widget) {
    // Captured before the engine sees the event.
    auto scroll = Gtk::EventControllerScroll::create();
    scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    scroll->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    std::weak_ptr<bool> alive = alive_;
    scroll->signal_scroll_begin().connect([this, alive] {
        if (alive.lock()) scrollSequenceBegan_ = true;
    });
    scroll->signal_scroll_end().connect([this, alive] {
        if (!alive.lock()) return;
        scrollSequenceBegan_ = false;
        isForwardingVerticalScrollSequence_ = false;
    });
    scroll->signal_scroll().connect(
        [this, alive](double dx, double dy) { return alive.lock() ? forward(dx, dy) : false; }, false);
    widget_.add_controller(scroll);
    // The conversation's scroll view leaves the events over the body to this controller.
    TunableScrollView::setScrollsItself(widget_);
}

bool ScrollForwardingController::forward(double dx, double dy) {
    bool vertical = std::abs(dx) < std::abs(dy);
    if (!vertical && !isForwardingVerticalScrollSequence_) return false;
    // A touchpad gesture that began vertically stays with the conversation until it ends.
    if (scrollSequenceBegan_) isForwardingVerticalScrollSequence_ = true;
    for (Gtk::Widget* w = widget_.get_parent(); w; w = w->get_parent()) {
        if (auto* tuned = dynamic_cast<TunableScrollView*>(w)) {
            tuned->scrollBy(dx, dy, scrollSequenceBegan_);
            return true;
        }
    }
    for (Gtk::Widget* w = widget_.get_parent(); w; w = w->get_parent()) {
        if (auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(w)) {
            TunableScrollView::scrollScrolledWindow(*scrolled, dx, dy, scrollSequenceBegan_, 1.0, 1.0);
            return true;
        }
    }
    return true;  // no scroll view above: dropped, and the page does not scroll either
}

}  // namespace quill
