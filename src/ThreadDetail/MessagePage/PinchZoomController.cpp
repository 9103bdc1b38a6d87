/*
 * Turns a pinch on the widget into zoom levels for the web view, reporting each phase through the
 * owner's hook.
 */
#include "ThreadDetail/MessagePage/PinchZoomController.hpp"

#include <algorithm>

namespace quill {
namespace {

// An absolute zoom level, not a multiple of the level at the start of the pinch.
constexpr double kMaximumZoom = 5.0;

}  // namespace

PinchZoomController::PinchZoomController(Gtk::Widget& widget, WebKitWebView* view,
                                         const std::function<bool(MagnifyPhase)>& phases)
    : view_(view), phases_(phases) {
    auto zoom = Gtk::GestureZoom::create();
    zoom->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The widget keeps the gesture, so each callback checks this weak pointer before it touches a
    // member.
    std::weak_ptr<bool> alive = alive_;
    zoom->signal_begin().connect([this, alive](Gdk::EventSequence*) {
        if (!alive.lock()) return;
        zoomAtPinchStart_ = webkit_web_view_get_zoom_level(view_);
        report(MagnifyPhase::began);
    });
    zoom->signal_scale_changed().connect([this, alive](double scale) {
        if (!alive.lock()) return;
        report(MagnifyPhase::changed);
        // The scale counts from the pinch's start, hence the stored level: from 2, a scale of 3
        // gives 6, held to 5.
        webkit_web_view_set_zoom_level(view_, std::clamp(zoomAtPinchStart_ * scale, 1.0, kMaximumZoom));
    });
    zoom->signal_end().connect([this, alive](Gdk::EventSequence*) {
        if (alive.lock()) report(MagnifyPhase::ended);
    });
    zoom->signal_cancel().connect([this, alive](Gdk::EventSequence*) {
        if (alive.lock()) report(MagnifyPhase::cancelled);
    });
    widget.add_controller(zoom);
}

// The hook's bool result is ignored.
void PinchZoomController::report(MagnifyPhase phase) const {
    if (phases_) phases_(phase);
}

}  // namespace quill
