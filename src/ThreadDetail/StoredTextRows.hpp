#pragma once

// A message's stored text cut into rows for a list that lays out only the rows in sight: a
// row per line, a line longer than kLongestRow cut (after a space where there is one) so
// that no single row costs much to lay out, and where the current find match is. Toolkit
// free; made on any thread, read on one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

    struct Match {
        std::size_t row = 0;
        std::size_t start = 0;  // bytes in the row
        std::size_t length = 0;
    };
    // The case-insensitive matches of `query` (trimmed), never overlapping nor across two
    // rows: how many, and the `activeIndex`th (wrapping) when asked for.
    int count(std::string_view query) const;
    std::optional<Match> match(std::string_view query, int activeIndex) const;

private:
    struct Row {
        std::string text;
        std::string lowered;  // case folded a character at a time
        bool endsLine = true;
    };
    void addLine(std::string_view line);
    // Calls `found(row, offset in the lowered row)` for each match until it returns false.
    template <class Found>
    void eachMatch(const std::string& needle, Found found) const;

    std::vector<Row> rows_;
};

}  // namespace quill
