#pragma once

// People API search replies and the name-and-address suggestion every suggestion source
// hands to the recipient field.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill {

struct ContactNameDTO {
    std::optional<std::string> displayName;

    static ContactNameDTO fromJSON(const nlohmann::json& json);
    bool operator==(const ContactNameDTO&) const = default;
};

struct ContactEmailDTO {
    std::optional<std::string> value;

    static ContactEmailDTO fromJSON(const nlohmann::json& json);
    bool operator==(const ContactEmailDTO&) const = default;
};

struct ContactPersonDTO {
    std::optional<std::vector<ContactNameDTO>> names;
    std::optional<std::vector<ContactEmailDTO>> emailAddresses;

    static ContactPersonDTO fromJSON(const nlohmann::json& json);
    bool operator==(const ContactPersonDTO&) const = default;
};

struct ContactResultDTO {
    ContactPersonDTO person;

    static ContactResultDTO fromJSON(const nlohmann::json& json);
    bool operator==(const ContactResultDTO&) const = default;
};

struct ContactSearchResultDTO {
    std::optional<std::vector<ContactResultDTO>> results;

    static ContactSearchResultDTO fromJSON(const nlohmann::json& json);
    bool operator==(const ContactSearchResultDTO&) const = default;
};

struct ContactSuggestion {
    std::optional<std::string> name;
    std::string email;

    const std::string& id() const { return email; }

    // The first suggestion of each address compared in lower case, in input order.
    static std::vector<ContactSuggestion> deduplicated(const std::vector<ContactSuggestion>& suggestions);
    // The suggestions of one People reply: the first display name of each person, each
    // non-empty address lower-cased, an address already given in this reply skipped.
    static std::vector<ContactSuggestion> suggestions(const ContactSearchResultDTO& reply);

    bool operator==(const ContactSuggestion&) const = default;
};

}  // namespace quill

template <>
struct std::hash<quill::ContactSuggestion> {
    std::size_t operator()(const quill::ContactSuggestion& s) const noexcept {
        std::size_t h = std::hash<std::string>{}(s.email);
        std::size_t n = s.name ? std::hash<std::string>{}(*s.name) + 1 : 0;
        return h ^ (n + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
