#pragma once

// Text rules shared by the wire records and the MIME code: Unicode lower-casing (not only
// ASCII) and trimming of Unicode white space and line breaks. Texts are UTF-8.

#include <string>
#include <string_view>

namespace quill::wiretext {

std::string lowercased(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Equal under Unicode full case folding, as a reader compares text ignoring case ("Straße"
// and "STRASSE" are).
bool equalsFoldingCase(std::string_view a, std::string_view b);
// Removes Unicode white space and line breaks from both ends.
std::string_view trimmed(std::string_view text);
// Removes blanks of any script and tabs from both ends, but not line breaks.
std::string_view trimmedBlanks(std::string_view text);
bool isASCII(std::string_view text);

}  // namespace quill::wiretext
