#pragma once

// Query strings of the sign-in: the authorization URL, the redirect the browser sends back,
// and the form body of the token request.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill {

struct URLQuery {
    using Items = std::vector<std::pair<std::string, std::string>>;

    // Percent-encodes everything except the unreserved characters of RFC 3986
    // (letters, digits, "-", ".", "_", "~"), bytes as upper-case "%XX".
    static std::string encodeComponent(std::string_view text);
    // name=value pairs, encoded, joined with "&" (a query or a form body).
    static std::string build(const Items& items);
    // Splits at "&" and "=", turns "+" into a space and decodes "%XX". A malformed escape
    // gives nothing, so that a damaged redirect is refused rather than half-read.
    static std::optional<Items> parse(std::string_view query);
    // The single value of `name`; nothing when it is missing or repeated.
    static std::optional<std::string> uniqueValue(const Items& items, std::string_view name);
};

}  // namespace quill
