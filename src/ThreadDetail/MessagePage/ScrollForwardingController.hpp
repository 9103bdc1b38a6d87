#pragma once

// A message body never scrolls vertically by itself: vertical wheel and touchpad scrolling
// goes to the conversation's scroll view above it, and horizontal scrolling of wide content
// stays in the page. A touchpad gesture that begins vertically stays with the conversation
// until the fingers lift.

#include <gtkmm.h>

#include <memory>

namespace quill {

class ScrollForwardingController {
public:
    // Adds its controller to `widget` (the message web view), which may outlive this.
    explicit ScrollForwardingController(Gtk::Widget& widget);
    ScrollForwardingController(const ScrollForwardingController&) = delete;
    ScrollForwardingController& operator=(const ScrollForwardingController&) = delete;

private:
    // True when the scroll went to the scroll view above (or was dropped), false when the page
    // takes it.
    bool forward(double dx, double dy);

    Gtk::Widget& widget_;
    bool isForwardingVerticalScrollSequence_ = false;
    bool scrollSequenceBegan_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
