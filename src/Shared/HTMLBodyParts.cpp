/*
 * Packs a list of HTML bodies into one string and takes it apart again. A leading comment names a
 * number, and the separators between the parts carry the same number, chosen so that no part
 * already holds that separator. Parts therefore need no escaping, and splitting returns views into
 * the stored string, which must outlive them.
 */
#include "Shared/HTMLBodyParts.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include "Platform/Text/ASCII.hpp"

namespace quill {

namespace {

constexpr std::string_view kHeaderStart = "<!--quillpost-parts ";
// Differs from the header's start right after "part", so a search for separators never stops at a
// header.
constexpr std::string_view kSeparatorStart = "<!--quillpost-part ";
constexpr std::string_view kCommentEnd = "-->";
// Longer numbers are never chosen, so they never need reading.
constexpr std::size_t kMaxDigits = 18;

std::string separator(std::uint64_t n) { return std::string(kSeparatorStart) + std::to_string(n) + std::string(kCommentEnd); }

// The number written at `at` and closed by "-->", with where the comment ends.
std::optional<std::pair<std::uint64_t, std::size_t>> numberAt(std::string_view text, std::size_t at) {
    // Reads at most one digit past the limit, enough to refuse a longer number; 18 digits always
    // fit in 64 bits.
    std::size_t end = at;
    while (end < text.size() && end - at <= kMaxDigits && isASCIIDigit(text[end])) ++end;
    if (end == at || end - at > kMaxDigits || text.substr(end, kCommentEnd.size()) != kCommentEnd) return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = at; i < end; ++i) n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
    return std::pair{n, end + kCommentEnd.size()};
}

// The smallest number from 1 on whose separator no part holds, found in one pass over them.
std::uint64_t unusedNumber(const std::vector<std::string>& parts) {
    std::set<std::uint64_t> used;
    for (const std::string& part : parts) {
        std::string_view text = part;
        for (std::size_t at = text.find(kSeparatorStart); at != std::string_view::npos;
             at = text.find(kSeparatorStart, at + 1))
            if (auto number = numberAt(text, at + kSeparatorStart.size())) used.insert(number->first);
    }
    std::uint64_t n = 1;
    // The set runs in ascending order, so the first gap ends the search: 1, 2 and 4 in use give 3.
    for (std::uint64_t u : used) {
        if (u > n) break;
        if (u == n) ++n;
    }
    return n;
}

}  // namespace

std::string HTMLBodyParts::joined(const std::vector<std::string>& parts) {
    // A lone part is stored as it is, unless it begins like a header: then it is wrapped, or split
    // would take its own text for one.
    if (parts.size() == 1 && !parts.front().starts_with(kHeaderStart)) return parts.front();
    std::uint64_t n = unusedNumber(parts);
    std::string between = separator(n);
    // Counts one separator more than is written; the spare one covers the header's digits and
    // closing.
    std::size_t size = kHeaderStart.size() + between.size() * parts.size();
    for (const std::string& part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    out += kHeaderStart;
    out += std::to_string(n);
    out += kCommentEnd;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += between;
        out += parts[i];
    }
    return out;
}

std::vector<std::string_view> HTMLBodyParts::split(std::string_view stored) {
    if (!stored.starts_with(kHeaderStart)) return {stored};
    auto number = numberAt(stored, kHeaderStart.size());
    if (!number) return {stored};
    std::string between = separator(number->first);
    std::vector<std::string_view> parts;
    std::size_t from = number->second;
    for (std::size_t at = stored.find(between, from); at != std::string_view::npos; at = stored.find(between, from)) {
        parts.push_back(stored.substr(from, at - from));
        from = at + between.size();
    }
    // The last part has no separator after it; it is added even when empty, so empty parts keep
    // their places.
    parts.push_back(stored.substr(from));
    return parts;
}

}  // namespace quill
