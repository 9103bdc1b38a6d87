#pragma once

// The mailbox of the main window with the in-app browser over it: a link that a message
// body opens in the browser comes up over the whole mailbox, one browser per window.

#include <gtkmm.h>

#include <memory>

#include "ThreadDetail/InAppBrowser/InAppBrowserPresentation.hpp"

namespace quill {

class MailboxFrame : public Gtk::Box {
public:
    // The browser's "Open in Default Browser" goes to `links`, which outlives the frame.
    MailboxFrame(std::unique_ptr<Gtk::Widget> mailbox, MessageLinkRouting& links);

    Gtk::Widget& mailbox() const { return *mailbox_; }
    InAppBrowserPresentation& browser() { return presentation_; }

private:
    std::unique_ptr<Gtk::Widget> mailbox_;  // before the presentation, which shows it
    InAppBrowserPresentation presentation_;
};

}  // namespace quill
