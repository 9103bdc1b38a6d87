#include "Compose/ComposeMessageSnapshot.hpp"

#include "API/MIMEEncoder.hpp"
#include "Compose/ComposeQuotedBlock.hpp"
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
    std::optional<std::string> editorHTML;
    if (richHTMLBody && !unicode::trimmed(*richHTMLBody).empty()) editorHTML = richHTMLBody;
    // Keyed to the block, not the mode: a reopened draft holds it in a new message.
    if (!htmlBody) return editorHTML;
    // A reopened draft's own HTML already holds the block: it goes as it came until the editor
    // reports an edit.
    if (editorHTML && ComposeQuotedBlock::wholeStart(*editorHTML, *htmlBody) != std::string::npos) return editorHTML;
    std::string heading = ComposeQuotedBlock::heading(*htmlBody);
    if (editorHTML) return forwardHTMLBodyForSending(*editorHTML, *htmlBody, heading);
    std::size_t block = ComposeQuotedBlock::headingStart(body, heading);
    // With the block's heading edited away, or the block deleted, nothing tells what was typed
    // from what was forwarded: the message goes as its plain text alone rather than as HTML
    // that may lack what was typed.
    if (block == std::string::npos) return std::nullopt;
    std::string typed(unicode::trimmed(std::string_view(body).substr(0, block)));
    if (typed.empty()) return htmlBody;
    return "<div>" + escapedHTMLWithLineBreaks(typed) + "</div>\n" + *htmlBody;
}

std::string ComposeMessageSnapshot::forwardHTMLBodyForSending(const std::string& editorHTML, const std::string& forwardedHTML,
                                                             const std::string& heading) const {
    std::size_t block = ComposeQuotedBlock::headingStart(editorHTML, escapedHTML(heading));
    if (block == std::string::npos) return editorHTML;
    std::string typed(unicode::trimmed(std::string_view(editorHTML).substr(0, block)));
    if (typed.empty()) return forwardedHTML;
    return typed + kForwardHTMLGap + forwardedHTML;
}

}  // namespace quill
