/*
 * Works out how a label appears in a list from its stored fields: whether it shows, with which
 * symbol, in what order and under what name. Nothing is cached, so a changed name or unread count
 * counts from the next call. The nesting methods and the sort key all rest on "/" as the separator
 * in the name.
 */
#include "Data/GmailLabel.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace quill {

GmailLabel::GmailLabel(std::string labelId, std::string name, std::string type, std::int64_t messagesUnread,
                       std::int64_t messagesTotal, std::string labelListVisibility)
    : labelId(std::move(labelId)),
      name(std::move(name)),
      type(std::move(type)),
      messagesUnread(messagesUnread),
      messagesTotal(messagesTotal),
      labelListVisibility(std::move(labelListVisibility)) {}

bool GmailLabel::shouldShowInList() const {
    if (labelListVisibility == "labelHide") return false;
    // Zero unread messages hide such a label; a visibility value not named here falls through and
    // shows it.
    if (labelListVisibility == "labelShowIfUnread") return messagesUnread > 0;
    return true;
}

std::string GmailLabel::sfSymbolName() const {
    static const std::pair<const char*, const char*> symbols[] = {
        {"INBOX", "tray"},   {"SENT", "paperplane"},   {"DRAFT", "doc.text"},           {"SPAM", "xmark.bin"},
        {"TRASH", "trash"},  {"STARRED", "star"},      {"IMPORTANT", "chevron.right.2"}, {"UNREAD", "envelope.badge"},
    };
    for (const auto& [id, symbol] : symbols)
        if (labelId == id) return symbol;
    return "button.horizontal";
}

std::string GmailLabel::sortKey() const {
    icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(name);
    // The root locale keeps keys the same for every user; Turkish rules would lower "I" to a
    // dotless i and move the label.
    lowered.toLower(icu::Locale::getRoot());
    if (lowered.isEmpty()) return {};
    UChar32 first = lowered.char32At(0);
    bool letter = (U_GET_GC_MASK(first) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
    // So "Work/Clients" ends as "1work", a NUL byte and "clients", while "2024" becomes "02024"
    // and sorts before it.
    std::string key = letter ? "1" : "0";
    lowered.toUTF8String(key);
    // The separator keyed lowest of all: a label's sub-labels follow it directly, before names
    // that only begin like it ("Work/Clients" before "Work-old").
    std::replace(key.begin(), key.end(), '/', '\0');
    return key;
}

std::int64_t GmailLabel::nestingDepth() const { return std::count(name.begin(), name.end(), '/'); }

std::string GmailLabel::displayName() const {
    auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace quill
