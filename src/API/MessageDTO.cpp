/*
 * Decodes Gmail message JSON into plain records and builds the label change body. Reading goes
 * through a JSONFields reader that is asked for members by key and type, so decoding a message
 * also decodes its payload tree. The payload is the one recursive record: it walks its parts by
 * hand, to carry the depth and to add each part's place to an error. Values stay as received, with
 * dates and body data kept as text.
 */
#include "API/MessageDTO.hpp"

#include "API/DecodingError.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill {

namespace {
// Headers and message references: two required texts.
template <class T>
T decodeNamePair(const nlohmann::json& json, const char* first, const char* second) {
    JSONFields f(json);
    // The braces fill T by position, so T has to declare its members in this same order. Both are
    // strings, so a swapped pair would still compile.
    return {f.required<std::string>(first), f.required<std::string>(second)};
}

// Part bodies and attachment replies share their members.
template <class T>
T decodeBody(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.optional<std::string>("attachmentId"), f.optional<std::int64_t>("size"), f.optional<std::string>("data")};
}
}  // namespace

HeaderDTO HeaderDTO::fromJSON(const nlohmann::json& json) { return decodeNamePair<HeaderDTO>(json, "name", "value"); }

MessageRefDTO MessageRefDTO::fromJSON(const nlohmann::json& json) {
    return decodeNamePair<MessageRefDTO>(json, "id", "threadId");
}

MessageBodyDTO MessageBodyDTO::fromJSON(const nlohmann::json& json) { return decodeBody<MessageBodyDTO>(json); }

AttachmentDataDTO AttachmentDataDTO::fromJSON(const nlohmann::json& json) {
    return decodeBody<AttachmentDataDTO>(json);
}

// The root counts as depth 1. Children go through the overload below, since this one would restart
// the count at every level and the limit would never be reached.
MessagePayloadDTO MessagePayloadDTO::fromJSON(const nlohmann::json& json) { return fromJSON(json, 1); }

MessagePayloadDTO MessagePayloadDTO::fromJSON(const nlohmann::json& json, int depth) {
    JSONFields f(json);
    MessagePayloadDTO p;
    p.partId = f.optional<std::string>("partId");
    p.mimeType = f.optional<std::string>("mimeType");
    p.filename = f.optional<std::string>("filename");
    p.headers = f.optional<std::vector<HeaderDTO>>("headers");
    p.body = f.optional<MessageBodyDTO>("body");
    // With the limit at 64, a part at depth 63 still decodes its children, while one at depth 64
    // skips the key without checking its type and leaves its parts unset.
    if (const nlohmann::json* parts = f.find("parts"); parts && depth < kMaxDepth) {
        try {
            // Thrown inside the try, so that this error too gets the "parts" key in its path.
            if (!parts->is_array()) detail::throwTypeMismatch("an array", *parts);
            std::vector<MessagePayloadDTO> children;
            children.reserve(parts->size());
            std::size_t index = 0;
            for (const auto& child : *parts) {
                try {
                    children.push_back(fromJSON(child, depth + 1));
                } catch (DecodingError& e) {
                    // The path grows from the inside out as the error unwinds: a failure in the
                    // second child gets index 1 here, then "parts" below, and each enclosing level
                    // adds its own pair. One bad child therefore fails the whole payload.
                    e.prependIndex(index);
                    throw;
                }
                ++index;
            }
            p.parts = std::move(children);
        } catch (DecodingError& e) {
            e.prependKey("parts");
            throw;
        }
    }
    return p;
}

// Gives the value as received, still folded and with its encoded words. A header with an empty
// value gives an empty text, not nothing.
std::optional<std::string> MessagePayloadDTO::header(std::string_view name) const {
    if (!headers) return std::nullopt;
    for (const auto& h : *headers)
        if (unicode::equalsIgnoringCase(h.name, name)) return h.value;
    return std::nullopt;
}

// When the first such header holds only blanks and brackets the result is nothing, even if a later
// one has an id.
std::optional<std::string> MessagePayloadDTO::contentID() const {
    auto value = header("Content-ID");
    if (!value) return std::nullopt;
    return normalizedContentID(*value);
}

std::optional<std::string> MessagePayloadDTO::normalizedContentID(std::string_view value) {
    // Blanks and angle brackets in any mix, from both ends.
    for (;;) {
        std::string_view before = value;
        value = unicode::trimmed(value);
        while (!value.empty() && (value.front() == '<' || value.front() == '>')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '<' || value.back() == '>')) value.remove_suffix(1);
        // The view only ever shrinks, so an equal size means a pass removed nothing. " < <a@b> > "
        // becomes " <a@b> " in the first pass and "a@b" in the second; the third changes nothing
        // and ends the loop.
        if (value.size() == before.size()) break;
    }
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

MessageDTO MessageDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    MessageDTO m;
    m.id = f.required<std::string>("id");
    m.threadId = f.required<std::string>("threadId");
    m.labelIds = f.optional<std::vector<std::string>>("labelIds");
    m.snippet = f.optional<std::string>("snippet");
    m.historyId = f.optional<std::string>("historyId");
    m.internalDate = f.optional<std::string>("internalDate");
    m.payload = f.optional<MessagePayloadDTO>("payload");
    m.sizeEstimate = f.optional<std::int64_t>("sizeEstimate");
    m.raw = f.optional<std::string>("raw");
    return m;
}

nlohmann::json ModifyRequest::toJSON() const {
    // Starts as an object because a default json value is null, which would be the body with both
    // lists absent. A list that is present but empty is written as [].
    nlohmann::json json = nlohmann::json::object();
    if (addLabelIds) json["addLabelIds"] = *addLabelIds;
    if (removeLabelIds) json["removeLabelIds"] = *removeLabelIds;
    return json;
}

}  // namespace quill
