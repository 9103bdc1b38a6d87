#pragma once

// The forwarded or quoted block of a message's HTML: the "gmail_quote" element that Gmail's
// clients write, and our own forwards write too, found by its structure rather than by any
// client's exact text. Its first line of text heads the same block in the plain text, which
// is how the text typed above it is told from it. Linear in the input, whatever it holds: a
// draft carries the mail it forwards.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

struct ComposeQuotedBlock {
    // From the line breaks just before the element to past its end tag, or to the end of the
    // HTML when the element is never closed.
    std::size_t begin = 0;
    std::size_t end = 0;

    // The first such block of the HTML; nothing when it has none.
    static std::optional<ComposeQuotedBlock> find(std::string_view html);

    // The first line of the block's text ("---------- Forwarded message ---------", "On … wrote:"),
    // trimmed; empty when the block holds no text.
    static std::string heading(std::string_view blockHTML);
    // Where `heading` first starts in `text`, a run of white space in either matching any run
    // in the other (a plain text may wrap a long line); npos when it is not there.
    static std::size_t headingStart(std::string_view text, std::string_view heading);
    // `text` from where the block's heading first starts in it to its end; nothing when the
    // heading is not there.
    static std::optional<std::string> textFromHeading(std::string_view text, std::string_view blockHTML);
    // Where `part` first stands whole in `text`; npos when it does not.
    static std::size_t wholeStart(std::string_view text, std::string_view part);
};

}  // namespace quill
