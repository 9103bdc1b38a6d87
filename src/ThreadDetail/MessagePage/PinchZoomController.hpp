#pragma once

// Pinch zoom of a message body: the gesture drives the engine's zoom level (from 1 to 5
// times the size at which the pinch began) and reports each phase to the owner's state
// machine, which keeps the body's height meanwhile.

#include <gtkmm.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>

#include "ThreadDetail/MessagePage/HTMLMessageCoordinator.hpp"

namespace quill {

class PinchZoomController {
public:
    // Adds its gesture to `widget` (the view's widget, which may outlive this). `phases` is
    // the owner's hook on the view, read at each phase; it and `view` outlive this.
    PinchZoomController(Gtk::Widget& widget, WebKitWebView* view, const std::function<bool(MagnifyPhase)>& phases);
    PinchZoomController(const PinchZoomController&) = delete;
    PinchZoomController& operator=(const PinchZoomController&) = delete;

private:
    void report(MagnifyPhase phase) const;

    WebKitWebView* view_;
    const std::function<bool(MagnifyPhase)>& phases_;
    double zoomAtPinchStart_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
