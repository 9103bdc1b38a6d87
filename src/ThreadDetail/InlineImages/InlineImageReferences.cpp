/*
 * Scans HTML for "cid:" references, builds data: URLs from attachment bytes and splices them into
 * the text. The byte ranges that cidReferences returns fit only the exact text it scanned, so
 * replacingCIDReferences has to be given that same text. resolveInlineImages runs the whole path:
 * scan, one row per attachment, match by content ID, download, check the size, replace.
 * blankingCIDReferences uses the same scan and splice with one fixed URL for each identifier.
 * Nothing is kept between calls.
 */
#include "ThreadDetail/InlineImages/InlineImageReferences.hpp"

#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/PercentEncoding.hpp"

namespace quill::InlineImageReferences {

namespace {

// Compares the bytes just before `end`, which is exclusive. Only `text` is folded, so `word` has
// to be lower case already.
bool endsWithASCIICaseless(std::string_view text, std::size_t end, std::string_view word) {
    // Without this the unsigned subtraction below would wrap round for a word longer than what
    // precedes `end`.
    if (end < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (toASCIILower(text[end - word.size() + k]) != word[k]) return false;
    }
    return true;
}

// The reference starting at `begin` is the value of a src, href or background attribute,
// or the argument of a CSS url(): quotes and white space may stand between.
bool inRewritableContext(std::string_view html, std::size_t begin) {
    // Walks backwards from the reference: at most one quote, then white space, then the opener. In
    // `src = "cid:a"` it steps over the quote and the space, takes "=" as the opener, steps over
    // the next space and reads the name "src".
    std::size_t i = begin;
    if (i > 0 && (html[i - 1] == '"' || html[i - 1] == '\'')) --i;
    while (i > 0 && isASCIISpace(html[i - 1])) --i;
    if (i == 0) return false;
    char opener = html[--i];
    while (i > 0 && isASCIISpace(html[i - 1])) --i;
    if (opener == '(') {
        if (!endsWithASCIICaseless(html, i, "url")) return false;
        // Here `i` is just past "url". At 3 the word starts the text and there is no byte before
        // it to look at; otherwise that byte must not continue a longer name, so "myurl(" and
        // "-url(" are refused.
        return i == 3 || !(isASCIIAlphanumeric(html[i - 4]) || html[i - 4] == '-' || html[i - 4] == '_');
    }
    if (opener != '=') return false;
    // The name is read with its hyphens and colons, so "data-src" or "xlink:href" is compared
    // whole and refused instead of passing as "src" or "href".
    std::size_t nameEnd = i;
    while (i > 0 && (isASCIIAlphanumeric(html[i - 1]) || html[i - 1] == '-' || html[i - 1] == '_' || html[i - 1] == ':')) --i;
    std::string name = lowercasedASCII(html.substr(i, nameEnd - i));
    if (name != "src" && name != "href" && name != "background") return false;
    // An attribute name needs a separator before it: white space, the closing quote of the
    // previous value, or a slash. A name at the very start of the text has none and is refused.
    return i > 0 && (isASCIISpace(html[i - 1]) || html[i - 1] == '"' || html[i - 1] == '\'' || html[i - 1] == '/');
}

// U8_NEXT reports an ill-formed sequence as a negative value, which ends the identifier like a
// quote or bracket does. White space is tested by the Unicode property, so a no-break space ends
// it too.
bool endsIdentifier(UChar32 c) {
    return c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c < 0 || u_isUWhiteSpace(c);
}

// Sorting makes the text independent of the order of the items; duplicates stay in it.
std::string sortedJoined(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) text += ",";
        text += items[k];
    }
    return text;
}

}  // namespace

std::vector<CIDReference> cidReferences(std::string_view html) {
    std::vector<CIDReference> references;
    const auto length = html.size();
    std::size_t i = 0;
    while (i + 4 <= length) {
        // The colon is rare in markup: finding it first is many times faster than testing
        // every byte (a long conversation's bodies are megabytes, read on the main thread).
        std::size_t colon = html.find(':', i + 3);
        // The search started three bytes past `i`, so the three letters before the colon lie at or
        // after `i` and the subtraction below cannot wrap.
        if (colon == std::string_view::npos) break;
        std::size_t begin = colon - 3;
        if (toASCIILower(html[begin]) != 'c' || toASCIILower(html[begin + 1]) != 'i' ||
            toASCIILower(html[begin + 2]) != 'd') {
            // The next search then starts at begin + 4, right after this colon. For "http:" at
            // offset 0 the colon is at 4, `begin` is 1, `i` becomes 2 and the search goes on from
            // 5.
            i = begin + 1;
            continue;
        }
        std::size_t end = begin + 4;
        while (end < length) {
            // U8_NEXT moves `next` past the character it read. `end` follows only once that
            // character is accepted, so it stops on the terminator and never inside a multi-byte
            // character.
            std::int32_t next = static_cast<std::int32_t>(end);
            UChar32 c;
            U8_NEXT(html.data(), next, static_cast<std::int32_t>(length), c);
            if (endsIdentifier(c)) break;
            end = static_cast<std::size_t>(next);
        }
        // Scanning goes on from the terminator whether or not this reference is kept, so the
        // ranges come out in ascending order and never overlap.
        i = std::max(end, begin + 4);
        if (end == begin + 4 || !inRewritableContext(html, begin)) continue;
        auto decoded = percentDecoded(html.substr(begin + 4, end - begin - 4), false);
        // A reference that cannot be decoded, or has nothing left after trimming, is not listed,
        // and its text therefore stays as written.
        if (!decoded) continue;
        auto contentID = normalizedContentID(*decoded);
        if (!contentID) continue;
        references.push_back({begin, end, std::move(*contentID)});
    }
    return references;
}

// References and attachment content IDs both pass through here before they are compared, so an
// attachment's "<pic@host>" matches "cid:pic@host". Case is kept, so the match is case-sensitive.
std::optional<std::string> normalizedContentID(const std::optional<std::string>& contentID) {
    if (!contentID) return std::nullopt;
    auto trimmable = [](char c) { return isASCIISpace(c) || c == '<' || c == '>'; };
    std::string_view text = *contentID;
    while (!text.empty() && trimmable(text.front())) text.remove_prefix(1);
    while (!text.empty() && trimmable(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::string replacingCIDReferences(std::string_view html, const std::vector<CIDReference>& references,
                                   const std::map<std::string, std::string>& urlsByContentID) {
    // Replacing from the back keeps the earlier offsets valid when a URL is longer or shorter than
    // the reference. With ranges 10–20 and 50–60, changing the second first leaves 10–20 where it
    // was. The pointers refer to the caller's vector, which is left in its own order.
    std::vector<const CIDReference*> ordered;
    for (const auto& reference : references) ordered.push_back(&reference);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const CIDReference* a, const CIDReference* b) { return a->begin > b->begin; });
    std::string result(html);
    for (const auto* reference : ordered) {
        auto url = urlsByContentID.find(reference->contentID);
        if (url == urlsByContentID.end()) continue;
        // A range that is inverted or runs past the text is skipped.
        if (reference->begin > reference->end || reference->end > result.size()) continue;
        result.replace(reference->begin, reference->end - reference->begin, url->second);
    }
    return result;
}

std::string blankingCIDReferences(std::string_view html) {
    auto references = cidReferences(html);
    if (references.empty()) return std::string(html);
    std::map<std::string, std::string> pixels;
    for (const auto& reference : references) pixels[reference.contentID] = std::string(kTransparentPixel);
    return replacingCIDReferences(html, references, pixels);
}

std::string sanitizedDataURLFilename(std::string_view filename) {
    std::string_view text = filename;
    auto blank = [](char c) { return isASCIISpace(c); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return "attachment";
    constexpr std::string_view removed = "/:\\?%*|\"<>";
    std::string result, piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!result.empty()) result += "_";
        result += piece;
        piece.clear();
    };
    for (char c : text) {
        if (removed.find(c) != std::string_view::npos) {
            flush();
        } else {
            piece += c;
        }
    }
    flush();
    return result.empty() ? "attachment" : result;
}

std::string dataURL(std::string_view bytes, std::string_view mimeType, const std::optional<std::string>& filename) {
    std::string url = "data:";
    url += mimeType.empty() ? std::string_view("application/octet-stream") : mimeType;
    if (filename) {
        // Path characters stay readable, but neither quote nor parenthesis: the URL is put
        // inside attribute values and CSS url() of the body.
        std::string name = percentEncoded(sanitizedDataURLFilename(*filename), "!$*+,;=@");
        if (!name.empty()) url += ";name=" + name;
    }
    url += ";base64,";
    // GLib allocates this string, so it has to be released with g_free once it has been appended.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    url += encoded;
    g_free(encoded);
    return url;
}

std::string resolutionKey(const std::string& messageId, std::string_view html,
                          const std::vector<MessageAttachment>& attachments) {
    std::vector<std::string> identifiers;
    for (const auto& reference : cidReferences(html)) identifiers.push_back(reference.contentID);
    std::vector<std::string> rows;
    // Only the two identifiers count here: a changed size or a newly saved copy leaves the key as
    // it was, while a second reference to the same picture changes it.
    for (const auto& attachment : attachments) rows.push_back(attachment.attachmentId + ":" + attachment.contentId.value_or(""));
    return messageId + ":" + sortedJoined(std::move(identifiers)) + ":" + sortedJoined(std::move(rows));
}

// Returns one of its two arguments by reference, so the result lives only as long as they do.
// `kept` wins unless `later` alone has a saved copy.
const MessageAttachment& preferredAttachment(const MessageAttachment& kept, const MessageAttachment& later) {
    return (later.localFileURL && !kept.localFileURL) ? later : kept;
}

std::vector<MessageAttachment> deduplicatedAttachments(const std::vector<MessageAttachment>& attachments) {
    std::vector<MessageAttachment> kept;
    std::map<std::string, std::size_t> positions;
    for (const auto& attachment : attachments) {
        // `positions` maps an attachment id to its index in `kept`. For a repeated id emplace
        // changes nothing and `it` gives the index of the first row.
        auto [it, inserted] = positions.emplace(attachment.attachmentId, kept.size());
        if (inserted) {
            kept.push_back(attachment);
        } else {
            // The chosen row may be the very element being assigned to, so it is copied first.
            kept[it->second] = MessageAttachment(preferredAttachment(kept[it->second], attachment));
        }
    }
    return kept;
}

bool isImageAttachment(const MessageAttachment& attachment) {
    return lowercasedASCII(attachment.mimeType).starts_with("image/");
}

// This goes by the size in the record; the downloaded bytes are measured again in
// resolveInlineImages.
bool isEmbeddableImage(const MessageAttachment& attachment) {
    return isImageAttachment(attachment) && attachment.size <= kMaximumEmbeddedBytes;
}

// The parameters are taken by value because the coroutine is suspended during downloads and must
// own what it reads afterwards.
Task<std::optional<ResolvedInlineImageHTML>> resolveInlineImages(std::string html, std::string messageId,
                                                                 std::vector<MessageAttachment> attachments,
                                                                 AttachmentDownload download) {
    auto references = cidReferences(html);
    if (references.empty()) co_return std::nullopt;
    // `images` and `byContentID` hold pointers into this vector, so it must not be changed from
    // here on.
    auto records = deduplicatedAttachments(attachments);
    std::vector<const MessageAttachment*> images;
    std::map<std::string, const MessageAttachment*> byContentID;
    for (const auto& record : records) {
        if (isImageAttachment(record)) images.push_back(&record);
        // When two attachments share a content ID the first one stays. Attachments that are not
        // images are entered as well, so an identifier that names one counts as matched and does
        // not fall back to the lone picture.
        if (auto id = normalizedContentID(record.contentId)) byContentID.emplace(*id, &record);
    }
    std::set<std::string> wanted;
    for (const auto& reference : references) wanted.insert(reference.contentID);

    std::map<std::string, std::string> replacements;
    std::set<std::string> embedded;
    for (const auto& identifier : wanted) {
        const MessageAttachment* record = nullptr;
        if (auto match = byContentID.find(identifier); match != byContentID.end()) {
            record = match->second;
        } else if (wanted.size() == 1 && images.size() == 1) {
            // The lone picture of a message with one unmatched reference.
            record = images.front();
        }
        if (!record || !isEmbeddableImage(*record)) continue;
        std::optional<std::string> bytes;
        try {
            bytes = co_await download(messageId, record->attachmentId);
        } catch (...) {
            // A failed download costs only its own identifier: that reference keeps its text and
            // the loop goes on.
            continue;
        }
        if (!bytes || static_cast<std::int64_t>(bytes->size()) > kMaximumEmbeddedBytes) continue;
        replacements[identifier] = dataURL(*bytes, record->mimeType, record->filename);
        embedded.insert(record->attachmentId);
    }
    if (replacements.empty()) co_return std::nullopt;
    // The splice has to come before `html` is moved into the result.
    auto resolved = replacingCIDReferences(html, references, replacements);
    co_return ResolvedInlineImageHTML{std::move(html), std::move(resolved), std::move(embedded)};
}

}  // namespace quill::InlineImageReferences
