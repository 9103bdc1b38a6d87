#pragma once

// One HTML part of a forwarded message as it goes, read as the message reader reads it: the
// part written again from that reading, checked to read back closed, apart and with its own
// words; or, when it does not, only its words.

#include <string>
#include <utility>

namespace quill {

struct ForwardPart {
    // HTML to put in the part's own block, or plain text to escape there.
    bool isHTML = false;
    std::string text;

    static ForwardPart html(std::string html) { return {true, std::move(html)}; }
    static ForwardPart words(std::string words) { return {false, std::move(words)}; }
    bool operator==(const ForwardPart&) const = default;
};

}  // namespace quill
