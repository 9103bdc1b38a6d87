/*
 * Plain value types with no behaviour beyond conversion: types read from replies have fromJSON,
 * types written into requests have toJSON. DraftRequest wraps a DraftMessageBody, so encoding it
 * nests one object inside another.
 */
#pragma once

// Wire records of the Gmail drafts resource: replies and request bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "API/MessageDTO.hpp"

namespace quill {

// Only the id is required; a reply without a message still decodes, so test message before use.
struct DraftDTO {
    std::string id;
    std::optional<MessageDTO> message;

    static DraftDTO fromJSON(const nlohmann::json& json);
    bool operator==(const DraftDTO&) const = default;
};

struct DraftRefDTO {
    std::string id;
    std::optional<MessageRefDTO> message;

    static DraftRefDTO fromJSON(const nlohmann::json& json);
    bool operator==(const DraftRefDTO&) const = default;
};

// All three fields may be absent, so an empty object decodes as a list with no drafts.
struct DraftListDTO {
    std::optional<std::vector<DraftRefDTO>> drafts;
    // Handed back to the service to get the next page; absent on the last one.
    std::optional<std::string> nextPageToken;
    std::optional<std::int64_t> resultSizeEstimate;

    static DraftListDTO fromJSON(const nlohmann::json& json);
    bool operator==(const DraftListDTO&) const = default;
};

struct DraftMessageBody {
    // The whole message in base64url without "=".
    std::string raw;
    // Written only when present (an empty id included).
    std::optional<std::string> threadId;

    nlohmann::json toJSON() const;
    bool operator==(const DraftMessageBody&) const = default;
};

struct DraftRequest {
    DraftMessageBody message;

    nlohmann::json toJSON() const;
    bool operator==(const DraftRequest&) const = default;
};

// Names an existing draft by id and carries no message text.
struct SendDraftRequest {
    std::string id;

    nlohmann::json toJSON() const;
    bool operator==(const SendDraftRequest&) const = default;
};

}  // namespace quill
