#pragma once

// An address book in memory, for the contacts search without the desktop's service. It
// offers exactly the contacts its contract asks for, ignoring case like the real one.

#include <stdexcept>

#include "Compose/ContactSource.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill::test {

class FakeContactSource final : public ContactSource {
public:
    std::vector<SystemContact> contacts;
    Access accessAnswer = Access::authorized;
    bool fails = false;
    int enumerations = 0;
    int visited = 0;

    Access access() override { return accessAnswer; }

    void enumerateContacts(const std::string& query, const std::function<bool(const SystemContact&)>& visit) override {
        ++enumerations;
        std::string wanted = unicode::lowercased(query);
        auto contains = [&](const std::string& text) { return unicode::lowercased(text).find(wanted) != std::string::npos; };
        for (const auto& contact : contacts) {
            std::string text;
            for (const std::string& part : {contact.fullName.value_or(""), contact.nickname, contact.organizationName})
                if (!part.empty()) text += (text.empty() ? "" : " ") + part;
            bool matches = contains(text);
            for (const auto& email : contact.emailAddresses) matches = matches || contains(email);
            if (!matches || contact.emailAddresses.empty()) continue;
            ++visited;
            if (!visit(contact)) return;
        }
        if (fails) throw std::runtime_error("address book failed");
    }
};

}  // namespace quill::test
