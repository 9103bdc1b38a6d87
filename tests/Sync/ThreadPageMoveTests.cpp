// The loaded pages under one thread's optimistic label change: where the move puts the thread
// and takes it out, and how a settled change puts exactly that back.

#include <gtest/gtest.h>

#include <cstdio>

#include "Sync/ThreadPageMove.hpp"

using namespace quill;

namespace {

using Pages = ThreadPageMove::Pages;
using PageMap = ThreadPageMove::PageMap;
using PageWrites = ThreadPageMove::PageWrites;

// A larger number is a newer date. The cases depend only on how dates compare, so small
// millisecond counts are enough.
Date at(long long ms) { return dateFromMilliseconds(ms); }

// Newest first a, b, c, d, e; the moved thread "t" belongs between b and c.
const std::map<std::string, Date> kDates{{"a", at(50)}, {"b", at(40)}, {"t", at(35)},
                                         {"c", at(30)}, {"d", at(20)}, {"e", at(10)}};

// Each write replaces a key's whole page list, and writes run in sequence, so when a key was
// written twice the later one stands. The map is taken by value, which leaves the case's loaded
// pages untouched.
PageMap applied(PageMap pages, const PageWrites& writes) {
    for (const auto& [key, written] : writes) pages[key] = written;
    return pages;
}

// Fifty ids x00 … x49, newest first, all newer than "t".
std::vector<std::string> fiftyIds() {
    std::vector<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        char id[8];
        // Zero padding keeps the ids equally wide, so string order agrees with numeric order: x09
        // sorts before x10. Three characters and the terminator fit the buffer.
        std::snprintf(id, sizeof id, "x%02d", i);
        ids.push_back(id);
    }
    return ids;
}

std::map<std::string, Date> datesWithFifty() {
    // Starting from kDates keeps "t" and the letter ids dated too, so one map serves the cases
    // with short pages and those with a full one.
    std::map<std::string, Date> dates = kDates;
    int i = 0;
    // The dates fall by one per id, from 1000 for x00 to 951 for x49. All are newer than "a" at
    // 50, so "t" at 35 sorts after the whole fifty.
    for (const std::string& id : fiftyIds()) dates[id] = at(1000 - i++);
    return dates;
}

TEST(ThreadPageMove, ReinsertingPlacesTheIdInListOrderAndRecutsThePages) {
    struct Case {
        const char* name;
        Pages pages;
        std::map<std::string, Date> dates;
        Pages expected;
    };
    std::vector<std::string> fifty = fiftyIds();
    std::map<std::string, Date> fiftyDates = datesWithFifty();
    // 500 is older than x49 at 951, so "new" comes fifty-first. The fifty already fill one page,
    // which puts it alone on a second.
    fiftyDates["new"] = at(500);
    std::vector<Case> cases{
        {"an entry with no pages", {}, {{"new", at(5)}}, {{"new"}}},
        {"by date, newest first", {{"a", "c"}}, {{"a", at(30)}, {"c", at(10)}, {"new", at(20)}}, {{"a", "new", "c"}}},
        {"equal dates by descending id, as the server lists them", {{"d", "b"}},
         {{"b", at(10)}, {"d", at(10)}, {"new", at(10)}}, {{"new", "d", "b"}}},
        {"equal dates: between two ids", {{"z", "a"}}, {{"a", at(10)}, {"z", at(10)}, {"new", at(10)}},
         {{"z", "new", "a"}}},
        {"ids without a date last, by id", {{"z", "gone"}}, {{"z", at(10)}, {"new", at(5)}}, {{"z", "new", "gone"}}},
        {"already listed twice: once", {{"new", "a"}, {"new"}}, {{"a", at(30)}, {"new", at(20)}}, {{"a", "new"}}},
        {"a full page grows a page", {fifty}, fiftyDates, {fifty, {"new"}}},
        {"gaps are closed", {{"a"}, {}, {"c"}}, {{"a", at(30)}, {"c", at(10)}, {"new", at(20)}}, {{"a", "new", "c"}}},
    };
    // The comparison covers page boundaries as well as order. With {"a"}, {}, {"c"} the ids are
    // joined, "new" at 20 goes between 30 and 10, and the result is one page of three. An id
    // without a date sorts after every dated one, even "new" at 5.
    for (const Case& c : cases) EXPECT_EQ(ThreadPageMove::reinserting(c.pages, "new", c.dates), c.expected) << c.name;
}

TEST(ThreadPageMove, ApplyWritesTheLoadedKeysItNamesInTheOrderNamed) {
    struct Case {
        const char* name;
        // A key with an empty page list counts as loaded and can gain the thread; a key missing
        // from the map is not loaded and gets no write.
        PageMap loaded;
        std::vector<std::string> add;
        std::vector<std::string> remove;
        // Order and repeats count here. A key both added to and removed from appears twice, the
        // second write built on the first: {"a", "t", "c"}, then {"a", "c"}.
        PageWrites expected;
    };
    std::vector<std::string> fifty = fiftyIds();
    std::vector<Case> cases{
        {"removed from the middle of a page", {{"INBOX", {{"a", "t", "b"}}}}, {}, {"INBOX"}, {{"INBOX", {{"a", "b"}}}}},
        {"the gaps stay: an emptied page keeps its place",
         {{"INBOX", {{"a"}, {"t"}, {"b"}}}}, {}, {"INBOX"}, {{"INBOX", {{"a"}, {}, {"b"}}}}},
        {"removed from every page it stands on",
         {{"INBOX", {{"a", "t"}, {"t", "b"}}}}, {}, {"INBOX"}, {{"INBOX", {{"a"}, {"b"}}}}},
        {"an absent thread still writes the pages unchanged",
         {{"INBOX", {{"a", "b"}}}}, {}, {"INBOX"}, {{"INBOX", {{"a", "b"}}}}},
        {"added at its date place", {{"UNREAD", {{"a", "c"}}}}, {"UNREAD"}, {}, {{"UNREAD", {{"a", "t", "c"}}}}},
        {"added to a list loaded without pages", {{"UNREAD", {}}}, {"UNREAD"}, {}, {{"UNREAD", {{"t"}}}}},
        {"added past a full page grows a page", {{"UNREAD", {fifty}}}, {"UNREAD"}, {}, {{"UNREAD", {fifty, {"t"}}}}},
        {"lists never loaded are left alone", {{"INBOX", {{"a"}}}}, {"STARRED"}, {"SPAM"}, {}},
        {"additions first, then removals, each in the order named",
         {{"INBOX", {{"t", "d"}}}, {"UNREAD", {{"a"}}}, {"Label_1", {{"c"}}}},
         {"UNREAD", "Label_1"},
         {"INBOX"},
         {{"UNREAD", {{"a", "t"}}}, {"Label_1", {{"t", "c"}}}, {"INBOX", {{"d"}}}}},
        {"a key named twice sees its own earlier write",
         {{"UNREAD", {{"a", "c"}}}}, {"UNREAD"}, {"UNREAD"}, {{"UNREAD", {{"a", "t", "c"}}}, {"UNREAD", {{"a", "c"}}}}},
    };
    for (const Case& c : cases) {
        // "t" has date 35, so it lands after "a" at 50 and before "c" at 30. Adding cuts the pages
        // anew, while removing keeps the page boundaries, even around a page left empty.
        auto result = ThreadPageMove::apply(c.loaded, "t", c.add, c.remove, datesWithFifty());
        EXPECT_EQ(result.writes, c.expected) << c.name;
        // The move carries the thread id even when no loaded list was touched and the writes are
        // empty.
        EXPECT_EQ(result.move.threadId(), "t") << c.name;
    }
}

TEST(ThreadPageMove, RevertPutsTheThreadBackWhereRemovedAndTakesItOutWhereAdded) {
    struct Case {
        const char* name;
        PageMap loaded;
        std::vector<std::string> add;
        std::vector<std::string> remove;
        // The pages when the change settles; none: as the move left them.
        std::optional<PageMap> meanwhile;
        // The value says whether the thread belongs in that list once the change has settled: true
        // puts it back, false takes it out. The writes follow this map's key order, so INBOX comes
        // before UNREAD even where the move wrote UNREAD first.
        std::map<std::string, bool> settled;
        // Empty means revert writes nothing at all, which differs from writing a list back
        // unchanged.
        PageWrites expected;
    };
    // Adding "t" to the full page gives a second page holding only "t". Reverting leaves just the
    // first, because a list the move added to is cut anew. Where "t" was listed before the move,
    // the boundaries stay.
    std::vector<std::string> fifty = fiftyIds();
    std::vector<Case> cases{
        // Put back where it was taken out.
        {"after the neighbour it had", {{"INBOX", {{"a", "t", "b"}}}}, {}, {"INBOX"}, std::nullopt, {{"INBOX", true}},
         {{"INBOX", {{"a", "t", "b"}}}}},
        {"first on a later page: before the neighbour after it",
         {{"INBOX", {{"a", "b"}, {"t", "c"}}}}, {}, {"INBOX"}, std::nullopt, {{"INBOX", true}},
         {{"INBOX", {{"a", "b"}, {"t", "c"}}}}},
        {"last on a page: after the neighbour before it",
         {{"INBOX", {{"a", "t"}, {"c"}}}}, {}, {"INBOX"}, std::nullopt, {{"INBOX", true}},
         {{"INBOX", {{"a", "t"}, {"c"}}}}},
        {"alone on its page: back into the emptied page",
         {{"INBOX", {{"a"}, {"t"}, {"b"}}}}, {}, {"INBOX"}, std::nullopt, {{"INBOX", true}},
         {{"INBOX", {{"a"}, {"t"}, {"b"}}}}},
        {"the neighbour before it gone: before the one after it",
         {{"INBOX", {{"a", "t", "b"}}}}, {}, {"INBOX"}, PageMap{{"INBOX", {{"b"}}}}, {{"INBOX", true}},
         {{"INBOX", {{"t", "b"}}}}},
        {"both neighbours gone: where it stood, within the page",
         {{"INBOX", {{"a", "t", "b"}}}}, {}, {"INBOX"}, PageMap{{"INBOX", {{"c"}}}}, {{"INBOX", true}},
         {{"INBOX", {{"c", "t"}}}}},
        {"its page gone: onto the last page there is",
         {{"INBOX", {{"a"}, {"b", "t"}}}}, {}, {"INBOX"}, PageMap{{"INBOX", {{"c"}}}}, {{"INBOX", true}},
         {{"INBOX", {{"c", "t"}}}}},
        {"no pages left: a page of its own", {{"INBOX", {{"a", "t"}}}}, {}, {"INBOX"}, PageMap{{"INBOX", {}}},
         {{"INBOX", true}}, {{"INBOX", {{"t"}}}}},
        {"listed on several pages: back once, where it stood first",
         {{"INBOX", {{"a", "t"}, {"t", "b"}}}}, {}, {"INBOX"}, std::nullopt, {{"INBOX", true}},
         {{"INBOX", {{"a", "t"}, {"b"}}}}},
        {"already back (listed meanwhile): nothing written", {{"INBOX", {{"a", "t"}}}}, {}, {"INBOX"},
         PageMap{{"INBOX", {{"t", "a"}}}}, {{"INBOX", true}}, {}},
        {"absent when the move ran: nothing to put back", {{"INBOX", {{"a"}}}}, {}, {"INBOX"}, std::nullopt,
         {{"INBOX", true}}, {}},
        // Taken out where it was added.
        {"added: taken out and the pages re-cut", {{"UNREAD", {fifty}}}, {"UNREAD"}, {}, std::nullopt,
         {{"UNREAD", false}}, {{"UNREAD", {fifty}}}},
        {"listed before the move: taken out, the gap stays", {{"UNREAD", {{"a", "t", "c"}, {"d"}}}}, {"UNREAD"}, {},
         PageMap{{"UNREAD", {{"a", "t"}, {"c", "d"}}}}, {{"UNREAD", false}}, {{"UNREAD", {{"a"}, {"c", "d"}}}}},
        {"already gone: nothing written", {{"UNREAD", {{"a"}}}}, {"UNREAD"}, {}, PageMap{{"UNREAD", {{"a"}}}},
         {{"UNREAD", false}}, {}},
        // Only loaded keys, only as settled.
        {"a key no longer loaded: nothing written", {{"INBOX", {{"a", "t"}}}}, {}, {"INBOX"}, PageMap{},
         {{"INBOX", true}}, {}},
        {"both directions at once, in key order", {{"INBOX", {{"t", "d"}}}, {"UNREAD", {{"a"}}}}, {"UNREAD"},
         {"INBOX"}, std::nullopt, {{"UNREAD", false}, {"INBOX", true}},
         {{"INBOX", {{"t", "d"}}}, {"UNREAD", {{"a"}}}}},
    };
    for (const Case& c : cases) {
        // The move is made from the loaded pages, so it knows where "t" stood before removal. Its
        // writes serve only to build the pages that revert starts from.
        auto [move, writes] = ThreadPageMove::apply(c.loaded, "t", c.add, c.remove, datesWithFifty());
        // An empty PageMap is still a value: it means no list is loaded any more. Only nullopt
        // falls back to the pages the move left.
        PageMap now = c.meanwhile.value_or(applied(c.loaded, writes));
        // Revert works on the current pages, so the old position is only a last resort after the
        // neighbours. In {"a", "t", "b"} the thread stood at index 1; if only {"c"} remains, it
        // goes back at index 1, giving {"c", "t"}.
        EXPECT_EQ(move.revert(now, c.settled), c.expected) << c.name;
    }
}

TEST(ThreadPageMove, IdsToDateAreTheLoadedIdsOfTheKeysGained) {
    // "b" stands in two lists to show that an id is returned once, and "c" on a second page to
    // show that later pages are read.
    PageMap loaded{{"INBOX", {{"a", "b"}, {"c"}}}, {"UNREAD", {{"b", "d"}}}, {"SPAM", {{"e"}}}};
    // STARRED is asked for but not loaded, so it adds nothing. SPAM is loaded but not asked for,
    // so "e" stays out.
    EXPECT_EQ(ThreadPageMove::idsToDate(loaded, {"INBOX", "UNREAD", "STARRED"}),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    // With no key gained there is no id to date, however many lists are loaded.
    EXPECT_TRUE(ThreadPageMove::idsToDate(loaded, {}).empty());
}

}  // namespace
