#pragma once

// One part of a message's HTML written so that it reads as a whole wherever it is put: what an
// HTML parser made of it, every element closed where it ends, its text escaped, and nothing an
// HTML5 parser reads past its end. A forward puts a message's parts one after another in one
// page; whatever one part leaves open (a link, a comment, a style element, a table, a form), the
// parts after it stay outside it for the recipient.
//
// The part is read by libxml2's HTML parser, which recovers from any input without stopping.
// What is written is a subset of HTML whose reading by an HTML5 parser cannot run on past it:
//   - comments, processing instructions, scripts, `base`, and the elements whose content an
//     HTML5 parser keeps as raw text or never shows (`iframe`, `noembed`, `noframes`) are left
//     out; `html`, `head`, `body`, `frameset` and `noscript` give only their content;
//   - `xmp`, `listing` and `plaintext` become `pre` (a `plaintext` would never end);
//   - a style sheet's text holds no "</"; inside `svg` or `math` it is escaped like any text;
//   - every other element is closed by its end tag (a void element has none), and a name an
//     HTML5 parser would read otherwise gives only its content.
// A tag keeps its first 1,000 attributes, as the message view does. A part the parser stops
// reading (more than 256 elements deep, or a text of more than 10 MB) goes as its words.
// Pure; callable from any thread; linear time, without recursion however deep the part nests.

#include <string>
#include <string_view>

namespace quill {

class BalancedHTML {
public:
    BalancedHTML() = delete;

    // The content of the part's body, balanced; empty when it has none.
    static std::string fromPart(std::string_view part);
};

}  // namespace quill
