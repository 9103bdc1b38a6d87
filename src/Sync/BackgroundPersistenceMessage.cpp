// The message upsert of the persistence actor and its address-header helpers.

#include <charconv>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "API/AddressHeader.hpp"
#include "Data/JSONListColumn.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Sync/BackgroundPersistence.hpp"
#include "Sync/PersistenceError.hpp"

namespace quill {

namespace {

// The label checks of persistMessage go through this; the comparison is exact, so case matters.
bool holds(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Where the comments that end an address value begin ("addr (Name)", RFC 5322); nothing when
// the value does not end with a closed comment. Quoted strings hide parentheses; comments nest;
// a quoted pair hides the character after it.
std::optional<std::size_t> trailingComments(std::string_view value) {
    std::optional<std::size_t> found;
    bool quoted = false;
    int depth = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (depth > 0 || quoted) {
            // The skipped character can neither close nor nest anything, so "(a \) b)" is one
            // comment that ends at its last parenthesis.
            if (c == '\\')
                ++i;
            else if (depth > 0 && c == '(')
                ++depth;
            else if (depth > 0 && c == ')')
                --depth;
            else if (depth == 0 && c == '"')
                quoted = false;
        } else if (c == '(') {
            depth = 1;
            if (!found) found = i;
        } else if (c == '"') {
            quoted = true;
            found.reset();
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            found.reset();
        }
    }
    // An unclosed comment or quote gives no reliable place to cut, so the caller keeps the whole
    // text.
    if (depth > 0 || quoted) return std::nullopt;
    return found;
}

// The address of one entry of an address list as the store has always kept it: the text in its
// last angle brackets, else the whole entry, trimmed, without the comments that end it.
std::string bareAddress(std::string_view value) {
    std::string_view trimmed = unicode::trimmedBlanks(value);
    if (auto comments = trailingComments(trimmed)) {
        // The comments go before the brackets are searched, or a "<" inside a comment would be
        // taken for the address. An entry that is nothing but a comment stays whole instead of
        // becoming empty.
        std::string_view address = unicode::trimmedBlanks(trimmed.substr(0, *comments));
        if (!address.empty()) trimmed = address;
    }
    std::size_t open = trimmed.rfind('<');
    std::size_t close = trimmed.rfind('>');
    // Without a "<" … ">" pair in that order the whole text is the address.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::string(trimmed);
    return std::string(trimmed.substr(open + 1, close - open - 1));
}

}  // namespace

// MARK: Address headers

BackgroundPersistence::ParsedAddress BackgroundPersistence::parseSender(std::string_view value) {
    // The parser decides first; bareAddress is only the fallback for a value without a mailbox. An
    // empty value that reaches the fallback yields an empty address.
    std::vector<AddressHeader::Mailbox> mailboxes = AddressHeader::mailboxes(value);
    if (mailboxes.empty()) return {std::nullopt, bareAddress(value)};
    AddressHeader::Mailbox& first = mailboxes.front();
    // A missing name is stored as no value, not as an empty string.
    if (first.name.empty()) return {std::nullopt, std::move(first.address)};
    return {std::move(first.name), std::move(first.address)};
}

std::vector<std::string> BackgroundPersistence::splitEmailHeader(std::string_view header) {
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    int depth = 0;
    int commentDepth = 0;
    bool escaped = false;
    auto finish = [&] {
        // The entry is a view into current, so it must be copied into the list before current is
        // cleared.
        std::string_view entry = unicode::trimmed(current);
        if (!entry.empty()) entries.emplace_back(entry);
        current.clear();
    };
    // Byte by byte: the structural characters are ASCII and never part of a UTF-8 sequence.
    for (char c : header) {
        // A comment ("(…)", outside quotes) hides every other structural character.
        if (!quoted && (commentDepth > 0 || c == '(')) {
            // The parenthesis that opens a comment also comes through here and raises the depth
            // from 0 to 1, so opening and nesting share one branch. The backslash is remembered
            // for just one character.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '(')
                ++commentDepth;
            else if (c == ')')
                --commentDepth;
            current += c;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '<') {
            ++depth;
        } else if (c == '>') {
            // Held at 0 because a stray ">" would otherwise make the depth negative, and the next
            // commas would no longer split.
            depth = std::max(depth - 1, 0);
        } else if (c == ',' && !quoted && depth == 0) {
            finish();
            continue;
        }
        current += c;
    }
    // The last entry has no comma after it; a trailing comma leaves only blank text here, which is
    // dropped.
    finish();
    return entries;
}

std::string BackgroundPersistence::encodeRecipients(const std::optional<std::string>& header) {
    if (!header || header->empty()) return "[]";
    std::vector<std::string> addresses;
    for (const std::string& entry : splitEmailHeader(*header)) {
        std::string email = bareAddress(entry);
        if (!email.empty()) addresses.push_back(std::move(email));
    }
    return encodeJSONStringList(addresses).value_or("[]");
}

std::map<std::string, std::string> BackgroundPersistence::recipientNames(
    const std::vector<std::optional<std::string>>& headers) {
    // Since emplace never replaces an entry, the order of the headers decides which name an
    // address gets. Keys are in lower case, so a lookup must lower the address too.
    std::map<std::string, std::string> names;
    for (const std::optional<std::string>& header : headers) {
        if (!header) continue;
        for (AddressHeader::Mailbox& mailbox : AddressHeader::mailboxes(*header))
            if (!mailbox.name.empty() && !mailbox.address.empty())
                names.emplace(unicode::lowercased(mailbox.address), std::move(mailbox.name));
    }
    return names;
}

// Returns a reference to one of its arguments, not a copy; reconcileAttachments compares its
// address to learn which row won. When both rows or neither have a saved copy, the first wins.
const MessageAttachment& BackgroundPersistence::preferredAttachment(const MessageAttachment& first,
                                                                    const MessageAttachment& second) {
    if (!first.localFileURL && second.localFileURL) return second;
    return first;
}

std::optional<Date> BackgroundPersistence::dateFromInternalDate(std::string_view text) {
    std::string_view digits = text;
    // std::from_chars does not accept a leading plus sign.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double milliseconds = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
    // The number must use up the whole text: "12ms" and " 12" are refused, not read as 12. Text
    // such as "inf" or "nan" does parse and is left to the next check.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    // Not a number, infinite, or beyond the nanosecond range of a stored date (about ±292 years).
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= 9.2e12) return std::nullopt;
    // Whole milliseconds and the fraction apart, so that no digit is lost in one large product.
    double whole = std::trunc(milliseconds);
    // "1500.25" becomes 1500 × 1,000,000 + 250,000 = 1,500,250,000 nanoseconds. The limit above
    // keeps the product under 9.2e18, within a signed 64-bit count. For dates before 1970 both
    // parts are negative, so the sum still holds.
    auto nanoseconds = static_cast<Date::rep>(whole) * 1'000'000 + std::llround((milliseconds - whole) * 1e6);
    return Date(Date::duration(nanoseconds));
}

// MARK: Message upsert

GmailMessage BackgroundPersistence::persistMessage(const MessageDTO& record, const GmailThread& thread,
                                                   const std::optional<std::vector<std::string>>& labelIds,
                                                   EmailDocument document) {
    // Checked before the lookup, which needs the account's row id.
    if (!thread.account) throw PersistenceError::missingThreadAccount(thread.threadId);
    ModelContext& ctx = context();
    // A row with no account also matches and is taken over by the assignment below. The same
    // message id under another account does not match, so each account has its own row.
    FetchDescriptor<GmailMessage> descriptor{
        Predicate("\"messageId\" = ? AND (\"account\" IS NULL OR \"account\" = ?)", record.id,
                  static_cast<long long>(thread.account->rowId)),
        {},
        1};
    auto found = ctx.fetch(descriptor);
    bool isNew = found.empty();
    // Placeholders, overwritten below where the record has a value. The current time remains as
    // the date when the record has no readable internalDate.
    GmailMessage message = isNew ? GmailMessage(record.id, record.threadId, "", std::nullopt, "", "[]", std::nullopt,
                                                std::chrono::system_clock::now(), std::nullopt, std::nullopt, false,
                                                false, "[]", std::nullopt, std::nullopt, std::nullopt)
                                 : std::move(found.front());

    // Set on found rows too, so that a row without an account or under another thread is attached
    // to this one.
    message.account = thread.account;
    message.thread = thread.id;
    message.threadId = record.threadId;

    const MessagePayloadDTO* payload = record.payload ? &*record.payload : nullptr;
    // Without a payload every header reads as absent.
    auto header = [&](std::string_view name) -> std::optional<std::string> {
        return payload ? payload->header(name) : std::nullopt;
    };
    ParsedAddress from = parseSender(header("From").value_or(""));
    message.senderName = std::move(from.name);
    message.senderEmail = std::move(from.email);
    message.subject = header("Subject").value_or("");
    message.toRecipients = encodeRecipients(header("To"));
    message.ccRecipients = encodeRecipients(header("Cc"));
    // From comes first, so the name the sender gives itself wins over one that To or Cc gives the
    // same address.
    message.recipientNames =
        GmailMessage::encodeRecipientNames(recipientNames({header("From"), header("Reply-To"), header("To"), header("Cc")}));
    message.inReplyTo = header("In-Reply-To");
    message.references = header("References");
    message.messageIdHeader = header("Message-ID");
    // An absent or unreadable date leaves the stored one in place.
    if (record.internalDate)
        if (auto date = dateFromInternalDate(*record.internalDate)) message.internalDate = *date;

    message.bodyPlainText = std::move(document.plainText);
    message.bodyHTML = std::move(document.html);
    // No list leaves the flags and labels as they are; an empty list is a real answer and makes
    // the message read, unstarred and unlabelled. The flags come from the same list as the labels,
    // so the two cannot disagree.
    if (labelIds) {
        message.isRead = !holds(*labelIds, "UNREAD");
        message.isStarred = holds(*labelIds, "STARRED");
        message.setLabelIds(*labelIds);
    }

    // The message is written before its attachments, whose rows refer to it by id.
    if (isNew)
        ctx.insert(message);
    else
        ctx.update(message);

    // A record without attachment parts (one fetched without a payload, say) leaves the
    // stored rows alone.
    auto parts = document.attachmentParts();
    if (!parts.empty()) reconcileAttachments(message, parts);
    return message;
}

// Brings the stored rows in line with the parts, matched by attachment id: duplicate rows are
// collapsed, rows without a part removed, and then each part is inserted or updated.
void BackgroundPersistence::reconcileAttachments(const GmailMessage& message,
                                                 const std::vector<const EmailMIMEPart*>& parts) {
    ModelContext& ctx = context();
    std::unordered_map<std::string, const EmailMIMEPart*> partsById;
    std::vector<std::string> partOrder;
    // Parts without an attachment id are passed over, and of parts sharing an id the first counts.
    // The separate order list is needed because the map has none; it makes new rows go in as the
    // message lists them.
    for (const EmailMIMEPart* part : parts)
        if (part->attachmentId && partsById.emplace(*part->attachmentId, part).second)
            partOrder.push_back(*part->attachmentId);

    std::unordered_map<std::string, MessageAttachment> rows;
    // Sorting by row id makes the choice between duplicates repeatable.
    for (MessageAttachment& row :
         ctx.fetch<MessageAttachment>({MessageAttachment::ofMessage(message.id), {SortDescriptor{"\"id\""}}})) {
        // The map gets a copy, so row stays usable for the comparison and removal below.
        auto [it, inserted] = rows.try_emplace(row.attachmentId, row);
        if (inserted) continue;
        // Two rows of one attachment: keep the one holding the user's saved copy.
        if (&preferredAttachment(it->second, row) == &row) {
            // The losing row must be removed before it is overwritten, while its identity is still
            // known. With rows 1 (no copy), 2 and 3 (both with a copy), 1 is removed, 2 kept and 3
            // removed.
            ctx.remove(it->second);
            it->second = std::move(row);
        } else {
            ctx.remove(row);
        }
    }
    // Only the store changes here; the map keeps its entries, which does no harm because the last
    // loop looks up only ids that have a part.
    for (const auto& [id, row] : rows)
        if (!partsById.count(id)) ctx.remove(row);

    for (const std::string& id : partOrder) {
        const EmailMIMEPart& part = *partsById.at(id);
        std::string filename = part.filename.value_or("attachment");
        auto it = rows.find(id);
        if (it == rows.end()) {
            MessageAttachment row(id, std::move(filename), part.mediaType, part.size, part.contentID, std::nullopt);
            row.message = message.id;
            ctx.insert(row);
            continue;
        }
        // The saved copy's path stays whatever the server now says of the file.
        MessageAttachment& row = it->second;
        // Spares a write when nothing differs. A field added to the update below must be compared
        // here too, or its changes would go unnoticed.
        if (row.filename == filename && row.mimeType == part.mediaType && row.size == part.size &&
            row.contentId == part.contentID)
            continue;
        row.filename = std::move(filename);
        row.mimeType = part.mediaType;
        row.size = part.size;
        row.contentId = part.contentID;
        ctx.update(row);
    }
}

}  // namespace quill
