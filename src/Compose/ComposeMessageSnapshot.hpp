#pragma once

// A plain copy of a compose state's message, made on the main actor and encoded on a worker.

#include <optional>
#include <string>
#include <vector>

#include "Compose/ComposeAttachment.hpp"
#include "Compose/ComposeMode.hpp"

namespace quill {

class ComposeState;

struct ComposeMessageSnapshot {
    ComposeMode mode = ComposeMode::new_;
    std::string fromEmail;
    std::optional<std::string> fromDisplayName;
    std::vector<std::string> toRecipients;
    std::vector<std::string> ccRecipients;
    std::vector<std::string> bccRecipients;
    std::string subject;
    std::string body;
    std::optional<std::string> htmlBody;
    std::optional<std::string> richHTMLBody;
    std::vector<ComposeAttachment> attachments;
    std::optional<std::string> inReplyTo;
    std::optional<std::string> references;

    ComposeMessageSnapshot() = default;
    explicit ComposeMessageSnapshot(const ComposeState& state);

    // The unpadded base64url of the MIME text; any thread.
    std::string buildEncodedMessage() const;
    // The HTML alternative to send; nothing for a plain message. While the message holds a
    // forwarded or quoted block (`htmlBody`: a forward, or a draft reopened with one), the text
    // typed above the block's heading line goes before it; with that line gone, only the editor's
    // HTML goes (none without a picture).
    std::optional<std::string> htmlBodyForSending() const;

    // The line the forward factory starts the forwarded block of the plain body with.
    static constexpr const char* kForwardMarker = "---------- Forwarded message ----------";
    // How the forward factory's HTML block starts.
    static constexpr const char* kForwardHTMLHeading =
        "<br><br>\n<div class=\"gmail_quote\">\n<div dir=\"ltr\" class=\"gmail_attr\">---------- Forwarded message "
        "---------<br>\nFrom: ";
    // What sending puts between the editor's HTML of the typed text and the forwarded block.
    static constexpr const char* kForwardHTMLGap = "<br><br>\n";

private:
    std::string forwardHTMLBodyForSending(const std::string& editorHTML, const std::string& forwardedHTML,
                                          const std::string& heading) const;
};

}  // namespace quill
