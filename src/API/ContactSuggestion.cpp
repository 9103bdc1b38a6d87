/*
 * Flattens a contact search reply into suggestions, one for each distinct address. The fromJSON
 * functions read the nested reply, in which only person is required, and suggestions() walks its
 * results in order. deduplicated() applies the same case-blind comparison to a list of finished
 * suggestions.
 */
#include "API/ContactSuggestion.hpp"

#include <unordered_set>

#include "API/DecodingError.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill {

ContactNameDTO ContactNameDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.optional<std::string>("displayName")};
}

ContactEmailDTO ContactEmailDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.optional<std::string>("value")};
}

ContactPersonDTO ContactPersonDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.optional<std::vector<ContactNameDTO>>("names"), f.optional<std::vector<ContactEmailDTO>>("emailAddresses")};
}

ContactResultDTO ContactResultDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.required<ContactPersonDTO>("person")};
}

ContactSearchResultDTO ContactSearchResultDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.optional<std::vector<ContactResultDTO>>("results")};
}

// The first suggestion for an address wins and keeps its place. Only the key is lowercased, so the
// one kept retains its own capitals.
std::vector<ContactSuggestion> ContactSuggestion::deduplicated(const std::vector<ContactSuggestion>& suggestions) {
    std::unordered_set<std::string> seen;
    std::vector<ContactSuggestion> out;
    for (const auto& s : suggestions)
        if (seen.insert(unicode::lowercased(s.email)).second) out.push_back(s);
    return out;
}

std::vector<ContactSuggestion> ContactSuggestion::suggestions(const ContactSearchResultDTO& reply) {
    std::vector<ContactSuggestion> out;
    if (!reply.results) return out;
    std::unordered_set<std::string> seen;
    for (const auto& result : *reply.results) {
        const auto& person = result.person;
        std::optional<std::string> name;
        // Only the first name entry counts; if it has no displayName, the suggestions go out
        // without a name.
        if (person.names && !person.names->empty()) name = person.names->front().displayName;
        if (!person.emailAddresses) continue;
        for (const auto& entry : *person.emailAddresses) {
            if (!entry.value) continue;
            std::string email = unicode::lowercased(*entry.value);
            // The set stores a copy, so moving email below leaves seen intact. An address met
            // again under another person keeps the name it first came with.
            if (email.empty() || !seen.insert(email).second) continue;
            out.push_back({name, std::move(email)});
        }
    }
    return out;
}

}  // namespace quill
