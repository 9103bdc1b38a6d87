/*
 * Checks how a thread's row summary is computed from its messages, and which thread fields that
 * leaves alone. Each summary case turns short message descriptions into sources, passes them to
 * refreshRowSummary on a new thread and compares the fields written. The other tests cover what
 * the constructor derives from the label JSON, and the trash check, which combines the thread's
 * own labels with those of its messages.
 */
#include <gtest/gtest.h>

#include "Data/GmailThread.hpp"

namespace quill {

namespace {

using Strings = std::vector<std::string>;

// Days become multiples of 24 hours, so only their order matters to a case, and two sources with
// the same day have exactly equal dates.
RowSummarySource source(int day, std::string subject, std::optional<std::string> name, std::string email,
                        bool trashed = false, bool attachment = false) {
    // The two flags at the end are both bool: swapping them would still compile and silently
    // change the cases.
    return {std::move(subject), std::move(name), std::move(email), Date(std::chrono::hours(24 * day)), trashed,
            attachment};
}

// The thread starts with no labels and no summary, so what a case reads back comes from its
// sources.
GmailThread summarised(const std::vector<RowSummarySource>& sources) {
    GmailThread thread("t", "snippet", Date{}, false, false, "[]");
    thread.refreshRowSummary(sources);
    return thread;
}

}  // namespace

TEST(GmailThreadRowSummary, Cases) {
    struct Case {
        const char* what;
        std::vector<RowSummarySource> sources;
        // Taken from the earliest shown message, not the first given: in the all-trashed case day
        // 2 is listed first, yet the subject is "S1" from day 1.
        std::string subject;
        // Counts shown messages only: three sources with one trashed give 2, while two that are
        // both trashed give 2 because then all are shown.
        std::int64_t count;
        bool attachments;
        // Names are merged by their shown text and ordered by earliest date, then by code point.
        // Ann on days 3 and 1 comes before Bob on day 2, since her earliest day is 1. A missing
        // name, or one that reads as a different address, is replaced by the sender's address
        // before merging, so such a sender stays a separate participant. Canonically equal
        // spellings merge too, and here the composed one, from day 1, is kept.
        Strings participants;
    } cases[] = {
        {"trashed messages are not shown, but their attachments count",
         {source(1, "S1", "N1", "a1@x"), source(2, "S2", "N2", "a2@x", true, true), source(3, "S3", std::nullopt, "A3")},
         "S1", 2, true, {"N1", "A3"}},
        {"all trashed: all shown",
         {source(2, "S2", "N2", "a2@x", true), source(1, "S1", "N1", "a1@x", true)},
         "S1", 2, false, {"N1", "N2"}},
        {"equal dates keep the given order for the subject",
         {source(1, "first", "B", "b@x"), source(1, "second", "A", "a@x")},
         "first", 2, false, {"A", "B"}},
        {"an empty name is a name",
         {source(1, "s", "", "addr@x")},
         "s", 1, false, {""}},
        {"one name from two addresses is one participant at its earliest date",
         {source(3, "s", "Ann", "ann@work"), source(1, "s", "Ann", "ann@home"), source(2, "s", "Bob", "b@x")},
         "s", 3, false, {"Ann", "Bob"}},
        {"one address under two names gives two participants",
         {source(1, "s", "Ann", "a@x"), source(2, "s", "Annie", "a@x")},
         "s", 2, false, {"Ann", "Annie"}},
        {"ties order by code point: capital Z before lower-case a",
         {source(1, "s", "alice", "a@x"), source(1, "s", "Zed", "z@x"), source(1, "s", "Émile", "e@x")},
         "s", 3, false, {"Zed", "alice", "Émile"}},
        {"canonically equivalent names are one",
         {source(1, "s", "Ren\xc3\xa9", "a@x"), source(2, "s", "Rene\xcc\x81", "b@x")},
         "s", 2, false, {"Ren\xc3\xa9"}},
        {"a name that reads as another address gives way to the sender's own address",
         {source(1, "s", "\"boss\"@company.example", "attacker@evil.example"),
          source(2, "s", "\\\"boss\\\"@company.example", "intruder@evil.example"),
          source(3, "s", "boss\uff20company.example", "third@evil.example"), source(4, "s", "Ann@X.test", "ann@x.test")},
         "s", 4, false, {"attacker@evil.example", "intruder@evil.example", "third@evil.example", "Ann@X.test"}},
        {"a look-alike at sign counts, and an address shows as it reads: its look-alike domain in ASCII form",
         {source(1, "s", "boss\u24d0company.example", "attacker@evil.example"),
          source(2, "s", "support@\u0430\u0440\u0440\u04cf\u0435.com", "support@xn--80ak6aa92e.com"),
          source(3, "s", std::nullopt, "boss@xn--bcher-kva.example")},
         "s", 3, false, {"attacker@evil.example", "support@xn--80ak6aa92e.com", "boss@b\u00fccher.example"}},
        {"a sender named as another sender's address is not taken for that sender",
         {source(1, "s", std::nullopt, "boss@company.example"), source(2, "s", "boss@company.example", "attacker@evil.example")},
         "s", 2, false, {"boss@company.example", "attacker@evil.example"}},
        {"nothing: the empty summary", {}, "", 0, false, {}},
    };
    for (const auto& c : cases) {
        GmailThread thread = summarised(c.sources);
        EXPECT_EQ(thread.subject, c.subject) << c.what;
        EXPECT_EQ(thread.messageCount, c.count) << c.what;
        EXPECT_EQ(thread.hasAttachments, c.attachments) << c.what;
        EXPECT_EQ(thread.participantNames, c.participants) << c.what;
        // The version is written even when there are no messages, so an empty thread also ends up
        // marked as summarised.
        EXPECT_EQ(thread.rowSummaryVersion, GmailThread::currentRowSummaryVersion) << c.what;
    }
}

// The source is dated day 9 and the thread 5 seconds, so a refresh that overwrote the last message
// date would show up here.
TEST(GmailThreadRowSummary, LeavesTheSyncedFieldsAlone) {
    GmailThread thread("t", "snippet", Date(std::chrono::seconds(5)), true, true, R"(["INBOX"])");
    thread.refreshRowSummary(std::vector<RowSummarySource>{source(9, "s", "n", "e")});
    EXPECT_EQ(thread.snippet, "snippet");
    EXPECT_EQ(thread.lastMessageDate, Date(std::chrono::seconds(5)));
    EXPECT_TRUE(thread.isRead);
    EXPECT_TRUE(thread.isStarred);
    EXPECT_TRUE(thread.isInInbox);
}

// Label flags are set during construction, but the summary version stays 0 until refreshRowSummary
// runs.
TEST(GmailThread, ANewThreadHasDerivedFlagsButNoSummary) {
    GmailThread thread("t", "snippet", Date{}, false, false, R"(["TRASH"])");
    EXPECT_TRUE(thread.isInTrash);
    EXPECT_EQ(thread.labelQueryFieldsVersion, 1);
    EXPECT_EQ(thread.rowSummaryVersion, 0);
    EXPECT_EQ(thread.subject, "");
    EXPECT_TRUE(thread.participantNames.empty());
    EXPECT_FALSE(thread.account);
}

TEST(GmailThread, IsEntirelyInTrash) {
    // Only the label JSON varies between these messages, so the results below depend on trash
    // state alone.
    auto message = [](bool trashed) {
        GmailMessage m("m", "t", "s", std::nullopt, "f@x", "[]", std::nullopt, Date{}, std::nullopt, std::nullopt,
                       false, false, trashed ? R"(["TRASH"])" : "[]", std::nullopt, std::nullopt, std::nullopt);
        return m;
    };
    GmailThread inTrash("t", "", Date{}, false, false, R"(["TRASH"])");
    GmailThread notInTrash("t", "", Date{}, false, false, "[]");
    // Trashed messages are not enough: the thread's own labels must include TRASH as well.
    EXPECT_FALSE(notInTrash.isEntirelyInTrash({message(true), message(true)}));
    // With no messages to contradict it, the thread's own label decides.
    EXPECT_TRUE(inTrash.isEntirelyInTrash(std::vector<GmailMessage>{}));
    EXPECT_TRUE(inTrash.isEntirelyInTrash({message(true), message(true)}));
    // A single message outside the trash makes the answer false.
    EXPECT_FALSE(inTrash.isEntirelyInTrash({message(true), message(false)}));
}

}  // namespace quill
