#pragma once

// The texts of one thread row, and where search words are marked in them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct ThreadRowText {
    // Below this width the row takes its compact two-line arrangement.
    static constexpr double kCompactWidthLimit = 500.0;
    static bool useCompactLayout(double availableWidth) { return availableWidth < kCompactWidthLimit; }

    // "Unknown", one name, "A, B", or "A +n" for n further names.
    static std::string senderDisplay(const std::vector<std::string>& participantNames);
    // The subject on one line (a line break reads as a space), or "(no subject)" when it has no
    // characters at all.
    static std::string subjectDisplay(const std::string& subject);
    // The snippet without markup or entities, on one line.
    static std::string snippetDisplay(const std::string& snippet);
    // The number of messages for the badge; empty (no badge) below two.
    static std::string messageCountBadge(std::int64_t messageCount);

    // A marked range of UTF-8 bytes.
    struct Range {
        std::size_t start = 0;
        std::size_t end = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    // Every occurrence of each term, found case-insensitively in the text itself (so case
    // mappings that change a word's length cannot shift a mark), left to right without
    // overlap within one term. Ranges lie on character boundaries inside the text. An
    // empty term finds nothing.
    static std::vector<Range> highlightRanges(std::string_view text, const std::vector<std::string>& terms);
};

}  // namespace quill
