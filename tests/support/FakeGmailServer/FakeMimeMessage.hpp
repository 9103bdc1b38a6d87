#pragma once

// Turns an RFC 5322 message (the "raw" of sends and drafts) into the Gmail "full" payload the
// fake mailbox serves back, and reads text out of stored payloads for search and snippets.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::test::fake {

struct ParsedMessage {
    nlohmann::json payload;
    // (attachment id, bytes) of each part carried as an attachment.
    std::vector<std::pair<std::string, std::string>> attachments;
};

ParsedMessage parseRFC822(std::string_view raw, const std::function<std::string()>& newAttachmentId);

// The first header of that name (any letter case) of a payload.
std::optional<std::string> headerOf(const nlohmann::json& payload, std::string_view name);
// The decoded bodies of the payload's text parts (text/plain first, else text/html without tags).
std::string textOf(const nlohmann::json& payload);
bool hasAttachment(const nlohmann::json& payload);
// Gmail's kind of snippet: the start of the text with white space collapsed.
std::string snippetOf(std::string_view text);

}  // namespace quill::test::fake
