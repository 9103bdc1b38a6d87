#pragma once

// Percent-encoding (RFC 3986) for every URL, query and form body the application writes or
// reads: upper-case "%XX" escapes, and only the unreserved characters left as they are
// unless a caller allows more.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Text/ASCII.hpp"

namespace quill {

// Letters, digits, "-", ".", "_" and "~".
constexpr bool isURLUnreserved(char c) {
    return isASCIIAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Appends "%XX" for one byte.
void appendPercentEscape(std::string& out, unsigned char byte);

// Escapes every byte except the unreserved characters and those in `alsoAllowed`. A space
// becomes "%20", in a form body too.
std::string percentEncoded(std::string_view text, std::string_view alsoAllowed = {});

// Decodes "%XX" escapes (and "+" as a space when `plusIsSpace`, as in queries and form
// bodies). A malformed escape gives nothing, so damaged input is refused, not half-read.
std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace);

}  // namespace quill
