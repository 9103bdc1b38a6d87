/*
 * Maps the draft records to and from JSON. Replies are read through JSONFields, whose errors pass
 * straight to the caller, while request bodies build their objects key by key.
 */
#include "API/DraftDTO.hpp"

#include "API/DecodingError.hpp"

namespace quill {

// Braced values are evaluated in order, so a missing id is reported before a malformed message.
DraftDTO DraftDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.required<std::string>("id"), f.optional<MessageDTO>("message")};
}

DraftRefDTO DraftRefDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.required<std::string>("id"), f.optional<MessageRefDTO>("message")};
}

DraftListDTO DraftListDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.optional<std::vector<DraftRefDTO>>("drafts"), f.optional<std::string>("nextPageToken"),
            f.optional<std::int64_t>("resultSizeEstimate")};
}

nlohmann::json DraftMessageBody::toJSON() const {
    nlohmann::json json = {{"raw", raw}};
    // Without a thread the key is left out altogether rather than written as null.
    if (threadId) json["threadId"] = *threadId;
    return json;
}

nlohmann::json DraftRequest::toJSON() const { return {{"message", message.toJSON()}}; }

nlohmann::json SendDraftRequest::toJSON() const { return {{"id", id}}; }

}  // namespace quill
