#pragma once

// Where the link clicks a message body cancels go. Replaceable so that the application
// routes mailto to the composer and tests observe what was opened.

#include <functional>
#include <string>

namespace quill {

struct MessageLinkRouting {
    std::function<void(const std::string&)> openWithSystem;
    std::function<void(const std::string&)> openMailto;
    static MessageLinkRouting& shared();
};

}  // namespace quill
