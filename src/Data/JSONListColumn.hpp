#pragma once

// Lists of strings kept as compact JSON array text in one column: label ids and recipient
// addresses. Every list column and every label token is written by encodeJSONStringList /
// encodeJSONString, so an id stands in the stored text byte for byte as in its token.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The JSON string value of `text` with its quotes: `"`, `\` and `/` escaped (the latter as
// "\/"), control characters escaped, everything else (non-ASCII included) as UTF-8.
// nullopt when `text` is not valid UTF-8.
std::optional<std::string> encodeJSONString(std::string_view text);

// A compact JSON array of the strings, in order, duplicates kept: "[]" for none.
// nullopt when an element is not valid UTF-8.
std::optional<std::string> encodeJSONStringList(const std::vector<std::string>& list);

// Any well-formed JSON array of strings; every other text (empty, not JSON, not an array,
// a non-string element) reads as the empty list.
std::vector<std::string> decodeJSONStringList(std::string_view text);

}  // namespace quill
