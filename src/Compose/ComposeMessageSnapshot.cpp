/*
 * Copies a compose state into plain values and turns that copy into an encoded MIME message. The
 * encoding formats the addresses, makes a MIME part of each attachment and asks for the HTML
 * alternative, which is the editor's HTML, the quoted block, or typed text joined to the block.
 * That choice rests on byte positions in the plain body: what precedes the block's text as opened
 * counts as typed. Where the editor has HTML of its own, it is cut at the same byte. Nothing reads
 * the state after construction, so the result depends on the copy alone.
 */
#include "Compose/ComposeMessageSnapshot.hpp"

#include <map>

#include "API/MIMEEncoder.hpp"
#include "Compose/ComposeBodyContent.hpp"
#include "Compose/ComposeQuotedBlock.hpp"
#include "Compose/ComposeState.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Shared/HTMLText.hpp"

namespace quill {

namespace {

// Each address as a header value, with its display name when it has one.
std::vector<std::string> formatted(const std::vector<std::string>& addresses, const std::map<std::string, std::string>& names) {
    std::vector<std::string> out;
    out.reserve(addresses.size());
    for (const std::string& address : addresses) {
        // The names are keyed by lower-case address, so only the lookup is lowered; the header
        // keeps the address as it was entered.
        auto name = names.find(unicode::lowercased(address));
        out.push_back(MIMEEncoder::formattedAddress(name == names.end() ? std::nullopt : std::optional(name->second), address));
    }
    return out;
}

}  // namespace

ComposeMessageSnapshot::ComposeMessageSnapshot(const ComposeState& state)
    : mode(state.mode()),
      fromEmail(state.fromEmail()),
      fromDisplayName(state.fromDisplayName()),
      toRecipients(state.toRecipients.get()),
      ccRecipients(state.ccRecipients.get()),
      bccRecipients(state.bccRecipients.get()),
      toRecipientNames(state.toRecipientNames.get()),
      ccRecipientNames(state.ccRecipientNames.get()),
      bccRecipientNames(state.bccRecipientNames.get()),
      subject(state.subject.get()),
      body(state.body.get()),
      htmlBody(state.htmlBody.get()),
      openedBlockText(state.openedBlockText()),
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
    return MIMEEncoder::base64URLEncodedMessage(from, formatted(toRecipients, toRecipientNames),
                                                formatted(ccRecipients, ccRecipientNames),
                                                formatted(bccRecipients, bccRecipientNames), subject, body, html, parts,
                                                inReplyTo, references);
}

std::optional<std::string> ComposeMessageSnapshot::htmlBodyForSending() const {
    std::optional<std::string> editorHTML;
    // HTML of nothing but white space counts as none, so it is never sent as the alternative.
    if (richHTMLBody && !unicode::trimmed(*richHTMLBody).empty()) editorHTML = richHTMLBody;
    // Keyed to the block, not the mode: a reopened draft holds it in a new message. The block says
    // what the text from its heading on said when the window opened, and nothing else.
    if (!htmlBody || !openedBlockText || !body.ends_with(*openedBlockText)) return editorHTML;
    // Cannot wrap below zero, because the body was just found to end with the block's text. A body
    // of 50 bytes with a block text of 30 leaves 20 typed.
    std::size_t typedLength = body.size() - openedBlockText->size();
    // A reopened draft's own HTML already holds the block: it goes as it came until the editor
    // reports an edit.
    if (editorHTML && ComposeQuotedBlock::wholeStart(*editorHTML, *htmlBody) != std::string::npos) return editorHTML;
    // Trimmed for the emptiness test and the plain case only; typedLength keeps the white space,
    // since the cut below counts bytes of the untrimmed body.
    std::string typed(unicode::trimmed(std::string_view(body).substr(0, typedLength)));
    if (typed.empty()) return htmlBody;
    if (!editorHTML) return "<div>" + escapedHTMLWithLineBreaks(typed) + "</div>\n" + *htmlBody;
    std::optional<std::string> typedHTML = editorHTMLBefore(*editorHTML, typedLength);
    // Without a clean cut the editor's HTML goes whole and the block is not appended.
    if (!typedHTML) return editorHTML;
    return std::string(unicode::trimmed(*typedHTML)) + kForwardHTMLGap + *htmlBody;
}

std::optional<std::string> ComposeMessageSnapshot::editorHTMLBefore(const std::string& editorHTML, std::size_t length) const {
    using Segment = ComposeBodyContent::Segment;
    ComposeBodyContent::Restored restored = ComposeBodyContent::restore(editorHTML, attachments);
    std::map<UUID, ComposeAttachment> byID;
    for (const ComposeAttachment& attachment : attachments) byID.emplace(attachment.id, attachment);
    // The offset counts bytes of the body, so it fits the segments only if they serialise back to
    // exactly that body.
    if (restored.dropsFormatting || ComposeBodyContent::serialize(restored.segments, byID).plainText != body)
        return std::nullopt;
    std::vector<Segment> before;
    std::size_t taken = 0;
    for (const Segment& segment : restored.segments) {
        if (taken == length) break;
        // Measured by serialising the segment alone, in the same bytes as the length. With a
        // length of 10 and text runs of 6 and 8 bytes, the first is taken whole and the second cut
        // to its first 4.
        std::size_t size = ComposeBodyContent::serialize({segment}, byID).plainText.size();
        if (taken + size <= length) {
            before.push_back(segment);
            taken += size;
        } else if (segment.isObject) {
            // A picture cannot be split, so a boundary inside its plain text gives no result.
            return std::nullopt;
        } else {
            before.push_back(Segment::textRun(segment.text.substr(0, length - taken)));
            taken = length;
        }
    }
    ComposeBodyContent content = ComposeBodyContent::serialize(before, byID);
    // The serialiser gives HTML only when a picture is present; text without one is escaped here
    // instead.
    return content.html ? std::move(*content.html) : escapedHTMLWithLineBreaks(content.plainText);
}

}  // namespace quill
