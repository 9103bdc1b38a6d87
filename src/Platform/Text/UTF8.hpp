#pragma once

// Checks of UTF-8 text: well-formed by the Unicode standard, so no overlong forms, no
// surrogates and nothing past U+10FFFF.

#include <string>
#include <string_view>

namespace quill {

// A NUL byte is a character like any other here (JSON escapes it, a message body may hold it).
bool isValidUTF8(std::string_view bytes);

// For text that goes on as a C string or is read back as one: a NUL byte would cut it short.
bool isValidUTF8WithoutNul(std::string_view bytes);

// The bytes as valid UTF-8: each ill-formed sequence (as ICU reads it) becomes U+FFFD.
std::string validUTF8(std::string_view bytes);

}  // namespace quill
