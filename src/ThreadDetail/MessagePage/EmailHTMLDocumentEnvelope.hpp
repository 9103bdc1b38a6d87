#pragma once

// The fixed document every message body is shown in: a fixed head (viewport, content-security
// policy, base style sheet) and a body that holds each part of the message body as inert text,
// one textarea each. The view's own script (MessagePageScripts::shownParts) has the engine read
// each part alone and puts it in its place before the page is laid out, so the engine's own
// parser is the only one that ever reads a body, and nothing in one part reaches another.
// Pure; never fails; linear in the body's length and callable on any thread.

#include <string>
#include <string_view>

namespace quill {

class EmailHTMLDocumentEnvelope {
public:
    EmailHTMLDocumentEnvelope() = delete;

    // The page for a body as it is stored (one HTML text, or several parts).
    static std::string wrappedHTML(std::string_view storedHTML, bool loadExternalImages);

    // The policy of the envelope's meta element, also the web view's default policy.
    static std::string contentSecurityPolicy(bool loadExternalImages);
};

}  // namespace quill
