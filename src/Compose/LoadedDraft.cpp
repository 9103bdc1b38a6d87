#include "Compose/LoadedDraft.hpp"

#include <gmime/gmime.h>

#include <mutex>

#include "API/APIEndpoint.hpp"
#include "API/EmailDocument.hpp"
#include "API/GmailAPIClient.hpp"
#include "API/MIMEHeaderText.hpp"
#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Shared/Base64URL.hpp"
#include "Shared/CharsetText.hpp"

namespace quill {

namespace {

constexpr const char* kUnreadable = "The draft could not be read.";

void initialiseGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// A header's text for the editor, which cannot hold a NUL.
std::string withoutNUL(std::string text) {
    std::erase(text, '\0');
    return text;
}

// The list's addresses in order, a group's members in its place; their names go to `names`.
std::vector<std::string> addresses(InternetAddressList* list, std::map<std::string, std::string>& names) {
    std::vector<std::string> out;
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            std::string email = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            const char* name = internet_address_get_name(address);
            std::string shown = name ? withoutNUL(std::string(unicode::trimmed(name))) : std::string();
            if (!shown.empty() && !unicode::equalsIgnoringCase(shown, email)) names[unicode::lowercased(email)] = std::move(shown);
            out.push_back(std::move(email));
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            for (auto& member : addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), names))
                out.push_back(std::move(member));
        }
    }
    return out;
}

std::optional<std::string> header(GMimeObject* object, const char* name) {
    const char* value = g_mime_object_get_header(object, name);
    if (!value) return std::nullopt;
    // Unfolded and trimmed: a folded References header reads as one line.
    std::string text;
    for (const char* c = value; *c; ++c) {
        if (*c == '\r') continue;
        if (*c == '\n') continue;
        text += *c;
    }
    std::string_view trimmed = trimmedASCII(text, " \t");
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The raw value of the object's first header of that name, as written after its colon.
const char* rawHeader(GMimeObject* object, const char* name) {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    GMimeHeader* header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    return header ? g_mime_header_get_raw_value(header) : nullptr;
}

// The file name the part gives, from its disposition or else from its type, read in its
// charset; an empty name counts as none. Empty when a name is given but every one is empty.
std::optional<std::string> partFilename(GMimeObject* object) {
    std::optional<std::string> named;
    for (auto [header, parameter] : {std::pair{"Content-Disposition", "filename"}, std::pair{"Content-Type", "name"}}) {
        const char* raw = rawHeader(object, header);
        std::optional<std::string> value = raw ? MIMEHeaderText::parameter(raw, parameter) : std::nullopt;
        if (!value) continue;
        named = withoutNUL(std::move(*value));
        if (!named->empty()) return named;
    }
    return named;
}

std::string shownFilename(const std::optional<std::string>& filename) {
    return filename && !filename->empty() ? *filename : "attachment";
}

std::string bytesOf(GMimeDataWrapper* wrapper) {
    if (!wrapper) return {};
    GMimeStream* sink = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, sink);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink));
    std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(sink);
    return out;
}

std::string bytesOf(GMimePart* part) { return bytesOf(g_mime_part_get_content(part)); }

// The body of a multipart that holds no parts, which the parser keeps as the text before its
// first part with line feeds for line ends: the lines end in CR LF again, as they were sent,
// and the part's transfer encoding is undone.
std::string unsplitBytes(GMimeMultipart* multipart) {
    const char* prologue = g_mime_multipart_get_prologue(multipart);
    if (!prologue || !*prologue) return {};
    std::string text;
    for (const char* c = prologue; *c; ++c) {
        if (*c == '\n' && (c == prologue || c[-1] != '\r')) text += '\r';
        text += *c;
    }
    const char* encodingName = rawHeader(GMIME_OBJECT(multipart), "Content-Transfer-Encoding");
    GMimeContentEncoding encoding = encodingName
                                        ? g_mime_content_encoding_from_string(std::string(trimmedASCII(encodingName)).c_str())
                                        : GMIME_CONTENT_ENCODING_DEFAULT;
    GMimeStream* source = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(source, encoding);
    std::string bytes = bytesOf(wrapper);
    g_object_unref(wrapper);
    g_object_unref(source);
    return bytes;
}

// The part's text in the charset it names, read as the reader reads a message's text; text
// that names no charset a converter knows and is not UTF-8 is taken for Windows-1252, so it
// always shows. A NUL cannot be held by the editor and is dropped.
std::string textOf(GMimePart* part) {
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    std::string text = decodedCharsetText(bytesOf(part), charset ? std::optional<std::string>(charset) : std::nullopt,
                                          "windows-1252");
    std::erase(text, '\0');
    return text;
}

struct Walker {
    LoadedDraft& draft;

    // The body is at depth 1; a part as deep as a message's deepest part is read, and what
    // lies below it is left out, as the message reader leaves it out.
    void visit(GMimeObject* object, int depth = 1) {
        if (GMIME_IS_MULTIPART(object)) {
            if (depth >= EmailMIMEPart::kMaxDepth) return;
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            if (g_mime_multipart_get_count(multipart) == 0) {
                // No boundary, or one its body never uses: nothing can split it, and a file of
                // its own multipart type would be read as holding no parts again. Its bytes
                // stay with the message as a file of no particular kind.
                std::string bytes = unsplitBytes(multipart);
                if (!bytes.empty()) attach(object, "application/octet-stream", std::move(bytes), shownFilename(partFilename(object)));
                return;
            }
            for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
                visit(g_mime_multipart_get_part(multipart, i), depth + 1);
            return;
        }
        if (GMIME_IS_MESSAGE_PART(object)) {
            attach(object, "message/rfc822", messageBytes(GMIME_MESSAGE_PART(object)), "message.eml");
            return;
        }
        if (!GMIME_IS_PART(object)) return;
        GMimePart* part = GMIME_PART(object);
        std::optional<std::string> filename = partFilename(object);
        const char* disposition = g_mime_object_get_disposition(object);
        bool isAttachment = filename || (disposition && g_ascii_strcasecmp(disposition, "attachment") == 0);
        GMimeContentType* type = g_mime_object_get_content_type(object);
        if (!isAttachment && GMIME_IS_TEXT_PART(object)) {
            bool plain = g_mime_content_type_is_type(type, "text", "plain");
            bool html = g_mime_content_type_is_type(type, "text", "html");
            if ((plain && !takenPlain) || (html && !draft.htmlBody)) {
                std::string value = textOf(part);
                if (plain) {
                    draft.body = normalisedLineEnds(value);
                    takenPlain = true;
                } else {
                    draft.htmlBody = normalisedLineEnds(value);
                }
                return;
            }
        }
        char* mime = g_mime_content_type_get_mime_type(type);
        std::string mimeType = mime ? mime : "application/octet-stream";
        g_free(mime);
        attach(object, mimeType, bytesOf(part), shownFilename(filename));
    }

    void attach(GMimeObject* object, std::string mimeType, std::string bytes, std::string filename) {
        const char* contentID = g_mime_object_get_content_id(object);
        const char* disposition = g_mime_object_get_disposition(object);
        bool isInline = contentID && *contentID && (!disposition || g_ascii_strcasecmp(disposition, "attachment") != 0);
        draft.attachments.emplace_back(UUID::random(), std::move(filename), std::move(mimeType), std::move(bytes),
                                       isInline ? ComposeAttachmentDisposition::inline_ : ComposeAttachmentDisposition::attachment,
                                       isInline ? std::optional<std::string>(contentID) : std::nullopt);
    }

    static std::string messageBytes(GMimeMessagePart* part) {
        GMimeMessage* message = g_mime_message_part_get_message(part);
        if (!message) return {};
        GMimeStream* sink = g_mime_stream_mem_new();
        g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, sink);
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink));
        std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
        g_object_unref(sink);
        return out;
    }

    // The composer's texts use line feeds; the message carries CR LF.
    static std::string normalisedLineEnds(const std::string& text) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += text[i];
        }
        return out;
    }

    bool takenPlain = false;
};

}  // namespace

LoadedDraft LoadedDraft::parse(std::string draftId, std::optional<std::string> threadId, const std::string& messageText) {
    initialiseGMime();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(messageText.data(), messageText.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message) throw DraftLoadError(kUnreadable);

    LoadedDraft draft;
    draft.draftId = std::move(draftId);
    draft.threadId = std::move(threadId);
    draft.toRecipients = addresses(g_mime_message_get_to(message), draft.recipientNames);
    draft.ccRecipients = addresses(g_mime_message_get_cc(message), draft.recipientNames);
    draft.bccRecipients = addresses(g_mime_message_get_bcc(message), draft.recipientNames);
    const char* subject = rawHeader(GMIME_OBJECT(message), "Subject");
    draft.subject = subject ? withoutNUL(MIMEHeaderText::decodedText(subject)) : "";
    draft.inReplyTo = header(GMIME_OBJECT(message), "In-Reply-To");
    draft.references = header(GMIME_OBJECT(message), "References");
    Walker walker{draft};
    if (GMimeObject* body = g_mime_message_get_mime_part(message)) walker.visit(body);
    g_object_unref(message);
    return draft;
}

Task<LoadedDraft> LoadedDraft::load(GmailAPIClient& client, std::string draftId, std::string accountEmail) {
    DraftDTO reply = co_await client.request<DraftDTO>(APIEndpoint::getDraft(draftId, MessageFormat::raw), accountEmail);
    if (!reply.message || !reply.message->raw) throw DraftLoadError(kUnreadable);
    std::optional<std::string> threadId;
    if (!reply.message->threadId.empty()) threadId = reply.message->threadId;
    std::string raw = std::move(*reply.message->raw);
    co_return co_await onWorker([draftId = std::move(draftId), threadId = std::move(threadId), raw = std::move(raw)] {
        std::optional<std::string> text = dataFromBase64URLEncoded(raw);
        if (!text) throw DraftLoadError(kUnreadable);
        return parse(draftId, threadId, *text);
    });
}

}  // namespace quill
