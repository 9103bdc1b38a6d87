#pragma once

#include <string>
#include <string_view>

namespace quill {

// Re-serialises the attribute text of an HTML start tag as a browser would read it: every
// attribute as name="value" with the quotation mark escaped, names lower-cased, a repeated
// name dropped (the first wins, as in HTML), and names that no tag could carry (quotes, "<",
// "=" inside) dropped. Whatever the sender wrote, the result cannot end the tag or open
// another one. Character references in values are kept as written.
std::string reserializedStartTagAttributes(std::string_view attributes);

}  // namespace quill
