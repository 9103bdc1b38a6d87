#pragma once

// How a message body shown as HTML is kept as one text: a lone HTML text as it came, or the
// texts of several parts (a body and a mailing list's footer, say) each kept whole and apart,
// so that each can be read alone wherever the body is shown or read. Nothing is parsed or
// changed: the parts come back byte for byte. Pure; callable from any thread; linear time.
//
// Several parts are written as
//     <!--quillpost-parts N-->PART<!--quillpost-part N-->PART…
// where N is a number whose separator no part holds. A reader that knows nothing of this
// sees the parts one after another, between comments.

#include <string>
#include <string_view>
#include <vector>

namespace quill {

class HTMLBodyParts {
public:
    HTMLBodyParts() = delete;

    // The stored text of these parts. One part is written as it came unless it could be read
    // as several.
    static std::string joined(const std::vector<std::string>& parts);

    // The parts of a stored text: the whole text when it is not several parts. The views refer
    // into `stored`.
    static std::vector<std::string_view> split(std::string_view stored);
};

}  // namespace quill
