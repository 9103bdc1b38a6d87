#pragma once

// Message bodies made the way the reader gets them: text parts as the service sends them,
// joined by EmailDocument into the HTML body the store keeps.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "API/EmailDocument.hpp"
#include "Shared/Base64URL.hpp"

namespace quill::test {

// A text part as the service sends it.
inline nlohmann::json textPart(const std::string& mediaType, const std::string& text) {
    return {{"partId", ""},
            {"mimeType", mediaType},
            {"filename", ""},
            {"headers", nlohmann::json::array({{{"name", "Content-Type"}, {"value", mediaType + "; charset=utf-8"}}})},
            {"body", {{"size", text.size()}, {"data", base64URLEncodedString(text)}}}};
}

// The HTML body of a multipart/mixed message with these parts, as the store keeps it.
inline std::string mixedBody(const std::vector<nlohmann::json>& parts) {
    nlohmann::json payload = {{"partId", ""}, {"mimeType", "multipart/mixed"}, {"filename", ""},
                              {"headers", nlohmann::json::array()}, {"body", {{"size", 0}}}, {"parts", parts}};
    auto html = EmailDocument::make(MessagePayloadDTO::fromJSON(payload)).html;
    return html.value_or("");
}

}  // namespace quill::test
