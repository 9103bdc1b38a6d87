#include "Compose/ComposeMessageSnapshot.hpp"

#include "API/MIMEEncoder.hpp"
#include "Compose/ComposeState.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Shared/HTMLText.hpp"

namespace quill {

ComposeMessageSnapshot::ComposeMessageSnapshot(const ComposeState& state)
    : mode(state.mode()),
      fromEmail(state.fromEmail()),
      fromDisplayName(state.fromDisplayName()),
      toRecipients(state.toRecipients.get()),
      ccRecipients(state.ccRecipients.get()),
      bccRecipients(state.bccRecipients.get()),
      subject(state.subject.get()),
      body(state.body.get()),
      htmlBody(state.htmlBody.get()),
      richHTMLBody(state.richHTMLBody.get()),
      attachments(state.attachments.get()),
      inReplyTo(state.inReplyTo()),
      references(state.references()) {}

std::string ComposeMessageSnapshot::buildEncodedMessage() const {
    std::string from = MIMEEncoder::formattedAddress(fromDisplayName, fromEmail);
    std::optional<std::string> html = htmlBodyForSending();
    std::vector<MIMEAttachment> parts;
    parts.reserve(attachments.size());
    for (const auto& attachment : attachments) {
        parts.push_back(MIMEAttachment{attachment.filename, attachment.mimeType, attachment.bytes(),
                                       attachment.isInline() ? MIMEAttachmentDisposition::inline_
                                                             : MIMEAttachmentDisposition::attachment,
                                       attachment.contentID});
    }
    return MIMEEncoder::base64URLEncodedMessage(from, toRecipients, ccRecipients, bccRecipients, subject, body, html,
                                                parts, inReplyTo, references);
}

std::optional<std::string> ComposeMessageSnapshot::htmlBodyForSending() const {
    bool editorHTMLCounts = richHTMLBody && !unicode::trimmed(*richHTMLBody).empty();
    // Keyed to the block, not the mode: a reopened forward's draft holds it in a new message.
    bool splicesForward = htmlBody.has_value();
    if (editorHTMLCounts) {
        if (!splicesForward) return *richHTMLBody;
        return forwardHTMLBodyForSending(*richHTMLBody, *htmlBody);
    }
    if (!splicesForward) return htmlBody;
    std::size_t marker = body.find(kForwardMarker);
    if (marker == std::string::npos) return htmlBody;
    std::string typed(unicode::trimmed(std::string_view(body).substr(0, marker)));
    if (typed.empty()) return htmlBody;
    std::string escaped = escapedHTML(typed);
    std::string lines;
    for (char c : escaped) {
        if (c == '\n')
            lines += "<br>";
        else
            lines += c;
    }
    return "<div>" + lines + "</div>\n" + *htmlBody;
}

std::string ComposeMessageSnapshot::forwardHTMLBodyForSending(const std::string& editorHTML,
                                                             const std::string& forwardedHTML) const {
    std::size_t marker = editorHTML.find(kForwardMarker);
    if (marker == std::string::npos) return editorHTML;
    std::string typed(unicode::trimmed(std::string_view(editorHTML).substr(0, marker)));
    if (typed.empty()) return forwardedHTML;
    return typed + kForwardHTMLGap + forwardedHTML;
}

}  // namespace quill
