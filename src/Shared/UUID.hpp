#pragma once

#include <string>
#include <string_view>

namespace quill {

// A fresh random (version 4) UUID in its canonical upper-case text form.
std::string makeUUIDString();

// True when `text` is a UUID in canonical form (36 characters with hyphens), in upper or
// lower case.
bool isUUIDString(std::string_view text);

// The canonical upper-case form of a UUID text, or the empty string when it is none.
std::string upperCaseUUIDString(std::string_view text);

}  // namespace quill
