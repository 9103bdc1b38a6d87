/*
 * Drives a recipient field's controller through typing, pasting, keys and focus changes, and
 * checks the chips, the remaining input and the suggestion list that result. Text goes in through
 * setInput, which commits finished addresses to the recipients and starts a delayed search; the
 * answers appear both in the controller and in an overlay slot that several fields may share. Time
 * comes from a fake clock, so each pause and each slow answer happens only when a test moves the
 * clock forward.
 */
#include <gtest/gtest.h>

#include <map>

#include "Compose/RecipientFieldController.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;
using namespace std::chrono_literals;
using Controller = RecipientFieldController;
using List = std::vector<std::string>;

namespace {

ContactSuggestion suggestion(std::string email, std::optional<std::string> name = std::nullopt) {
    return ContactSuggestion{std::move(name), std::move(email)};
}

// A field over its own list and slot, with a search that answers after `latency` of fake
// time and records every query it was asked.
struct Field {
    // Without a shared slot the field publishes to its own; passing the same slot to two fields
    // lets a test see how they take it from each other.
    explicit Field(std::string id = "to", RecipientSuggestionOverlaySlot* sharedSlot = nullptr)
        : slot(sharedSlot ? *sharedSlot : ownSlot),
          controller("To:", recipients, names, std::move(id), slot,
                     [this](std::string query) -> Task<std::vector<ContactSuggestion>> {
                         // Recorded before the wait, so a test can tell that a search has started
                         // while its answer is still outstanding.
                         queries.push_back(query);
                         try {
                             // With zero latency there is no wait here, and the answer comes as
                             // soon as the search runs.
                             if (latency.count() > 0) co_await sleepFor(latency, clock);
                         } catch (const Cancelled&) {
                             // Answers anyway, as a source outside the search's cancellation does.
                         }
                         ++answered;
                         // An answer set for this exact query wins over the general one, which
                         // lets a test tell an early search's result from a later one's.
                         auto it = answersByQuery.find(query);
                         co_return it != answersByQuery.end() ? it->second : answers;
                     },
                     clock) {}

    void type(const std::string& text) { controller.setInput(controller.currentInput.get() + text); }
    // The first drain lets queued work begin its wait on the clock, so that the advance counts
    // towards it; the second runs whatever the advance has made due.
    void wait(std::chrono::milliseconds time) {
        test::drainMainLoop();
        clock.advance(time);
        test::drainMainLoop();
    }

    FakeClock clock;
    Observable<List> recipients;
    Observable<std::map<std::string, std::string>> names;
    RecipientSuggestionOverlaySlot ownSlot;
    RecipientSuggestionOverlaySlot& slot;
    std::chrono::milliseconds latency{0};
    std::vector<ContactSuggestion> answers;
    std::map<std::string, std::vector<ContactSuggestion>> answersByQuery;
    List queries;
    int answered = 0;
    // Declared last, so it is built after the clock, lists and slot it refers to and destroyed
    // before them.
    Controller controller;
};

}  // namespace

TEST(RecipientField, SanitiseTable) {
    struct Case {
        std::string input, clean;
    };
    // Commas and spaces are removed here too, although setInput treats them as separators, so it
    // has to look for those before it cleans the text.
    const Case cases[] = {
        {"ann@example.com", "ann@example.com"},
        {"a.b+c!#$%&'*-/=?^_`{|}~@x.y", "a.b+c!#$%&'*-/=?^_`{|}~@x.y"},
        {"José@x.com", "Jos@x.com"},
        {"Jose\xCC\x81@x.com", "Jos@x.com"},  // e and a combining accent are one character: both go
        {"ann;@x.com", "ann@x.com"},
        {"<ann@x.com>", "ann@x.com"},
        {"\"Ann B\" (x) [y] \\ : ,", "AnnBxy"},
        {"a\r\nb\tc", "abc"},
        {"\xEF\xBC\xA1@x.com", "@x.com"},  // a full-width letter
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Controller::sanitizeEmailInput(c.input), c.clean);
    }
}

TEST(RecipientField, ValidityTable) {
    // Valid means exactly one @ with text before it, no white space, and a dot in the domain that
    // is neither its first nor its last character. Doubled dots pass, as in a@b..c.
    const std::pair<const char*, bool> cases[] = {
        {"ann@example.com", true},  {"a@b..c", true},      {"ann", false},       {"a@b@c.d", false},
        {"@x.com", false},          {"ann@com", false},    {"ann@.x.com", false}, {"ann@x.com.", false},
        {"an n@x.com", false},      {"ann@x.co m", false}, {"", false},           {"a@x.c", true},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Controller::isValidEmail(text), valid);
    }
}

TEST(RecipientField, TypingAndPastingTable) {
    struct Case {
        const char* name;
        List before;
        std::vector<std::string> inputs;  // successive texts of the input
        List after;
        std::string input;
    };
    const Case cases[] = {
        {"comma commits", {}, {"ann@x.com,"}, {"ann@x.com"}, ""},
        {"space commits", {}, {"ann@x.com "}, {"ann@x.com"}, ""},
        {"word and space stays without the space", {}, {"ann "}, {}, "ann"},
        {"a lone space vanishes", {}, {" "}, {}, ""},
        {"pasted list, comma and space", {}, {"ann@x.com, bob@y.org"}, {"ann@x.com", "bob@y.org"}, ""},
        {"pasted lines and semicolons", {}, {"ann@x.com;\nbob@y.org\tcarl@z.net"}, {"ann@x.com", "bob@y.org", "carl@z.net"}, ""},
        {"pasted names and addresses", {}, {"Ann <ann@x.com>, Bob <bob@y.org>"}, {"ann@x.com", "bob@y.org"}, ""},
        {"pasted list keeps a broken address", {}, {"ann@x.com bad@"}, {"ann@x.com"}, "bad@"},
        {"word, space, address: nothing valid joins", {}, {"word x@"}, {}, "wordx@"},
        {"disallowed characters vanish", {}, {"jösé@x.com"}, {}, "js@x.com"},
        {"semicolon after an address is dropped", {}, {"ann@x.com;"}, {}, "ann@x.com"},
        {"exact repeat adds nothing and empties", {"ann@x.com"}, {"ann@x.com,"}, {"ann@x.com"}, ""},
        {"other letter case is another chip", {"ann@x.com"}, {"Ann@x.com,"}, {"ann@x.com", "Ann@x.com"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Field field;
        // Set before any input, so that a typed address is compared with the chips already there.
        field.recipients = c.before;
        // Each text replaces the whole input, as a paste or an edit does; nothing is appended.
        for (const auto& text : c.inputs) field.controller.setInput(text);
        EXPECT_EQ(field.recipients.get(), c.after);
        EXPECT_EQ(field.controller.currentInput.get(), c.input);
    }
}

TEST(RecipientField, ReturnFocusLossAndPendingText) {
    Field field;
    field.controller.setFocused(true);
    field.controller.setInput("ann");
    // Submitting text that is no valid address leaves it in place to be corrected.
    field.controller.submit();
    EXPECT_EQ(field.controller.currentInput.get(), "ann");
    EXPECT_TRUE(field.recipients->empty());
    field.controller.setInput("ann@x.com");
    // Losing the focus commits a valid address just as a separator would.
    field.controller.setFocused(false);
    EXPECT_EQ(field.recipients.get(), List{"ann@x.com"});
    EXPECT_EQ(field.controller.currentInput.get(), "");
    field.controller.submit();  // empty input: nothing
    EXPECT_EQ(field.recipients->size(), 1u);

    // Before a send: valid text becomes a chip, anything else stops the send.
    field.controller.setInput("bob@y.org");
    EXPECT_EQ(field.controller.commitPendingInput(), Controller::PendingInput::committed);
    EXPECT_EQ(field.recipients.get(), (List{"ann@x.com", "bob@y.org"}));
    field.controller.setInput("carl@");
    // The refused text stays in the input, so the user can still mend it.
    EXPECT_EQ(field.controller.commitPendingInput(), Controller::PendingInput::invalid);
    EXPECT_EQ(field.controller.currentInput.get(), "carl@");
    field.controller.setInput("");
    EXPECT_EQ(field.controller.commitPendingInput(), Controller::PendingInput::none);
}

TEST(RecipientField, DebouncedSearchRunsOnlyForTheLatestText) {
    Field field;
    field.answers = {suggestion("ann@x.com", "Ann")};
    field.type("a");
    field.wait(1s);
    EXPECT_TRUE(field.queries.empty());  // one character: no search

    field.type("n");
    field.wait(200ms);
    field.type("n");  // within the pause: the search for "an" never runs
    // The search for "an" would have been due 100 ms into this wait. The empty query list shows
    // that the new letter restarted the 300 ms pause, which ends with the next millisecond.
    field.wait(299ms);
    EXPECT_TRUE(field.queries.empty());
    field.wait(1ms);
    EXPECT_EQ(field.queries, List{"ann"});
    EXPECT_EQ(field.controller.suggestions.get(), field.answers);
    ASSERT_TRUE(field.slot.get());
    EXPECT_EQ(field.slot.get()->id, "to");
    // The first row is highlighted without any key press, and a suggestion is identified by its
    // address.
    EXPECT_EQ(field.slot.get()->selectedSuggestionID, "ann@x.com");

    // A search still running when the text goes back to one character shows nothing.
    field.latency = 500ms;
    field.type("@");
    // The pause is over and the query is recorded, but the answer is still 500 ms away when the
    // text changes below.
    field.wait(300ms);
    EXPECT_EQ(field.queries.back(), "ann@");
    field.controller.setInput("a");
    EXPECT_TRUE(field.controller.suggestions->empty());
    EXPECT_FALSE(field.slot.get());
    // Long enough for the old answer to arrive. The stub answers even when cancelled, so it is the
    // controller that has to discard the result.
    field.wait(1s);
    EXPECT_TRUE(field.controller.suggestions->empty());
    EXPECT_FALSE(field.slot.get());

    // The answer to an earlier text never reaches the list once the text has changed.
    std::vector<std::vector<ContactSuggestion>> shown;
    // Records each list as it is published, so a stale one that appeared only briefly would be
    // caught as well.
    Subscription watch = field.controller.suggestions.observe([&](const auto& list) { shown.push_back(list); });
    field.answersByQuery["bo"] = {suggestion("bo-stale@x.com")};
    field.answersByQuery["bob"] = {suggestion("bob@y.org")};
    field.controller.setInput("bo");
    field.wait(300ms);  // "bo" is being searched
    field.controller.setInput("bob");
    field.wait(300ms);
    // Covers the latency of both searches: the one for "bob" has just begun, and the one for "bo"
    // began 300 ms earlier.
    field.wait(500ms);
    EXPECT_EQ(field.queries, (List{"ann", "ann@", "bo", "bob"}));
    EXPECT_EQ(field.controller.suggestions.get(), field.answersByQuery["bob"]);
    for (const auto& list : shown) EXPECT_NE(list, field.answersByQuery["bo"]);
}

TEST(RecipientField, EscapeClosesButAWaitingSearchReopens) {
    Field field;
    field.controller.setFocused(true);
    field.answers = {suggestion("ann@x.com")};
    field.controller.setInput("an");
    EXPECT_TRUE(field.controller.handleKey(Controller::Key::escape) == false);  // no list yet: not used
    field.wait(300ms);
    EXPECT_TRUE(field.controller.handleKey(Controller::Key::escape));
    EXPECT_TRUE(field.controller.suggestions->empty());
    EXPECT_EQ(field.controller.currentInput.get(), "an");
    EXPECT_TRUE(field.controller.isFocused.get());
    // Escape while a search waits: its result opens the list again.
    field.controller.setInput("ann");
    field.wait(100ms);
    field.controller.handleKey(Controller::Key::escape);
    // Together with the 100 ms before Escape this completes the 300 ms pause: the key closes a
    // list but does not call off a search that is waiting.
    field.wait(200ms);
    EXPECT_EQ(field.controller.suggestions->size(), 1u);
}

TEST(RecipientField, KeyboardHighlightWrapsAndReturnPicks) {
    Field field;
    field.controller.setFocused(true);
    // Placed directly, without a search, so the highlight starts at row 0 and Up wraps to row 2.
    field.controller.setSuggestions({suggestion("a@x.com"), suggestion("b@x.com", " Bea  Bo \n"), suggestion("c@x.com")});
    EXPECT_TRUE(field.controller.handleKey(Controller::Key::up));
    EXPECT_EQ(field.controller.selectedSuggestionIndex.get(), 2);
    EXPECT_EQ(field.slot.get()->selectedSuggestionID, "c@x.com");
    field.controller.handleKey(Controller::Key::down);
    EXPECT_EQ(field.controller.selectedSuggestionIndex.get(), 0);
    field.controller.handleKey(Controller::Key::down);
    EXPECT_FALSE(field.controller.handleKey(Controller::Key::other));
    field.controller.setInput("be");
    EXPECT_TRUE(field.controller.handleKey(Controller::Key::returnKey));
    EXPECT_EQ(field.recipients.get(), List{"b@x.com"});
    // The name is trimmed at its ends only, keeping the double space inside, and is looked up
    // without regard to letter case.
    EXPECT_EQ(field.controller.displayName("B@X.com"), "Bea  Bo");
    EXPECT_EQ(field.controller.currentInput.get(), "");
    EXPECT_TRUE(field.controller.suggestions->empty());
    EXPECT_FALSE(field.slot.get());
    // Return with no list is not the field's: the input's submit handles it.
    EXPECT_FALSE(field.controller.handleKey(Controller::Key::returnKey));

    // A shorter new list keeps the highlight within it; one row keeps it put.
    field.controller.setSuggestions({suggestion("a@x.com"), suggestion("b@x.com"), suggestion("c@x.com")});
    field.controller.moveSuggestionSelection(2);
    // The highlight was on row 2, which the new list lacks, so it moves to the last row, 1.
    field.controller.setSuggestions({suggestion("a@x.com"), suggestion("d@x.com")});
    EXPECT_EQ(field.controller.selectedSuggestionIndex.get(), 1);
    field.controller.setSuggestions({suggestion("a@x.com")});
    field.controller.moveSuggestionSelection(1);
    EXPECT_EQ(field.controller.selectedSuggestionIndex.get(), 0);
}

TEST(RecipientField, PickedNamesAndChips) {
    Field field;
    field.controller.selectSuggestion(suggestion("ann@x.com", "  Ann  "));
    field.controller.selectSuggestion(suggestion("ann@x.com", "Ann B"));  // present: no chip, the name is kept
    // A name of nothing but spaces counts as no name.
    field.controller.selectSuggestion(suggestion("bob@y.org", "  "));
    EXPECT_EQ(field.recipients.get(), (List{"ann@x.com", "bob@y.org"}));
    EXPECT_EQ(field.controller.displayName("ann@x.com"), "Ann B");
    EXPECT_FALSE(field.controller.displayName("bob@y.org"));
    field.controller.setInput("Ann@X.com,");
    EXPECT_EQ(field.controller.displayName("Ann@X.com"), "Ann B");  // one name for both spellings
    field.controller.removeRecipient("Ann@X.com");
    EXPECT_EQ(field.recipients.get(), (List{"ann@x.com", "bob@y.org"}));
    EXPECT_FALSE(field.controller.displayName("ann@x.com"));
}

// A chip names its recipient only when the name cannot be taken for another address; the name
// itself is kept for the message.
TEST(RecipientField, AChipNamesOnlyWhatTheNameCannotMislead) {
    Field field;
    // The name reads as an address other than the recipient's: displayName still returns it,
    // chipName does not.
    field.controller.selectSuggestion(suggestion("attacker@evil.example", "boss@company.example"));
    field.controller.selectSuggestion(suggestion("jane@x.com", "Doe, Jane"));
    // Here the name is the recipient's own address in other letter case, so it misleads nobody and
    // may be shown.
    field.controller.selectSuggestion(suggestion("ann@x.com", "ANN@X.COM"));
    EXPECT_EQ(field.controller.displayName("attacker@evil.example"), "boss@company.example");
    EXPECT_EQ(field.controller.chipName("attacker@evil.example"), std::nullopt);
    EXPECT_EQ(field.controller.chipName("jane@x.com"), "Doe, Jane");
    EXPECT_EQ(field.controller.chipName("ann@x.com"), "ANN@X.COM");
    EXPECT_EQ(field.controller.chipName("nobody@x.com"), std::nullopt);
}

TEST(RecipientField, AFieldNeverWithdrawsAnotherFieldsList) {
    RecipientSuggestionOverlaySlot slot;
    Field to("to", &slot), cc("cc", &slot);
    to.controller.setSuggestions({suggestion("a@x.com")});
    EXPECT_EQ(slot.get()->id, "to");
    // The slot holds the list of "to", so clearing "cc" must leave it alone.
    cc.controller.clearSuggestions();
    EXPECT_EQ(slot.get()->id, "to");
    // The field that publishes last takes the slot over.
    cc.controller.setSuggestions({suggestion("b@x.com")});
    EXPECT_EQ(slot.get()->id, "cc");
    // The pick reaches the field whose list is in the slot, and picking empties the slot.
    slot.get()->onSelect(suggestion("b@x.com", "Bea"));
    EXPECT_EQ(cc.recipients.get(), List{"b@x.com"});
    EXPECT_FALSE(slot.get());
}
