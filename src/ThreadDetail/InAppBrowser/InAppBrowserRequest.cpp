/*
 * Accepts a string as a web address only after checking its characters, scheme and host, and pairs
 * the unchanged text with a fresh random id, so opening the same address twice gives two distinct
 * requests.
 */
#include "ThreadDetail/InAppBrowser/InAppBrowserRequest.hpp"

#include <glib.h>

namespace quill {

std::string urlScheme(std::string_view url) {
    std::string text(url);
    gchar* scheme = g_uri_parse_scheme(text.c_str());
    // Text without a scheme gives an empty string, which matches no scheme a caller compares with.
    if (!scheme) return {};
    std::string out(scheme);
    g_free(scheme);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<InAppBrowserRequest> InAppBrowserRequest::make(std::string_view urlString) {
    gchar* uuid = g_uuid_string_random();
    std::string id(uuid);
    g_free(uuid);
    std::string text(urlString);
    // A URL never holds white space, controls or NUL; the text is not trimmed first.
    for (unsigned char c : urlString)
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return std::nullopt;
    std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    // The host points into the parsed URI, so it is tested before the URI is released.
    const char* host = g_uri_get_host(uri);
    bool hasHost = host && *host;
    g_uri_unref(uri);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((scheme != "http" && scheme != "https") || !hasHost) return std::nullopt;
    return InAppBrowserRequest(std::move(id), std::move(text));
}

}  // namespace quill
