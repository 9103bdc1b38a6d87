/*
 * Adapts the mailbox's composer interface to a callback that takes a compose window request, which
 * keeps window handling out of the mailbox.
 */
#pragma once

// The mailbox's new messages as the application's compose windows.

#include <functional>

#include "Compose/ComposeWindowRequest.hpp"
#include "Inbox/MailboxComposer.hpp"

namespace quill {

class AppMailboxComposer final : public MailboxComposer {
public:
    using OpenComposeWindow = std::function<void(const ComposeWindowRequest&)>;

    // Needs a callable: invoking an empty std::function throws std::bad_function_call.
    explicit AppMailboxComposer(OpenComposeWindow openComposeWindow)
        : openComposeWindow_(std::move(openComposeWindow)) {}

    void openNewMessage(std::string fromEmail, std::optional<std::string> fromDisplayName) override;

private:
    OpenComposeWindow openComposeWindow_;
};

}  // namespace quill
