#pragma once

// The message views' pool as the lists see it: whether a finished pre-render of a message
// waits, and starting one (html as stored, remote images allowed), so that opening one of
// the first rows shows its newest body at once. The application lends its pool
// (WebViewPoolPrerendering).

#include <string>

namespace quill {

class MessagePrerendering {
public:
    virtual ~MessagePrerendering() = default;

    virtual bool hasPrerendered(const std::string& messageId) const = 0;
    virtual void prerenderMessage(const std::string& messageId, const std::string& html) = 0;
};

}  // namespace quill
