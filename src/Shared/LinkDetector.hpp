#pragma once

// Finds links in plain text: "http://" and "https://" addresses, "www." host names (given
// "http://"), "mailto:" links and bare e-mail addresses (given "mailto:"). Nothing else is
// ever produced, so a message cannot smuggle another scheme into an anchor.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct DetectedLink {
    std::size_t begin = 0;  // byte range of the link as written
    std::size_t end = 0;
    std::string url;        // absolute http, https or mailto URL, ASCII only

    bool operator==(const DetectedLink&) const = default;
};

// Links in text order, not overlapping. Linear in the length of the text.
std::vector<DetectedLink> detectLinks(std::string_view text);

}  // namespace quill
