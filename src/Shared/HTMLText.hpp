#pragma once

// Text crossing between HTML and plain text. Pure functions over UTF-8 text, callable from
// any thread. Each runs in time linear in its input, whatever the input holds: message
// bodies are outside input.

#include <string>
#include <string_view>

namespace quill {

// Decimal references, then hexadecimal ones, then thirteen named references one after the
// other ("&amp;" first, so "&amp;lt;" ends as "<"). Numeric references that are not Unicode
// scalar values stay as written.
std::string decodingHTMLEntities(std::string_view text);

// Decimal, hexadecimal and the named references above, each replaced once in one pass:
// the exact inverse of escapedHTML ("&amp;lt;" gives "&lt;"). Other text stays as written.
std::string unescapedHTML(std::string_view text);

// Removes tags ("<", at least one character other than ">", then ">"), decodes references,
// folds every run of white space to one space and trims both ends.
std::string strippingHTML(std::string_view html);

// Escapes "&", "<", ">", the quotation mark and the apostrophe; nothing else changes.
std::string escapedHTML(std::string_view text);

// Escapes like escapedHTML, then writes every line feed as "<br>".
std::string escapedHTMLWithLineBreaks(std::string_view text);

// Escapes plain text and turns every detected http, https or mailto link into an anchor
// whose visible text is the text as written.
std::string detectedLinksHTML(std::string_view text);

}  // namespace quill
