/*
 * Parses message text once with GMime and copies the result into one of two shapes: plain structs
 * for comparison, or JSON laid out like a Gmail API payload. Both entry points, parseWithGMime and
 * gmailPayload, get an owned message from gmimeMessage, walk its parts with a recursive reader and
 * release it at the end. The part, list and header pointers met on the walk are borrowed from the
 * message, so what they hold must be copied before that release. readPart and gmailPart share
 * decodedContent for leaf bytes but differ on embedded messages: gmailPart descends into them,
 * readPart does not.
 */
#pragma once

// Reads message text with GMime, an independent MIME parser: into plain values for checks,
// and into the part tree the Gmail API would send for it.

#include <gmime/gmime.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Shared/Base64URL.hpp"

namespace quill::test {

struct ParsedPart {
    std::string mediaType;  // "type/subtype" in lower case
    std::string transferEncoding;
    std::optional<std::string> charset;
    std::optional<std::string> name;  // the Content-Type "name" parameter
    std::optional<std::string> filename;
    std::optional<std::string> disposition;
    std::optional<std::string> contentID;
    std::string content;  // transfer-decoded bytes of a leaf part
    std::vector<ParsedPart> children;

    // "multipart/mixed(text/plain,image/png)"
    std::string outline() const {
        // Recurses in child order, so nesting shows as nested brackets: a mixed part holding an
        // alternative part and an image gives
        // multipart/mixed(multipart/alternative(text/plain,text/html),image/png). A multipart
        // without children prints its bare type, like a leaf.
        std::string out = mediaType;
        if (children.empty()) return out;
        out += '(';
        for (std::size_t i = 0; i < children.size(); ++i) out += (i ? "," : "") + children[i].outline();
        return out + ')';
    }
};

struct Mailbox {
    std::string name;
    std::string address;
    bool operator==(const Mailbox&) const = default;
};

struct ParsedMessage {
    // Repeated names keep separate entries. The line ends and leading space that gmailPart strips
    // are left in here.
    std::vector<std::pair<std::string, std::string>> headers;  // top-level, in order, raw values
    std::optional<std::string> subject;                        // decoded
    std::vector<Mailbox> from, to, cc, bcc;
    ParsedPart body;

    std::vector<std::string> headerNames() const {
        std::vector<std::string> out;
        for (const auto& [name, value] : headers) out.push_back(name);
        return out;
    }
};

// Keeps a missing value (nullopt) apart from a present but empty one, and copies the text so that
// it outlives the GMime object.
inline std::optional<std::string> optionalText(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// The part's bytes with the transfer encoding undone.
inline std::string decodedContent(GMimePart* leaf) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(leaf);
    if (!wrapper) return {};
    GMimeStream* sink = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, sink);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink));
    // The array belongs to the stream, so the copy comes before the unref. Passing the length
    // keeps zero bytes inside binary content.
    std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(sink);
    return out;
}

// A new reference, or nullptr when GMime reads no message from the text.
inline GMimeMessage* gmimeMessage(const std::string& text) {
    // The comma expression runs g_mime_init on the first call only; C++ makes threads that arrive
    // meanwhile wait for a static to finish initialising.
    static const bool initialised = (g_mime_init(), true);
    (void)initialised;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    // The message holds its own references to what it still reads from, so the parser and stream
    // can go; the caller must unref the message.
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

inline std::vector<Mailbox> mailboxes(InternetAddressList* list) {
    std::vector<Mailbox> out;
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        // A group is skipped with its members, since nothing descends into it: a list with a group
        // of two and one plain mailbox gives one entry.
        if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
        const char* name = internet_address_get_name(address);
        out.push_back({name ? name : "", internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))});
    }
    return out;
}

inline ParsedPart readPart(GMimeObject* object) {
    ParsedPart part;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    // GMime hands over a newly allocated string and g_ascii_strdown makes another, hence two
    // g_free calls. Lowering makes TEXT/Plain compare equal to text/plain; gmailPart keeps the
    // case as it comes.
    char* mime = g_mime_content_type_get_mime_type(type);
    char* lower = g_ascii_strdown(mime, -1);
    part.mediaType = lower;
    g_free(lower);
    g_free(mime);
    part.charset = optionalText(g_mime_content_type_get_parameter(type, "charset"));
    part.name = optionalText(g_mime_content_type_get_parameter(type, "name"));
    part.disposition = optionalText(g_mime_object_get_disposition(object));
    part.contentID = optionalText(g_mime_object_get_content_id(object));
    // An embedded message is neither a multipart nor a leaf here, so it matches no branch and
    // keeps just its type and the fields read above.
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            part.children.push_back(readPart(g_mime_multipart_get_part(multipart, i)));
    } else if (GMIME_IS_PART(object)) {
        GMimePart* leaf = GMIME_PART(object);
        part.filename = optionalText(g_mime_part_get_filename(leaf));
        part.transferEncoding = g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(leaf));
        part.content = decodedContent(leaf);
    }
    return part;
}

// Nothing when GMime cannot read a message from the text.
inline std::optional<ParsedMessage> parseWithGMime(const std::string& text) {
    GMimeMessage* message = gmimeMessage(text);
    if (!message) return std::nullopt;
    ParsedMessage parsed;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* raw = g_mime_header_get_raw_value(header);
        parsed.headers.emplace_back(g_mime_header_get_name(header), raw ? raw : "");
    }
    parsed.subject = optionalText(g_mime_message_get_subject(message));
    parsed.from = mailboxes(g_mime_message_get_from(message));
    parsed.to = mailboxes(g_mime_message_get_to(message));
    parsed.cc = mailboxes(g_mime_message_get_cc(message));
    parsed.bcc = mailboxes(g_mime_message_get_bcc(message));
    if (GMimeObject* body = g_mime_message_get_mime_part(message)) parsed.body = readPart(body);
    g_object_unref(message);
    return parsed;
}

// The service's part for a GMime part: bare media type, the part's own headers, bodies
// inline as base64url except named files, which are sent by attachment id (or inline too,
// when asked); an embedded message as its one child.
inline nlohmann::json gmailPart(GMimeObject* object, const std::string& partId, bool inlineAttachments,
                                GMimeHeaderList* headers) {
    nlohmann::json p;
    p["partId"] = partId;
    char* mime = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    p["mimeType"] = mime;
    g_free(mime);
    p["headers"] = nlohmann::json::array();
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
        // The raw value still has the space after the colon and the line end: " hello\r\n" becomes
        // "hello". Folds inside the value stay.
        std::string value = g_mime_header_get_raw_value(h);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        p["headers"].push_back({{"name", g_mime_header_get_name(h)}, {"value", value}});
    }
    p["filename"] = "";
    p["body"] = {{"size", 0}};
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        nlohmann::json parts = nlohmann::json::array();
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            GMimeObject* child = g_mime_multipart_get_part(multipart, i);
            // Zero-based path: the top part is "", its children are "0" and "1", and the first
            // child of "1" is "1.0".
            std::string id = partId.empty() ? std::to_string(i) : partId + "." + std::to_string(i);
            parts.push_back(gmailPart(child, id, inlineAttachments, g_mime_object_get_header_list(child)));
        }
        p["parts"] = parts;
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        // The service sends an embedded message as one child: its top part with its headers.
        if (GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
            if (GMimeObject* body = g_mime_message_get_mime_part(message)) {
                // Numbered like the first child of a multipart. Without a message or body inside,
                // "parts" is not set at all.
                std::string id = partId.empty() ? "0" : partId + ".0";
                p["parts"] = nlohmann::json::array(
                    {gmailPart(body, id, inlineAttachments, g_mime_object_get_header_list(GMIME_OBJECT(message)))});
            }
        }
    } else if (GMIME_IS_PART(object)) {
        GMimePart* leaf = GMIME_PART(object);
        std::string data = decodedContent(leaf);
        const char* filename = g_mime_part_get_filename(leaf);
        if (filename) p["filename"] = filename;
        // Counts decoded bytes, not base64url characters, and is set even when the data is
        // replaced by an id.
        p["body"]["size"] = data.size();
        // The id depends on partId alone, so it differs between parts of one message and is the
        // same on each run.
        if (filename && !inlineAttachments)
            p["body"]["attachmentId"] = "ANGjdJ" + base64URLEncodedString(partId + "-attachment-id-of-some-length");
        else
            p["body"]["data"] = base64URLEncodedString(data);
    }
    return p;
}

// The payload of the whole message; its top part carries the message's headers.
inline std::optional<nlohmann::json> gmailPayload(const std::string& text, bool inlineAttachments = false) {
    GMimeMessage* message = gmimeMessage(text);
    if (!message) return std::nullopt;
    nlohmann::json payload = gmailPart(g_mime_message_get_mime_part(message), "", inlineAttachments,
                                       g_mime_object_get_header_list(GMIME_OBJECT(message)));
    g_object_unref(message);
    return payload;
}

}  // namespace quill::test
