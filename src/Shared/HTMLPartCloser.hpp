#pragma once

// Inline HTML parts of one message, closed off one at a time before they are joined into one
// body: each part is parsed alone by a forgiving HTML parser (libxml2's, which never aborts on
// its input) and written out again whole, so that nothing left open in one part (a comment, a
// style, script or title element, a tag, an attribute) reaches into the parts after it. What
// is written is read back by the browser engine's HTML5 parser as closed too, whatever tree it
// builds from it. Pure; callable from any thread. One closer serves the parts of one message:
// its limits hold for them together.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

class HTMLPartCloser {
public:
    // Tags in the parts parsed: the parser's time grows with the tags a part holds times the
    // elements it has open, so this many in the worst shape still parse in well under a second.
    static constexpr std::size_t kMaxTags = 20'000;
    // Attributes, in one tag and in all the parts: the parser compares each attribute of a tag
    // with the ones before it.
    static constexpr std::size_t kMaxAttributesPerTag = 128;
    static constexpr std::size_t kMaxAttributes = 100'000;
    // Elements open at once. The parser gives up on a document nested deeper than 256
    // elements and drops the rest of it, so a part nested this deep is not taken as parsed.
    static constexpr std::size_t kMaxDepth = 250;

    // The part written out again as
    //     [<html ATTRIBUTES>][<head>HEAD</head>]<body ATTRIBUTES>BODY</body>
    // with the html element only when it has attributes and the head only when it has
    // content (title, style, meta, link and base elements). The body holds the part's content,
    // with every element closed and every attribute value and text escaped ("&", no-break
    // space, "<", ">", and the quotation mark in values). Left out, as they are never shown:
    // comments, the doctype, processing instructions, scripts, the content of iframe, noembed
    // and noframes elements, and frame elements. SVG and MathML are left out with their
    // content: the engine reads markup inside them by other rules. Title and textarea elements
    // keep their text alone; xmp elements (raw text that cannot be closed) become pre elements,
    // plaintext elements x-span elements keeping their white space; the content of a void
    // element follows it. In a style
    // sheet, "<!--" is left out and every other "<" is written as the escape "\3c ", so that no
    // style text reads as markup wherever the engine puts it. Nothing in the result but the
    // wrappers reads as an html, head or body tag: elements so named or named so and then
    // "-", "." or ":", framesets, and elements whose name is not a letter followed by letters,
    // digits, "-", "_", ".", ":", are written as x-span elements (a name no parser knows, drawn
    // as a span) with the same attributes and content.
    // Closing the result again gives the same bytes.
    // Absent when the part is over what is left of the tags or attributes bounds, or nests
    // deeper than kMaxDepth.
    std::optional<std::string> closed(std::string_view html);

private:
    std::size_t tagsLeft_ = kMaxTags;
    std::size_t attributesLeft_ = kMaxAttributes;
};

}  // namespace quill
