/*
 * Writes name and value pairs as a percent-encoded query string and reads them back, keeping their
 * order and duplicates; uniqueValue() then picks a name that occurs exactly once.
 */
#include "Auth/URLQuery.hpp"

#include "Platform/Text/PercentEncoding.hpp"

namespace quill {

std::string URLQuery::encodeComponent(std::string_view text) { return percentEncoded(text); }

std::string URLQuery::build(const Items& items) {
    std::string out;
    for (const auto& [name, value] : items) {
        if (!out.empty()) out += '&';
        out += encodeComponent(name);
        out += '=';
        out += encodeComponent(value);
    }
    return out;
}

std::optional<URLQuery::Items> URLQuery::parse(std::string_view query) {
    Items items;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Example: "a=1&&b" gives a with "1" and b with an empty value; the empty piece between
        // the ampersands is skipped.
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        auto name = percentDecoded(piece.substr(0, eq), true);
        auto value = percentDecoded(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1), true);
        // One piece that cannot be decoded rejects the whole query.
        if (!name || !value) return std::nullopt;
        items.emplace_back(std::move(*name), std::move(*value));
    }
    return items;
}

std::optional<std::string> URLQuery::uniqueValue(const Items& items, std::string_view name) {
    std::optional<std::string> found;
    for (const auto& [n, v] : items) {
        if (n != name) continue;
        // A repeated name gives the same answer as a missing one, so neither value is preferred.
        if (found) return std::nullopt;
        found = v;
    }
    return found;
}

}  // namespace quill
