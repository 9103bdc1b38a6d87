#pragma once

// Wire records of the Gmail message resource, and the label change body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill {

struct HeaderDTO {
    std::string name;
    std::string value;

    static HeaderDTO fromJSON(const nlohmann::json& json);
    bool operator==(const HeaderDTO&) const = default;
};

struct MessageBodyDTO {
    std::optional<std::string> attachmentId;
    std::optional<std::int64_t> size;
    std::optional<std::string> data;

    static MessageBodyDTO fromJSON(const nlohmann::json& json);
    bool operator==(const MessageBodyDTO&) const = default;
};

// Reply of fetching one attachment; the same members as a part body.
struct AttachmentDataDTO {
    std::optional<std::string> attachmentId;
    std::optional<std::int64_t> size;
    std::optional<std::string> data;

    static AttachmentDataDTO fromJSON(const nlohmann::json& json);
    bool operator==(const AttachmentDataDTO&) const = default;
};

// One node of a message's MIME part tree.
struct MessagePayloadDTO {
    // Parts nested deeper than this are not decoded: a part at this depth (the root is at
    // depth 1) reads as having no children, so no reply can make the tree deep enough to
    // exhaust the stack of the code that walks it.
    static constexpr int kMaxDepth = 64;

    std::optional<std::string> partId;
    std::optional<std::string> mimeType;
    std::optional<std::string> filename;
    std::optional<std::vector<HeaderDTO>> headers;
    std::optional<MessageBodyDTO> body;
    std::optional<std::vector<MessagePayloadDTO>> parts;

    static MessagePayloadDTO fromJSON(const nlohmann::json& json);

    // The value of this part's first header with the given name, compared ignoring case.
    std::optional<std::string> header(std::string_view name) const;
    // The first Content-ID header without surrounding blanks and angle brackets.
    std::optional<std::string> contentID() const;

    bool operator==(const MessagePayloadDTO&) const = default;

private:
    static MessagePayloadDTO fromJSON(const nlohmann::json& json, int depth);
    static std::optional<std::string> normalizedContentID(std::string_view value);
};

struct MessageDTO {
    std::string id;
    std::string threadId;
    std::optional<std::vector<std::string>> labelIds;
    std::optional<std::string> snippet;
    std::optional<std::string> historyId;
    std::optional<std::string> internalDate;
    std::optional<MessagePayloadDTO> payload;
    std::optional<std::int64_t> sizeEstimate;
    std::optional<std::string> raw;

    static MessageDTO fromJSON(const nlohmann::json& json);
    bool operator==(const MessageDTO&) const = default;
};

struct MessageRefDTO {
    std::string id;
    std::string threadId;

    static MessageRefDTO fromJSON(const nlohmann::json& json);
    bool operator==(const MessageRefDTO&) const = default;
};

// Body of a thread label change; an absent list is left out of the JSON.
struct ModifyRequest {
    std::optional<std::vector<std::string>> addLabelIds;
    std::optional<std::vector<std::string>> removeLabelIds;

    nlohmann::json toJSON() const;
    bool operator==(const ModifyRequest&) const = default;
};

}  // namespace quill
