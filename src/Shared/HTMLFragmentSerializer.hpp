#pragma once

// HTML made whole: a text read by an HTML5 parser on its own (gumbo, which builds the tree a
// browser engine builds, with scripting off), then written back as markup in which every element
// the parser made is closed, the way the HTML fragment serialisation algorithm writes a tree.
// Written inside any element of a page, it leaves nothing open for what follows it there: no
// link, comment, style or table, not even for a reader that runs scripts.
//
// What cannot be written so that every reader reads it back as it stands goes: script elements
// (a script's text may hold an escape that only ends after the page's own text), base elements
// (they would change the addresses of everything around them), noscript elements that hold their
// own end tag's text (a reader that runs scripts reads a noscript's content as text up to it),
// comments holding a comment's end. A plaintext element, which nothing closes, is written as the
// pre element it looks like.
//
// Pure; callable from any thread. The writing is linear in the size of the tree and never
// recursive, however deeply elements nest; the parser's own work grows faster on some
// pathological markup (thousands of nested formatting elements), so callers keep it off the
// main loop.

#include <string>
#include <string_view>

namespace quill {

class HTMLFragmentSerializer {
public:
    HTMLFragmentSerializer() = delete;

    // `html` read as a page of its own: the style elements of its head, then the content of its
    // body, each written closed. Nothing when the page has no body (a frameset).
    static std::string balancedBody(std::string_view html);
};

}  // namespace quill
