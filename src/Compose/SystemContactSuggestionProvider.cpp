/*
 * Matches a typed query against address book contacts and returns their addresses as suggestions.
 * search trims the query, drops one that is too short and moves the blocking read to a worker,
 * where searchAuthorizedContacts filters the contacts as the source delivers them. Exceptions from
 * that read end in an empty list, so callers can't tell a failure from no match.
 */
#include "Compose/SystemContactSuggestionProvider.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Compose/RecipientFieldController.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill {

namespace {

// Lower case by the rules of the user's locale.
std::string localeLowercased(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower(icu::Locale::getDefault());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// The name, nickname and organisation as one text, a space between those present: a query
// may span two of them ("Danvers Acme").
std::string searchedText(const std::optional<std::string>& name, const SystemContact& contact) {
    std::string text;
    // A missing name becomes a null pointer, which the loop skips together with empty parts.
    for (const std::string* part : {name ? &*name : nullptr, &contact.nickname, &contact.organizationName}) {
        if (!part || part->empty()) continue;
        if (!text.empty()) text += ' ';
        text += *part;
    }
    return text;
}

}  // namespace

std::optional<std::string> SystemContactSuggestionProvider::displayName(const SystemContact& contact) {
    if (contact.fullName && !contact.fullName->empty()) return contact.fullName;
    if (!contact.organizationName.empty()) return contact.organizationName;
    return std::nullopt;
}

std::vector<ContactSuggestion> SystemContactSuggestionProvider::searchAuthorizedContacts(ContactSource& source,
                                                                                          const std::string& query,
                                                                                          int limit) {
    std::string wanted = localeLowercased(query);
    std::vector<ContactSuggestion> found;
    try {
        source.enumerateContacts(query, [&](const SystemContact& contact) {
            std::optional<std::string> name = displayName(contact);
            std::string text = localeLowercased(searchedText(name, contact));
            // A match in the name, nickname or organisation brings in all the contact's addresses;
            // otherwise only addresses that contain the query themselves are taken.
            bool textMatches = text.find(wanted) != std::string::npos;
            for (const auto& email : contact.emailAddresses) {
                std::string address = unicode::lowercased(email);
                if (address.empty()) continue;
                if (textMatches || localeLowercased(address).find(wanted) != std::string::npos) {
                    found.push_back(ContactSuggestion{name, address});
                    // Returning false ends the enumeration. Rows are counted before duplicates are
                    // merged, so the final list can be shorter than the limit even when more
                    // contacts would match.
                    if (static_cast<int>(found.size()) >= limit) return false;
                }
            }
            return true;
        });
    } catch (...) {
        // Matches collected before the failure are dropped too.
        return {};
    }
    return ContactSuggestion::deduplicated(found);
}

Task<std::vector<ContactSuggestion>> SystemContactSuggestionProvider::search(std::string query, int limit) {
    std::string trimmed(unicode::trimmed(query));
    if (RecipientFieldController::characterCount(trimmed) < kMinimumQueryLength) co_return std::vector<ContactSuggestion>{};
    // The worker gets a pointer to the source and copies of the rest, so it does not reach through
    // `this`; the source itself must outlive the read.
    ContactSource* source = &source_;
    try {
        co_return co_await onWorker([source, trimmed, limit]() -> std::vector<ContactSuggestion> {
            if (source->access() != ContactSource::Access::authorized) return {};
            return searchAuthorizedContacts(*source, trimmed, limit);
        });
    } catch (...) {
    }
    // Reached when the worker's read threw: the empty handler above falls through to here.
    co_return std::vector<ContactSuggestion>{};
}

}  // namespace quill
