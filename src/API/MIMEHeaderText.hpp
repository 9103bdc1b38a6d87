#pragma once

// Header values of a MIME message read as text: encoded words (RFC 2047), parameters in
// sections with a charset (RFC 2231), and raw bytes, each turned into UTF-8 by the same
// charset decoding as the message's text parts, so a subject or a file name reads as a body
// in the same charset does. The reader of whole messages (a reopened draft) uses it; mail
// fetched from the service comes with its headers already decoded. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace quill::MIMEHeaderText {

// An unstructured value such as a subject, as written after the colon: unfolded; each encoded
// word decoded in the charset it names (a language after "*" ignored), the white space between
// two encoded words dropped, and neighbouring words of one charset joined before decoding (a
// character may be split between them); a word that does not decode stays as written. Text
// outside encoded words reads as UTF-8, else as Windows-1252. Always valid UTF-8.
std::string decodedText(std::string_view raw);

// The parameter `name` (any letter case) of a structured value such as Content-Type or
// Content-Disposition, as written after the colon. Its RFC 2231 form ("name*", or the sections
// "name*0", "name*1"… joined in their order, then read in the charset the first names) when
// that gives any text; otherwise the plain form (a token or a quoted string, with any encoded
// word in it decoded); the first occurrence counts. Absent when the value has neither form; an
// empty text when what it has is empty.
std::optional<std::string> parameter(std::string_view raw, std::string_view name);

}  // namespace quill::MIMEHeaderText
