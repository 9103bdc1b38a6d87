#pragma once

// A plain copy of a compose state's message, made on the main actor and encoded on a worker.

#include <map>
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
    // Display names under the address in lower case, written with their addresses.
    std::map<std::string, std::string> toRecipientNames;
    std::map<std::string, std::string> ccRecipientNames;
    std::map<std::string, std::string> bccRecipientNames;
    std::string subject;
    std::string body;
    std::optional<std::string> htmlBody;
    // The body's text from the block's heading on as the window opened with it.
    std::optional<std::string> openedBlockText;
    std::optional<std::string> richHTMLBody;
    std::vector<ComposeAttachment> attachments;
    std::optional<std::string> inReplyTo;
    std::optional<std::string> references;

    ComposeMessageSnapshot() = default;
    explicit ComposeMessageSnapshot(const ComposeState& state);

    // The unpadded base64url of the MIME text; any thread.
    std::string buildEncodedMessage() const;
    // The HTML alternative to send, or to save in a draft; nothing for a plain message. A
    // forwarded or quoted block (`htmlBody`: a forward, or a draft reopened with one) goes only
    // while the body ends with its text as opened (`openedBlockText`), after the text typed above
    // it. Once that text is edited (typed into or below, cut, its heading changed) the HTML is the
    // editor's (none without a picture): never HTML that lacks what was typed or holds what was cut.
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
    // The editor's HTML of the first `length` bytes of the body; nothing when `editorHTML` is not
    // the editor's own or does not read as the body, or `length` falls inside a picture.
    std::optional<std::string> editorHTMLBefore(const std::string& editorHTML, std::size_t length) const;
};

}  // namespace quill
