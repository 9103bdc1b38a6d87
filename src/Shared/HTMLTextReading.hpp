#pragma once

// A stored HTML body read as its message page shows it, without a web view: the text between
// its tags (references decoded), with what the page never shows or never searches (the head,
// style sheets, scripts, comments, templates, form controls' text) left out; where each block
// starts a new line; and the heights its pictures give. Each part of a body of several is read
// alone, from the start, as the page reads it. Linear in the body, whatever it holds: bodies
// are outside input. Toolkit free; any thread.

#include <string>
#include <string_view>

namespace quill {

class HTMLTextReading {
public:
    // What a reading finds, in the body's order.
    class Reader {
    public:
        virtual ~Reader() = default;
        // A run of text between two tags, its references decoded; preformatted text keeps its
        // white space as written.
        virtual void text(std::string_view text, bool preformatted) = 0;
        // A block starts or ends: what follows is on a new line. `paragraph` when the block
        // has a paragraph's margin.
        virtual void blockEnd(bool paragraph, bool preformatted) = 0;
        // A picture, as tall as its `height` attribute says (0 to 4000 pixels).
        virtual void picture(double height) { (void)height; }
    };

    // `html`: a body as it is stored (one HTML text, or several parts).
    static void read(std::string_view html, Reader& reader);

    // The body's words as the reader shows them where its page cannot be: a line for each
    // block, white space run together outside preformatted text, none at the end.
    static std::string words(std::string_view html);
};

}  // namespace quill
