/*
 * Adds only the presentation as a child, since that is built around the mailbox widget.
 */
#include "App/MailboxFrame.hpp"

namespace quill {

MailboxFrame::MailboxFrame(std::unique_ptr<Gtk::Widget> mailbox, MessageLinkRouting& links)
    : mailbox_(std::move(mailbox)), presentation_(*mailbox_, links) {
    presentation_.set_hexpand(true);
    presentation_.set_vexpand(true);
    append(presentation_);
}

}  // namespace quill
