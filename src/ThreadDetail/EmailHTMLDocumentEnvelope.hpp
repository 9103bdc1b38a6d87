#pragma once

// The fixed document every message body is shown in: the body is split into its html and
// body start-tag attributes, its head content and its body content, and rebuilt under a
// fixed viewport, content-security policy and base style sheet. Pure; never fails.

#include <string>
#include <string_view>

namespace quill {

class EmailHTMLDocumentEnvelope {
public:
    explicit EmailHTMLDocumentEnvelope(std::string_view rawHTML);

    const std::string& htmlAttributes() const { return htmlAttributes_; }
    const std::string& head() const { return head_; }
    const std::string& bodyAttributes() const { return bodyAttributes_; }
    const std::string& body() const { return body_; }

    std::string wrappedHTML(bool loadExternalImages) const;

    // The policy of the envelope's meta element, also the web view's default policy.
    static std::string contentSecurityPolicy(bool loadExternalImages);

private:
    std::string htmlAttributes_;
    std::string head_;
    std::string bodyAttributes_;
    std::string body_;
};

}  // namespace quill
