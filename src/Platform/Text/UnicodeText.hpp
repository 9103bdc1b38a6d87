#pragma once

// Text rules for what people write, in any script: Unicode lower-casing in no locale, case
// folding, and trimming of Unicode white space. Texts are UTF-8; a malformed sequence is kept as it is
// and never trimmed away.

#include <string>
#include <string_view>

namespace quill::unicode {

std::string lowercased(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Equal under Unicode full case folding, as a reader compares text ignoring case ("Straße"
// and "STRASSE" are).
bool equalsFoldingCase(std::string_view a, std::string_view b);
// Removes Unicode white space and line breaks from both ends.
std::string_view trimmed(std::string_view text);
// Removes blanks of any script and tabs from both ends, but not line breaks.
std::string_view trimmedBlanks(std::string_view text);

}  // namespace quill::unicode
