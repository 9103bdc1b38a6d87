/*
 * Packs the sender's address and optional name into a new-message request for the window callback.
 */
#include "App/AppMailboxComposer.hpp"

namespace quill {

void AppMailboxComposer::openNewMessage(std::string fromEmail, std::optional<std::string> fromDisplayName) {
    openComposeWindow_(ComposeWindowRequest::newMessage(std::move(fromEmail), std::move(fromDisplayName)));
}

}  // namespace quill
