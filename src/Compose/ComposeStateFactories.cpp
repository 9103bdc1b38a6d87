// The starting states of replies, forwards and drafts, built from stored mail.

#include <unicode/datefmt.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <map>
#include <memory>
#include <set>

#include "API/MIMEHeaderText.hpp"
#include "Compose/ComposeBodyContent.hpp"
#include "Compose/ComposeMessageSnapshot.hpp"
#include "Compose/ComposeQuotedBlock.hpp"
#include "Compose/ComposeState.hpp"
#include "Compose/LoadedDraft.hpp"
#include "Data/Draft.hpp"
#include "Data/GmailMessage.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Shared/CorrespondentName.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "Shared/HTMLText.hpp"
#include "Shared/HTMLTextReading.hpp"

namespace quill {

namespace {

bool isLineBreak(UChar32 c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Line breaks folded to one blank each (a CR LF pair counts once), then horizontal white
// space trimmed at both ends: a subject never carries a line break into the new message.
std::string foldedSubject(const std::string& subject) {
    std::string folded;
    folded.reserve(subject.size());
    const char* s = subject.data();
    int32_t length = static_cast<int32_t>(subject.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && isLineBreak(c)) {
            if (c == '\r' && i < length && s[i] == '\n') ++i;
            folded += ' ';
        } else {
            folded.append(s + start, static_cast<std::size_t>(i - start));
        }
    }
    return std::string(unicode::trimmedBlanks(folded));
}

std::string prefixed(const std::string& subject, const char* lowerPrefix, const char* prefix) {
    std::string trimmed = foldedSubject(subject);
    if (unicode::lowercased(trimmed).starts_with(lowerPrefix)) return trimmed;
    return prefix + trimmed;
}

std::string trimmedText(const std::string& text) { return std::string(unicode::trimmed(text)); }

bool sameAddress(const std::string& a, const std::string& b) { return unicode::lowercased(a) == unicode::lowercased(b); }

std::optional<std::string> buildReferences(const std::optional<std::string>& existing,
                                           const std::optional<std::string>& messageId) {
    std::vector<std::string> parts;
    if (existing && !existing->empty()) parts.push_back(*existing);
    if (messageId && !messageId->empty()) parts.push_back(*messageId);
    if (parts.empty()) return std::nullopt;
    std::string joined = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) joined += " " + parts[i];
    return joined;
}

std::string bodyText(const GmailMessage& message) {
    if (message.bodyPlainText) {
        std::string plain = trimmedText(*message.bodyPlainText);
        if (!plain.empty()) return plain;
    }
    if (message.bodyHTML) {
        std::string text;
        // Each part's words as the reader shows them.
        for (std::string_view part : HTMLBodyParts::split(*message.bodyHTML)) {
            std::string words = HTMLTextReading::words(part);
            if (words.empty()) continue;
            if (!text.empty()) text += "\n\n";
            text += words;
        }
        return text;
    }
    return {};
}

std::string quoteBody(const GmailMessage& message) {
    std::string text = bodyText(message);
    std::string quoted;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (!quoted.empty() || start > 0) quoted += "\n";
        quoted += "> " + text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "On " + ComposeState::composedDateText(message.internalDate) + ", " +
           CorrespondentName::shownFor(message.senderName, message.senderEmail) + " wrote:\n" + quoted;
}

// `list` without `self` and without repeats, each compared in lower case, in order.
std::vector<std::string> othersThan(const std::vector<std::string>& list, const std::string& self,
                                    std::vector<std::string> start = {}) {
    std::vector<std::string> out = std::move(start);
    for (const auto& address : list) {
        if (sameAddress(address, self)) continue;
        bool taken = false;
        for (const auto& kept : out) taken = taken || sameAddress(kept, address);
        if (!taken) out.push_back(address);
    }
    return out;
}

bool isOwnMessage(const GmailMessage& message, const std::string& fromEmail) {
    return sameAddress(message.senderEmail, fromEmail);
}

// A reply to a message the account itself sent goes to that message's recipients.
std::vector<std::string> ownMessageRecipients(const GmailMessage& message, const std::string& fromEmail) {
    std::vector<std::string> to = othersThan(message.decodedToRecipients(), fromEmail);
    if (to.empty()) to = othersThan(message.decodedCcRecipients(), fromEmail);
    if (to.empty()) to.push_back(message.senderEmail);
    return to;
}

std::vector<std::string> buildReplyAllTo(const GmailMessage& message, const std::string& fromEmail) {
    if (isOwnMessage(message, fromEmail)) {
        std::vector<std::string> to = othersThan(message.decodedToRecipients(), fromEmail);
        if (to.empty()) to = ownMessageRecipients(message, fromEmail);
        return to;
    }
    return othersThan(message.decodedToRecipients(), fromEmail, {message.senderEmail});
}

std::vector<std::string> buildReplyAllCc(const GmailMessage& message, const std::string& fromEmail,
                                         const std::vector<std::string>& toRecipients) {
    std::set<std::string> taken;
    for (const auto& address : toRecipients) taken.insert(unicode::lowercased(address));
    std::vector<std::string> cc;
    for (const auto& address : message.decodedCcRecipients()) {
        if (sameAddress(address, fromEmail) || taken.count(unicode::lowercased(address))) continue;
        cc.push_back(address);
    }
    return cc;
}

// The forwarded message's correspondents, their addresses as they are shown.
std::string senderText(const GmailMessage& message) {
    std::string address = CorrespondentName::shownAddress(message.senderEmail);
    if (message.senderName) return *message.senderName + " <" + address + ">";
    return address;
}

std::string forwardBody(const GmailMessage& message) {
    return std::string(ComposeMessageSnapshot::kForwardMarker) + "\nFrom: " + senderText(message) +
           "\nDate: " + ComposeState::composedDateText(message.internalDate) + "\nSubject: " + message.subject +
           "\nTo: " + CorrespondentName::shownAddresses(message.decodedToRecipients()) + "\n\n" + bodyText(message);
}

// The forwarded message's HTML. Its parts, when it has several, go one after another, each in
// a block of its own: the forward is one HTML text, read by the recipient's client as one page.
// Each part goes as the part reader wrote it, checked to read back apart from the parts after
// it; a part it did not write (or read) goes as its words.
std::optional<std::string> originalForwardHTML(const GmailMessage& message,
                                               const std::vector<std::optional<ForwardPart>>& readParts) {
    if (message.bodyHTML) {
        std::vector<std::string_view> parts = HTMLBodyParts::split(*message.bodyHTML);
        std::string html;
        // An answer of another count is for other parts: none of it is taken.
        bool answered = readParts.size() == parts.size();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts.size() == 1) {
                html = trimmedText(std::string(parts[i]));
                break;
            }
            const std::optional<ForwardPart>* read = answered && readParts[i] ? &readParts[i] : nullptr;
            std::string written;
            if (read && (*read)->isHTML) {
                written = trimmedText((*read)->text);
            } else {
                written = escapedHTMLWithLineBreaks(trimmedText(read ? (*read)->text : HTMLTextReading::words(parts[i])));
            }
            if (!written.empty()) html += "<div>" + written + "</div>\n";
        }
        if (!html.empty()) return html;
    }
    std::string text = bodyText(message);
    if (text.empty()) return std::nullopt;
    return escapedHTMLWithLineBreaks(text);
}

std::optional<std::string> forwardHTMLBody(const GmailMessage& message,
                                           const std::vector<std::optional<ForwardPart>>& readParts) {
    std::optional<std::string> original = originalForwardHTML(message, readParts);
    if (!original) return std::nullopt;
    return ComposeMessageSnapshot::kForwardHTMLHeading + escapedHTML(senderText(message)) + "<br>\nDate: " +
           escapedHTML(ComposeState::composedDateText(message.internalDate)) + "<br>\nSubject: " +
           escapedHTML(message.subject) + "<br>\nTo: " +
           escapedHTML(CorrespondentName::shownAddresses(message.decodedToRecipients())) + "<br>\n</div>\n<br>\n" +
           *original + "\n</div>";
}

// What a reopened draft's editor starts from.
struct ReopenedBody {
    std::string body;
    // The state's HTML for the editor's content, sent until the editor reports another.
    std::optional<std::string> editorHTML;
    // The forwarded or quoted block, which the text typed above it is sent before.
    std::optional<std::string> forwardedHTML;
    std::set<UUID> shownPictures;

    // The text becomes the HTML's, with each picture where the HTML has it.
    void readFromHTML(const ComposeBodyContent::Restored& restored, const std::vector<ComposeAttachment>& attachments) {
        std::map<UUID, ComposeAttachment> byID;
        for (const ComposeAttachment& attachment : attachments) byID.emplace(attachment.id, attachment);
        body = ComposeBodyContent::serialize(restored.segments, byID).plainText;
        for (const auto& segment : restored.segments)
            if (segment.attachmentID) shownPictures.insert(*segment.attachmentID);
    }
};

// A forward's draft saved here: the HTML sending made of the text typed above the plain
// forwarded block and the forwarded block itself. Taken apart again, so that the block keeps
// its own HTML through the next edits as it did in the forward; taken only when sending the
// result unchanged gives the same HTML back, so nothing of a draft made otherwise is lost.
std::optional<ReopenedBody> reopenedForward(const LoadedDraft& draft, const std::vector<ComposeAttachment>& attachments) {
    if (!draft.htmlBody) return std::nullopt;
    const std::string& html = *draft.htmlBody;
    std::size_t block = html.find(ComposeMessageSnapshot::kForwardHTMLHeading);
    std::size_t marker = draft.body.find(ComposeMessageSnapshot::kForwardMarker);
    if (block == std::string::npos || marker == std::string::npos) return std::nullopt;
    ReopenedBody reopened{draft.body, std::nullopt, html.substr(block), {}};
    // Text typed with a picture went as the editor's HTML up to the marker and a gap; the
    // editor's HTML of the rest is that of the plain forwarded block.
    std::string_view typed = std::string_view(html).substr(0, block);
    if (typed.ends_with(ComposeMessageSnapshot::kForwardHTMLGap)) {
        typed.remove_suffix(std::string_view(ComposeMessageSnapshot::kForwardHTMLGap).size());
        std::string editorHTML = std::string(typed) + escapedHTMLWithLineBreaks(draft.body.substr(marker));
        ComposeBodyContent::Restored restored = ComposeBodyContent::restore(editorHTML, attachments);
        if (!restored.dropsFormatting && restored.placesPictures()) {
            reopened.readFromHTML(restored, attachments);
            reopened.editorHTML = std::move(editorHTML);
        }
    }
    ComposeMessageSnapshot unchanged;
    unchanged.body = reopened.body;
    unchanged.htmlBody = reopened.forwardedHTML;
    unchanged.openedBlockText = ComposeQuotedBlock::textFromHeading(reopened.body, *reopened.forwardedHTML);
    unchanged.richHTMLBody = reopened.editorHTML;
    unchanged.attachments = attachments;
    if (unchanged.htmlBodyForSending() != html) return std::nullopt;
    return reopened;
}

// Any other draft: its HTML is sent again as it is until the editor replaces it with the HTML
// of an edited text. A forwarded or quoted block written by any client keeps its HTML through
// the edits above it, with what is typed there going before it, when the HTML has nothing after
// it and its heading line stands in the text; an edit from the heading on ends that.
ReopenedBody reopenedDraft(const LoadedDraft& draft, const std::vector<ComposeAttachment>& attachments) {
    ReopenedBody reopened{draft.body, draft.htmlBody, std::nullopt, {}};
    if (!draft.htmlBody) return reopened;
    const std::string& html = *draft.htmlBody;
    ComposeBodyContent::Restored restored = ComposeBodyContent::restore(html, attachments);
    // The editor shows each picture where the HTML has it, and its text then reads as the HTML
    // does (a draft written here reads exactly as its plain text); a draft with no plain text
    // opens with the HTML's words.
    bool readsHTML = restored.placesPictures() || unicode::trimmed(draft.body).empty();
    if (readsHTML) reopened.readFromHTML(restored, attachments);
    std::optional<ComposeQuotedBlock> block = ComposeQuotedBlock::find(html);
    // Text after the block (a reply written below a quote) would be left out of what is sent.
    if (!block || !ComposeBodyContent::restore(std::string_view(html).substr(block->end), attachments).segments.empty())
        return reopened;
    std::string blockHTML = html.substr(block->begin, block->end - block->begin);
    std::string heading = ComposeQuotedBlock::heading(blockHTML);
    if (ComposeQuotedBlock::headingStart(reopened.body, heading) == std::string::npos) {
        // The plain alternative does not hold the block as the HTML does: the text is the HTML's.
        if (!readsHTML) reopened.readFromHTML(restored, attachments);
        if (ComposeQuotedBlock::headingStart(reopened.body, heading) == std::string::npos) return reopened;
    }
    reopened.forwardedHTML = std::move(blockHTML);
    return reopened;
}

// The names `names` gives the addresses of `list`.
std::map<std::string, std::string> namesOf(const std::vector<std::string>& list, const std::map<std::string, std::string>& names) {
    std::map<std::string, std::string> out;
    for (const std::string& address : list) {
        std::string key = unicode::lowercased(address);
        if (auto found = names.find(key); found != names.end()) out.emplace(std::move(key), found->second);
    }
    return out;
}

// The names the message gives its addresses, as its headers were read per address when it was
// stored; a message stored before those were kept has its sender's name alone.
std::map<std::string, std::string> namesGivenBy(const GmailMessage& message) {
    std::map<std::string, std::string> names = message.decodedRecipientNames();
    if (!message.recipientNames && message.senderName && !message.senderEmail.empty()) {
        std::string name(unicode::trimmedBlanks(MIMEHeaderText::decodedText(*message.senderName)));
        if (!name.empty()) names.emplace(unicode::lowercased(message.senderEmail), std::move(name));
    }
    return names;
}

}  // namespace

std::string ComposeState::replySubject(const std::string& subject) { return prefixed(subject, "re:", "Re: "); }

std::string ComposeState::forwardSubject(const std::string& subject) { return prefixed(subject, "fwd:", "Fwd: "); }

std::string ComposeState::composedDateText(Date date) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault()));
    if (!format) return {};
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millisecondsSince1970(date)), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::shared_ptr<ComposeState> ComposeState::reply(const GmailMessage& message, const std::string& fromEmail,
                                                  const std::optional<std::string>& fromDisplayName) {
    std::vector<std::string> to = isOwnMessage(message, fromEmail) ? ownMessageRecipients(message, fromEmail)
                                                                   : std::vector<std::string>{message.senderEmail};
    auto state = std::make_shared<ComposeState>(ComposeMode::reply, fromEmail, fromDisplayName, to,
                                                std::vector<std::string>{}, std::vector<std::string>{},
                                                replySubject(message.subject), std::nullopt,
                                                std::vector<ComposeAttachment>{}, message.threadId,
                                                message.messageIdHeader,
                                                buildReferences(message.references, message.messageIdHeader),
                                                quoteBody(message));
    state->toRecipientNames = namesOf(to, namesGivenBy(message));
    return state;
}

std::shared_ptr<ComposeState> ComposeState::replyAll(const GmailMessage& message, const std::string& fromEmail,
                                                     const std::optional<std::string>& fromDisplayName) {
    std::vector<std::string> to = buildReplyAllTo(message, fromEmail);
    std::vector<std::string> cc = buildReplyAllCc(message, fromEmail, to);
    auto state = std::make_shared<ComposeState>(ComposeMode::replyAll, fromEmail, fromDisplayName, to, cc,
                                                std::vector<std::string>{}, replySubject(message.subject), std::nullopt,
                                                std::vector<ComposeAttachment>{}, message.threadId,
                                                message.messageIdHeader,
                                                buildReferences(message.references, message.messageIdHeader),
                                                quoteBody(message));
    std::map<std::string, std::string> names = namesGivenBy(message);
    state->toRecipientNames = namesOf(to, names);
    state->ccRecipientNames = namesOf(cc, names);
    return state;
}

std::vector<std::string> ComposeState::forwardedHTMLParts(const GmailMessage& message) {
    if (!message.bodyHTML) return {};
    std::vector<std::string_view> parts = HTMLBodyParts::split(*message.bodyHTML);
    if (parts.size() < 2) return {};
    return {parts.begin(), parts.end()};
}

std::shared_ptr<ComposeState> ComposeState::forward(const GmailMessage& message, const std::string& fromEmail,
                                                    const std::optional<std::string>& fromDisplayName,
                                                    const std::vector<std::optional<ForwardPart>>& readParts) {
    return std::make_shared<ComposeState>(ComposeMode::forward, fromEmail, fromDisplayName, std::vector<std::string>{},
                                          std::vector<std::string>{}, std::vector<std::string>{},
                                          forwardSubject(message.subject), forwardHTMLBody(message, readParts),
                                          std::vector<ComposeAttachment>{}, std::nullopt, std::nullopt, std::nullopt,
                                          forwardBody(message));
}

std::shared_ptr<ComposeState> ComposeState::fromDraft(const Draft& draft, const std::string& fromEmail,
                                                      const std::optional<std::string>& fromDisplayName) {
    auto state = std::make_shared<ComposeState>(ComposeMode::new_, fromEmail, fromDisplayName, draft.decodedToRecipients(),
                                                std::vector<std::string>{}, std::vector<std::string>{}, draft.subject,
                                                std::nullopt, std::vector<ComposeAttachment>{}, draft.threadId,
                                                std::nullopt, std::nullopt, std::nullopt);
    state->setOpeningBody(draft.bodyPlainText);
    state->draftId = draft.draftId;
    return state;
}

std::shared_ptr<ComposeState> ComposeState::fromDraft(const LoadedDraft& draft, const std::string& fromEmail,
                                                      const std::optional<std::string>& fromDisplayName) {
    std::vector<ComposeAttachment> attachments = draft.attachments;
    std::optional<ReopenedBody> ownForward = reopenedForward(draft, attachments);
    ReopenedBody reopened = ownForward ? std::move(*ownForward) : reopenedDraft(draft, attachments);
    // An inline part the body does not show would leave the message at the editor's first
    // report; it stays as a file instead.
    for (ComposeAttachment& attachment : attachments) {
        if (!attachment.isInline() || reopened.shownPictures.count(attachment.id)) continue;
        attachment.disposition = ComposeAttachmentDisposition::attachment;
        attachment.contentID = std::nullopt;
    }
    auto state = std::make_shared<ComposeState>(ComposeMode::new_, fromEmail, fromDisplayName, draft.toRecipients,
                                                draft.ccRecipients, draft.bccRecipients, draft.subject,
                                                std::move(reopened.forwardedHTML), std::move(attachments), draft.threadId,
                                                draft.inReplyTo, draft.references, std::nullopt);
    state->toRecipientNames = namesOf(draft.toRecipients, draft.recipientNames);
    state->ccRecipientNames = namesOf(draft.ccRecipients, draft.recipientNames);
    state->bccRecipientNames = namesOf(draft.bccRecipients, draft.recipientNames);
    state->setOpeningBody(std::move(reopened.body));
    state->richHTMLBody = std::move(reopened.editorHTML);
    state->draftId = draft.draftId;
    return state;
}

}  // namespace quill
