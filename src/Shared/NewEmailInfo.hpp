#pragma once

#include <optional>
#include <string>

namespace quill {

// One message that the history sync found newly added to the inbox.
struct NewEmailInfo {
    std::string threadId;
    std::string messageId;
    std::optional<std::string> senderName;
    std::string senderEmail;
    std::string subject;
    bool operator==(const NewEmailInfo&) const = default;
};

}  // namespace quill
