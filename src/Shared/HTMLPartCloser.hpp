#pragma once

// Inline HTML parts of one message, closed off one at a time before they are joined into one
// body: each part is parsed alone by an HTML5 parser (as the browser engine would parse it
// alone) and written out again whole, so that nothing left open in one part (a comment, a
// style, script or title element, a tag, an attribute) reaches into the parts after it.
// Pure; callable from any thread. One closer serves the parts of one message: its limits
// hold for them together.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

class HTMLPartCloser {
public:
    // The parser's time grows with the tags a part holds times the depth they nest to (it
    // looks through the open elements for each new one), so the "<" of the parts parsed
    // are bounded: this many tags, each nested in the one before, parse in under a second.
    static constexpr std::size_t kMaxTags = 20'000;
    // Memory the parser may take for a part: a fixed allowance and this much per byte.
    // Ordinary mail needs under ten bytes per byte; some tangles of unclosed formatting
    // tags make a number of elements that grows with the square of the part.
    static constexpr std::size_t kMemoryPerByte = 64;
    static constexpr std::size_t kMemoryAllowance = 1 << 20;

    // The part written out again as
    //     [<html ATTRIBUTES>][<head>HEAD</head>]<body ATTRIBUTES>BODY</body>
    // with the html element only when it has attributes and the head only when it has
    // content. The body holds the part's content as the engine would read it, with every
    // element closed and every attribute value and text escaped ("&", no-break space, "<",
    // ">", and the quotation mark in values). Left out, as they are never shown: comments,
    // the doctype, scripts, the fallback text of iframe, noembed and noframes elements.
    // plaintext and xmp elements become pre elements with the same text (they cannot be
    // closed). Nothing in the result but the wrappers reads as an html, head or body tag:
    // a style sheet's "<" before such a name is written as the escape "\3c ", attributes
    // whose name holds "<" are left out, and elements whose name holds anything but letters,
    // digits, "-", "_", ".", ":" (or an html, head or body inside SVG or MathML) are left
    // out with their content kept.
    // Absent when the part is over what is left of the tags bound, or the parser over its
    // memory bound.
    std::optional<std::string> closed(std::string_view html);

private:
    std::size_t tagsLeft_ = kMaxTags;
};

}  // namespace quill
