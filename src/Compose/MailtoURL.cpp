/*
 * Splits a link while it is still percent-encoded, unescapes its path once, then cuts the bytes at
 * commas and keeps the trimmed pieces that are clean text. For example, "mailto:a%2C%20b" gives
 * the recipients "a" and "b".
 */
#include "Compose/MailtoURL.hpp"

#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill {

namespace {

bool isCleanText(std::string_view text) {
    const char* s = text.data();
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT moves i past the character and makes c negative for malformed UTF-8, so that
        // case must be tested before asking for the character's type.
        if (c < 0 || u_charType(c) == U_CONTROL_CHAR) return false;
    }
    return true;
}

}  // namespace

std::optional<MailtoURL> MailtoURL::parse(std::string_view url) {
    std::string text(url);
    gchar* scheme = nullptr;
    gchar* path = nullptr;
    // Encoded: the path is decoded below, once, so "%2C" splits like ",".
    if (!g_uri_split(text.c_str(), G_URI_FLAGS_ENCODED, &scheme, nullptr, nullptr, nullptr, &path, nullptr, nullptr,
                     nullptr)) {
        return std::nullopt;
    }
    bool isMailto = scheme && equalsIgnoringASCIICase(scheme, "mailto");
    // Bytes, not a C string: a "%00" stays inside its piece, which is then dropped alone.
    GBytes* decoded = isMailto && path ? g_uri_unescape_bytes(path, -1, nullptr, nullptr) : nullptr;
    g_free(scheme);
    g_free(path);
    // Null means another scheme or a malformed percent escape; the latter rejects the whole link,
    // not just one piece.
    if (!decoded) return std::nullopt;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(decoded, &size));
    // The data pointer may be null for an empty path, and the explicit size keeps zero bytes that
    // would end a C string.
    std::string decodedPath(data ? data : "", size);
    g_bytes_unref(decoded);

    MailtoURL link;
    std::size_t start = 0;
    while (start <= decodedPath.size()) {
        std::size_t comma = decodedPath.find(',', start);
        std::size_t end = comma == std::string::npos ? decodedPath.size() : comma;
        std::string_view piece = unicode::trimmed(std::string_view(decodedPath).substr(start, end - start));
        if (!piece.empty() && isCleanText(piece)) link.recipients.emplace_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (link.recipients.empty()) return std::nullopt;
    return link;
}

}  // namespace quill
