/*
 * Follows address suggestions from a contact store, through the merge with server results, to the
 * rows a recipient field shows. Contact searches run through searchContacts, which drives the
 * provider's task on a main loop against a given source. An in-memory source counts its calls, so
 * tests can also check when the store is left alone. The last test holds the desktop's address
 * book, or an in-memory copy of the same people, to one set of expectations.
 */
#include <gtest/gtest.h>
#include <libebook/libebook.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstdio>

#include "Compose/AddressSuggestionSearch.hpp"
#include "Compose/EvolutionContactSource.hpp"
#include "Compose/RecipientFieldController.hpp"
#include "Compose/SystemContactSuggestionProvider.hpp"
#include "FakeContactSource.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;
using Suggestions = std::vector<ContactSuggestion>;

namespace {

// The arguments are in a different order from the struct's fields, so that the often unused
// nickname and organisation can be left out. No name is std::nullopt, while a missing nickname or
// organisation is an empty string.
SystemContact contact(std::optional<std::string> name, std::vector<std::string> emails, std::string nickname = {},
                      std::string organization = {}) {
    return SystemContact{std::move(name), std::move(nickname), std::move(organization), std::move(emails)};
}

Suggestions numbered(const std::string& prefix, int count) {
    Suggestions out;
    for (int i = 0; i < count; ++i) out.push_back({prefix + std::to_string(i), prefix + std::to_string(i) + "@x.com"});
    return out;
}

// Each call makes its own provider, so no state in a provider carries over from one query to the
// next; counters in the source do. The default limit of 10 is what the limit test below relies on.
Suggestions searchContacts(ContactSource& source, const std::string& query, int limit = 10) {
    SystemContactSuggestionProvider provider(source);
    return test::runTask(provider.search(query, limit));
}

}  // namespace

TEST(AddressSuggestions, MergeServerFirstOneRowPerAddressAtMostTwenty) {
    Suggestions server = {{"Ann Server", "Ann@X.com"}, {std::nullopt, "bob@y.org"}};
    Suggestions contacts = {{"ann contacts", "ann@x.com"}, {"Carl", "carl@z.net"}};
    EXPECT_EQ(AddressSuggestionSearch::merged(server, contacts),
              (Suggestions{{"Ann Server", "Ann@X.com"}, {std::nullopt, "bob@y.org"}, {"Carl", "carl@z.net"}}));

    // The 15 server rows take places 0 to 14 and the first five contacts fill 15 to 19, so c4 is
    // last and c5 to c9 are cut.
    Suggestions many = AddressSuggestionSearch::merged(numbered("s", 15), numbered("c", 10));
    ASSERT_EQ(many.size(), 20u);
    EXPECT_EQ(many[14].email, "s14@x.com");
    EXPECT_EQ(many[19].email, "c4@x.com");
}

TEST(AddressSuggestions, FieldLeavesOutItsAddressesAfterTheCap) {
    // 25 matches, 3 of the first 20 already chips: 17 rows, and the 21st match does not move up.
    FakeClock clock;
    Observable<std::vector<std::string>> recipients{{"s1@x.com", "s5@x.com", "c2@x.com", "S7@x.com"}};
    Observable<std::map<std::string, std::string>> names;
    RecipientSuggestionOverlaySlot slot;
    // The search ignores the typed text and returns the list already capped at 20: s0 to s14, then
    // c0 to c4.
    RecipientFieldController field("To:", recipients, names, "to", slot, [](std::string) -> Task<Suggestions> {
        co_return AddressSuggestionSearch::merged(numbered("s", 15), numbered("c", 10));
    }, clock);
    field.setInput("xx");
    // The answer arrives through a task, so the list is read only after the main loop has run. The
    // field and the loop helper share one fake clock.
    test::runMainLoopUntil([&] { return !field.suggestions->empty(); }, &clock);
    const Suggestions& shown = field.suggestions.get();
    // The order of cap and filter shows in this number: 20 - 3 = 17. Filtering first would leave
    // 22 matches, and the cap would then show 20 with c5 among them.
    EXPECT_EQ(shown.size(), 17u);
    for (const auto& s : shown) {
        EXPECT_NE(s.email, "s1@x.com");
        EXPECT_NE(s.email, "c2@x.com");
        EXPECT_NE(s.email, "c5@x.com");  // the 21st match
    }
    // A chip differing only in letter case does not hide the suggestion.
    EXPECT_NE(std::find_if(shown.begin(), shown.end(), [](const auto& s) { return s.email == "s7@x.com"; }), shown.end());
}

// With a null client there are no server rows to merge. The contact's address comes out in lower
// case, which the exact comparison depends on.
TEST(AddressSuggestions, WithoutAClientTheContactsAnswerAlone) {
    test::FakeContactSource source;
    source.contacts = {contact("Ann Lee", {"Ann@X.com"})};
    SystemContactSuggestionProvider provider(source);
    AddressSuggestionSearch search(nullptr, std::nullopt, provider);
    EXPECT_EQ(test::runTask(search.searchSuggestions("ann")), (Suggestions{{"Ann Lee", "ann@x.com"}}));
}

TEST(SystemContacts, SearchRules) {
    test::FakeContactSource source;
    source.contacts = {
        contact("Ann Lee", {"ann@home.example", "", "ANN@work.example", "ann.lee@club.example"}),
        contact("Bob Stone", {"bob@x.com"}, "Bobby", "Quarry Ltd"),
        contact(std::nullopt, {"nobody@ann.example"}),
        contact(std::nullopt, {"desk@acme.example"}, "", "Acme Annex"),
        contact("Dan Annis", {"dan@x.com"}),
    };
    EXPECT_EQ(searchContacts(source, " a "), Suggestions{});  // one letter: the store is not asked
    // The count of enumerations proves that the query was trimmed and found too short before the
    // store was touched; an empty result alone could also mean that nothing matched.
    EXPECT_EQ(source.enumerations, 0);

    // Ann Lee's empty address is skipped and the others are lower-cased. The contact without any
    // name is found by its address and stays nameless, while the one with an organisation takes
    // that as its name. "Annis" shows that a match may be the start of a later word.
    EXPECT_EQ(searchContacts(source, "ANN"),
              (Suggestions{{"Ann Lee", "ann@home.example"}, {"Ann Lee", "ann@work.example"},
                           {"Ann Lee", "ann.lee@club.example"}, {std::nullopt, "nobody@ann.example"},
                           {"Acme Annex", "desk@acme.example"}, {"Dan Annis", "dan@x.com"}}));
    // A nickname match carries the full name; the nickname itself is never offered.
    EXPECT_EQ(searchContacts(source, "bobby"), (Suggestions{{"Bob Stone", "bob@x.com"}}));
    EXPECT_EQ(searchContacts(source, "quarry"), (Suggestions{{"Bob Stone", "bob@x.com"}}));
    // Name, nickname and organisation read as one text, a space between those present.
    EXPECT_EQ(searchContacts(source, "Stone Bobby Quarry"), (Suggestions{{"Bob Stone", "bob@x.com"}}));
    // "Lee" and "Dan" belong to two different contacts; the joined text covers one contact at a
    // time.
    EXPECT_EQ(searchContacts(source, "lee dan"), Suggestions{});
    // The limit counts addresses and stops the enumeration.
    source.visited = 0;
    EXPECT_EQ(searchContacts(source, "ann", 2).size(), 2u);
    // Ann Lee's first two addresses already fill the limit, so the second contact is not visited.
    EXPECT_EQ(source.visited, 1);
}

TEST(SystemContacts, LimitThenOneRowPerAddress) {
    test::FakeContactSource source;
    for (int i = 0; i < 12; ++i) source.contacts.push_back(contact("Team " + std::to_string(i), {"m" + std::to_string(i) + "@team.example"}));
    // The limit is applied before repeats are removed. The first ten addresses are m0, m1, m2, m0
    // again, and m4 to m9; dropping the repeat leaves nine, and m10 does not move up to fill the
    // gap.
    source.contacts[3].emailAddresses = {"m0@team.example"};  // shared with the first contact
    Suggestions found = searchContacts(source, "team");
    EXPECT_EQ(found.size(), 9u);
    EXPECT_EQ(found.front().email, "m0@team.example");
    EXPECT_EQ(found.back().email, "m9@team.example");
}

TEST(SystemContacts, NoAccessOrAFailingStoreGivesNothing) {
    test::FakeContactSource source;
    source.contacts = {contact("Ann Lee", {"ann@x.com"})};
    source.accessAnswer = ContactSource::Access::denied;
    EXPECT_TRUE(searchContacts(source, "ann").empty());
    // Without access the search ends before enumerating, so the contact that would match is not
    // read.
    EXPECT_EQ(source.enumerations, 0);
    source.accessAnswer = ContactSource::Access::authorized;
    // A store that fails during the search gives an empty list; the failure does not reach the
    // caller as an exception.
    source.fails = true;
    EXPECT_TRUE(searchContacts(source, "ann").empty());
}

namespace {

// Puts contacts into the desktop's own address book; false when the service is not there.
bool addToSystemAddressBook(const std::vector<std::string>& vcards) {
    // One error variable serves all three calls. Each later call runs only if the one before it
    // succeeded, so it is still null when passed on, as GLib requires.
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        std::printf("source registry: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    // This returns a reference the caller owns, released below together with the client and the
    // registry.
    ESource* source = e_source_registry_ref_builtin_address_book(registry);
    // The second argument is how many seconds to wait for the address book's backend to connect.
    EClient* client = source ? e_book_client_connect_sync(source, 1, nullptr, &error) : nullptr;
    bool added = false;
    if (client) {
        GSList* contacts = nullptr;
        // g_slist_append returns the head of the list, which must be stored again because the
        // first append creates it. The list owns the new contacts until g_slist_free_full releases
        // both.
        for (const auto& vcard : vcards) contacts = g_slist_append(contacts, e_contact_new_from_vcard(vcard.c_str()));
        added = e_book_client_add_contacts_sync(E_BOOK_CLIENT(client), contacts, E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                                nullptr, &error);
        g_slist_free_full(contacts, g_object_unref);
        g_object_unref(client);
    }
    if (error) std::printf("address book: %s\n", error->message);
    g_clear_error(&error);
    if (source) g_object_unref(source);
    g_object_unref(registry);
    return added;
}

}  // namespace

// Against evolution-addressbook-factory in the test's private session bus when it starts
// there; otherwise the same checks run against the in-memory address book.
TEST(SystemContacts, DesktopAddressBook) {
    // The cards cover the rules checked below: two addresses with one in mixed case, an empty full
    // name whose organisation must stand in, and a name and organisation that a query can span.
    // The in-memory contacts further down must stay in step with them.
    const std::vector<std::string> vcards = {
        "BEGIN:VCARD\nVERSION:3.0\nFN:Zelda Quince\nN:Quince;Zelda;;;\nNICKNAME:Zee\nEMAIL:zelda@quince.example\n"
        "EMAIL:Z.Q@Work.Example\nEND:VCARD",
        "BEGIN:VCARD\nVERSION:3.0\nFN:\nORG:Quincunx Labs\nEMAIL:desk@labs.example\nEND:VCARD",
        "BEGIN:VCARD\nVERSION:3.0\nFN:Other Person\nEMAIL:other@x.example\nEND:VCARD",
        "BEGIN:VCARD\nVERSION:3.0\nFN:Carol Danvers\nN:Danvers;Carol;;;\nORG:Acme Aero\nEMAIL:carol@acme.example\nEND:VCARD",
    };
    std::unique_ptr<ContactSource> source;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The address book library keeps allocations of its own that the leak checker of the
    // sanitizer build cannot attribute; there the in-memory address book answers.
    constexpr bool kUseDesktopService = false;
#else
    constexpr bool kUseDesktopService = true;
#endif
#else
    // A compiler without __has_feature comes here. The two conditions are nested because a single
    // #if using both would not parse where the macro is unknown.
    constexpr bool kUseDesktopService = true;
#endif
    // The constant is tested first, so a sanitizer build does not contact the service at all.
    if (kUseDesktopService && addToSystemAddressBook(vcards)) {
        std::printf("contacts source: Evolution Data Server in the private session bus\n");
        source = std::make_unique<EvolutionContactSource>();
    } else {
        std::printf("contacts source: the in-memory address book (%s)\n",
                    kUseDesktopService ? "Evolution Data Server did not start here" : "sanitizer build");
        auto fake = std::make_unique<test::FakeContactSource>();
        fake->contacts = {contact("Zelda Quince", {"zelda@quince.example", "Z.Q@Work.Example"}, "Zee"),
                          contact(std::nullopt, {"desk@labs.example"}, "", "Quincunx Labs"),
                          contact("Other Person", {"other@x.example"}),
                          contact("Carol Danvers", {"carol@acme.example"}, "", "Acme Aero")};
        source = std::move(fake);
    }
    EXPECT_EQ(source->access(), ContactSource::Access::authorized);
    // Contacts come in the store's order; each contact's addresses in its own.
    Suggestions quinc = searchContacts(*source, "QUINC");
    // The place of Zelda among the results depends on the store's order, so she is looked up, and
    // only her second address is expected right after the first.
    auto zelda = std::find(quinc.begin(), quinc.end(), ContactSuggestion{"Zelda Quince", "zelda@quince.example"});
    ASSERT_NE(zelda, quinc.end());
    // This must stop the test, since the next line reads the element after the one found.
    ASSERT_NE(zelda + 1, quinc.end());
    EXPECT_EQ(*(zelda + 1), (ContactSuggestion{"Zelda Quince", "z.q@work.example"}));
    // Zelda Quince gives two rows and Quincunx Labs one; the other two people do not contain
    // "quinc".
    EXPECT_EQ(quinc.size(), 3u);
    EXPECT_NE(std::find(quinc.begin(), quinc.end(), ContactSuggestion{"Quincunx Labs", "desk@labs.example"}), quinc.end());
    EXPECT_EQ(searchContacts(*source, "zee"),
              (Suggestions{{"Zelda Quince", "zelda@quince.example"}, {"Zelda Quince", "z.q@work.example"}}));
    // A match in an address offers that address alone, whereas a match in the name or nickname
    // offers all of the contact's addresses.
    EXPECT_EQ(searchContacts(*source, "work.ex"), (Suggestions{{"Zelda Quince", "z.q@work.example"}}));
    EXPECT_TRUE(searchContacts(*source, "nomatch").empty());
    // A query that spans two fields: the name and the organisation, the name and the nickname.
    EXPECT_EQ(searchContacts(*source, "Danvers Acme"), (Suggestions{{"Carol Danvers", "carol@acme.example"}}));
    EXPECT_EQ(searchContacts(*source, "quince zee"),
              (Suggestions{{"Zelda Quince", "zelda@quince.example"}, {"Zelda Quince", "z.q@work.example"}}));
    // Every word must be found, and in that order.
    EXPECT_TRUE(searchContacts(*source, "acme danvers").empty());
    EXPECT_TRUE(searchContacts(*source, "danvers nomatch").empty());
}
