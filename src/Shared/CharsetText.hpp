#pragma once

// The text of a MIME text part: its bytes read in the charset the part names, through ICU's
// converters (every charset ICU knows, under any of its aliases). One home for the reader's
// bodies and the composer's reopened drafts. Pure; callable from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// The bytes as UTF-8 text. The charset name is trimmed and looked up as ICU looks names up
// (letter case and punctuation ignored), except that "cp949" and "uhc" name Microsoft's code
// page 949 (ICU's windows-949), as they do in mail. In order:
// 1. An absent name, one ICU does not know, or one that is no charset name at all (a path,
//    options) reads as UTF-8.
// 2. Bytes that are not valid in the named charset but are valid UTF-8 read as UTF-8 (mail
//    that names the wrong charset for its UTF-8 text).
// 3. Otherwise, in a charset ICU knows, each invalid sequence becomes U+FFFD. Without such a
//    charset the bytes read in `fallbackCharset` when one is given, else as UTF-8 with U+FFFD
//    in place of each invalid sequence.
// The result is never absent and always valid UTF-8.
std::string decodedCharsetText(std::string_view bytes, const std::optional<std::string>& charset,
                               const char* fallbackCharset = nullptr);

}  // namespace quill
