#pragma once

// Where the links a message view cancels go: a web page to the desktop's browser, a mailto
// link to a new message. Handed to every view that shows messages; the application routes
// them (AppMessageLinkRouting), tests record them.

#include <string>

namespace quill {

class MessageLinkRouting {
public:
    virtual ~MessageLinkRouting() = default;

    virtual void openWithSystem(const std::string& url) = 0;
    virtual void openMailto(const std::string& url) = 0;
};

}  // namespace quill
