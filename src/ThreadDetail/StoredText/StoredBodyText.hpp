#pragma once

// What a stored message body says without a web view: its text as the page's find sees it
// (the text of the body's elements, each piece between two tags on its own, with what the
// page never shows or never searches left out), and about how tall the body will be. So a
// conversation can count and place find matches in bodies it has not made, and hold a
// body's place before its page is laid out. Toolkit free; made on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

class StoredBodyText {
public:
    // `html`: the body as it is stored (one HTML text, or several parts).
    explicit StoredBodyText(std::string_view html);

    struct Matches {
        int count = 0;
        // Where the current match starts, as a fraction of the text (0 at its start); none
        // without a current match.
        std::optional<double> position;
    };
    // The case-insensitive matches of `query` (trimmed), as the page's find counts them:
    // never overlapping, never across two pieces of text; `activeIndex` wraps into them.
    Matches find(std::string_view query, std::optional<int> activeIndex) const;

    // About how tall the body is laid out `width` pixels wide (never below 44).
    double estimatedHeight(double width) const;

    // The body's words as plain text, for showing where its page cannot be: the same text,
    // a line for each block, white space run together outside preformatted text (as
    // HTMLTextReading reads it, which a forward's part without a reading goes as too).
    static std::string readableText(std::string_view html);

private:
    class Reading;
    void addText(std::string_view text, bool preformatted);
    void endBlock(bool paragraph, bool preformatted);

    struct Piece {
        std::string lowered;
        std::size_t offset = 0;  // of its first byte in the whole lowered text
    };
    std::vector<Piece> pieces_;
    std::size_t length_ = 0;
    // For the estimate: the characters of each block of text (a paragraph, a line of
    // preformatted text), the blocks with a paragraph's margin, and the pictures' heights.
    std::vector<std::size_t> blocks_;
    std::size_t open_ = 0;
    int paragraphs_ = 0;
    double pictures_ = 0;
};

}  // namespace quill
