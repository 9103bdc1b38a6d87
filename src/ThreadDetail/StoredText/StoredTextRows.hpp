#pragma once

// A message's stored text cut into rows for a list that lays out only the rows in sight: a
// row per line, a line longer than kLongestRow cut (after a space where there is one) so
// that no single row costs much to lay out, and where the find matches are. A match is one of
// the text as it reads, wherever its line was cut: it may go on from a row into the next.
// Toolkit free; made on any thread, read on one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill {

class StoredTextRows {
public:
    // Bytes; a row is cut at a space within its last half, else at a character's end.
    static constexpr std::size_t kLongestRow = 256;

    explicit StoredTextRows(std::string_view text);

    std::size_t size() const { return rows_.size(); }
    const std::string& row(std::size_t index) const { return rows_[index].text; }
    // The text again: the rows of a line joined, the lines by line breaks.
    std::string text() const;

    // A byte of a row.
    struct Place {
        std::size_t row = 0;
        std::size_t offset = 0;
        bool operator==(const Place&) const = default;
    };
    // From its first byte to just after its last one, in the row of its last byte.
    struct Match {
        Place start;
        Place end;
        bool operator==(const Match&) const = default;
    };
    // The case-insensitive matches of `query` (trimmed) in each line, never overlapping: how
    // many, and the `activeIndex`th (wrapping) when asked for.
    int count(std::string_view query) const;
    std::optional<Match> match(std::string_view query, int activeIndex) const;
    // The bytes of `row` the match covers, [first, second); none when it covers none.
    std::optional<std::pair<std::size_t, std::size_t>> covered(const Match& match, std::size_t row) const;

private:
    struct Row {
        std::string text;
        std::size_t line = 0;
        std::size_t loweredStart = 0;  // where its text starts in its line's lowered text
    };
    struct Line {
        std::string lowered;  // case folded a character at a time
        std::size_t firstRow = 0;
    };
    void addLine(std::string_view line);
    // Calls `found(line, offset in the line's lowered text)` for each match until it returns false.
    template <class Found>
    void eachMatch(const std::string& needle, Found found) const;
    // Where the byte at `offset` of the line's lowered text lies in its rows, as shown; `end`:
    // the place just after the byte before it.
    Place placeOf(std::size_t line, std::size_t offset, bool end) const;

    std::vector<Row> rows_;
    std::vector<Line> lines_;
};

}  // namespace quill
