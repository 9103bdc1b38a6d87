#pragma once

// How the mailbox opens a compose window. The application opens its own windows
// (AppMailboxComposer); tests record what was asked.

#include <optional>
#include <string>

namespace quill {

class MailboxComposer {
public:
    virtual ~MailboxComposer() = default;

    // A new, empty message from the address, with the sender's name when there is one.
    virtual void openNewMessage(std::string fromEmail, std::optional<std::string> fromDisplayName) = 0;
};

}  // namespace quill
