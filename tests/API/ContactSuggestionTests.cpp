/*
 * Checks how address suggestions are built from a contact search reply and how repeats are
 * removed. A reply is decoded into ContactSearchResultDTO, suggestions() flattens its people into
 * name and address pairs, and deduplicated() keeps the first entry for an address. The last test
 * joins both steps for two sources, where the order of joining decides which name survives.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "API/ContactSuggestion.hpp"
#include "API/DecodingError.hpp"

using namespace quill;

namespace {
// Takes an optional name because a missing name and an empty one are different values in the tests
// below.
ContactSuggestion S(std::optional<std::string> name, std::string email) { return {std::move(name), std::move(email)}; }
}  // namespace

// Addresses are compared without regard to case and names are ignored. The first entry stays as it
// was written and the order is kept: b@x, a@x, b@x gives b@x, a@x.
TEST(ContactSuggestion, Deduplication) {
    struct Case {
        std::vector<ContactSuggestion> input;
        std::vector<ContactSuggestion> output;
    } cases[] = {
        {{}, {}},
        {{S("Ann", "Ann@X.org"), S("Other", "ann@x.org"), S(std::nullopt, "ANN@x.ORG")}, {S("Ann", "Ann@X.org")}},
        {{S(std::nullopt, "b@x"), S("A", "a@x"), S("B", "b@x")}, {S(std::nullopt, "b@x"), S("A", "a@x")}},
        // Not trimmed: a blank makes another address.
        {{S("A", "a@x"), S("A", " a@x")}, {S("A", "a@x"), S("A", " a@x")}},
        // Unicode letter case, not only ASCII.
        {{S("Ö", "ÖSTEN@x"), S("ö", "östen@x")}, {S("Ö", "ÖSTEN@x")}},
    };
    for (const auto& c : cases) EXPECT_EQ(ContactSuggestion::deduplicated(c.input), c.output);
}

// The id ignores the name, while equality compares name and address exactly, including letter
// case.
TEST(ContactSuggestion, IdentityAndEquality) {
    auto a = S("Ann", "a@x");
    auto b = S("Annie", "a@x");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(S(std::nullopt, "a@x"), S("", "a@x"));
    EXPECT_NE(S("A", "a@x"), S("A", "A@x"));
    // Five values go in and a is there twice, so four remain; the nullopt and "" names count as
    // two.
    std::unordered_set<ContactSuggestion> set{a, b, S(std::nullopt, "a@x"), S("", "a@x"), a};
    EXPECT_EQ(set.size(), 4u);
}

TEST(ContactSuggestion, SuggestionsOfOnePeopleReply) {
    auto reply = decodeRecord<ContactSearchResultDTO>(R"({"results":[
        {"person":{"names":[{"displayName":"Ann One"},{"displayName":"Second"}],
                   "emailAddresses":[{"value":"Ann@X.org"},{"value":""},{},{"value":"ann@x.org"},{"value":"a2@x.org"}]}},
        {"person":{"emailAddresses":[{"value":"BOB@y.org"},{"value":"ANN@x.org"}]}},
        {"person":{"names":[{}],"emailAddresses":[{"value":"c@z"}]}},
        {"person":{"names":[{"displayName":""}],"emailAddresses":[{"value":"d@z"}]}},
        {"person":{"names":[{"displayName":"No mail"}]}}
    ], "totalSize": 5})");
    std::vector<ContactSuggestion> expected = {S("Ann One", "ann@x.org"), S("Ann One", "a2@x.org"),
                                               S(std::nullopt, "bob@y.org"), S(std::nullopt, "c@z"), S("", "d@z")};
    EXPECT_EQ(ContactSuggestion::suggestions(reply), expected);
    EXPECT_TRUE(ContactSuggestion::suggestions(decodeRecord<ContactSearchResultDTO>("{}")).empty());
    // A result without a person is an error, whereas a reply without results is just empty.
    EXPECT_THROW(decodeRecord<ContactSearchResultDTO>(R"({"results":[{}]})"), DecodingError);
}

TEST(ContactSuggestion, ContactsWinOverOtherContacts) {
    auto contacts = ContactSuggestion::suggestions(decodeRecord<ContactSearchResultDTO>(
        R"({"results":[{"person":{"names":[{"displayName":"Ann"}],"emailAddresses":[{"value":"ann@x.org"}]}}]})"));
    auto others = ContactSuggestion::suggestions(decodeRecord<ContactSearchResultDTO>(
        R"({"results":[{"person":{"emailAddresses":[{"value":"ANN@x.org"},{"value":"z@x.org"}]}}]})"));
    contacts.insert(contacts.end(), others.begin(), others.end());
    EXPECT_EQ(ContactSuggestion::deduplicated(contacts),
              (std::vector<ContactSuggestion>{S("Ann", "ann@x.org"), S(std::nullopt, "z@x.org")}));
}
