/*
 * Checks the pure text helpers behind a thread row by feeding literal inputs and comparing exact
 * results, with no store, model or fixture. Highlight ranges are half-open offsets in UTF-8 bytes
 * of the displayed text.
 */
#include <gtest/gtest.h>

#include "Inbox/ThreadRowText.hpp"

namespace quill {

TEST(ThreadRowTextTest, SenderSubjectSnippetAndBadge) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(ThreadRowText::senderDisplay(Names{}), "Unknown");
    EXPECT_EQ(ThreadRowText::senderDisplay(Names{"Ann"}), "Ann");
    EXPECT_EQ(ThreadRowText::senderDisplay(Names{"Ann", "Bo"}), "Ann, Bo");
    // Up to two names are joined; from three on, the first stands with a count of the rest, so
    // three names give +2.
    EXPECT_EQ(ThreadRowText::senderDisplay(Names{"Ann", "Bo", "Cy"}), "Ann +2");
    EXPECT_EQ(ThreadRowText::senderDisplay(Names{"Ann", "Bo", "Cy", "Di"}), "Ann +3");

    EXPECT_EQ(ThreadRowText::subjectDisplay(""), "(no subject)");
    // Only an empty subject gets the placeholder; blanks are kept, and below CR and LF each become
    // one space.
    EXPECT_EQ(ThreadRowText::subjectDisplay("  "), "  ");
    EXPECT_EQ(ThreadRowText::subjectDisplay("Quarterly\r\nreport\tQ3"), "Quarterly  report Q3");
    EXPECT_EQ(ThreadRowText::snippetDisplay("<b>Hi</b>\n  &amp; there "), "Hi & there");

    EXPECT_EQ(ThreadRowText::messageCountBadge(0), "");
    EXPECT_EQ(ThreadRowText::messageCountBadge(1), "");
    EXPECT_EQ(ThreadRowText::messageCountBadge(2), "2");

    // The limit is exclusive: exactly 500 keeps the wide layout.
    EXPECT_FALSE(ThreadRowText::useCompactLayout(500.0));
    EXPECT_TRUE(ThreadRowText::useCompactLayout(499.5));
}

TEST(ThreadRowTextTest, HighlightsAreFoundInTheDisplayedTextWithoutCase) {
    using R = ThreadRowText::Range;
    using Ranges = std::vector<R>;
    struct Case {
        std::string text;
        std::vector<std::string> terms;
        // Byte offsets: "İ" takes two bytes, so "trip" starts at 10, and "ß" matches "SS" yet
        // spans two bytes, ending "Straße" at 7.
        Ranges expected;
    };
    const Case cases[] = {
        {"Invoice ready", {}, {}},
        {"Invoice ready", {""}, {}},
        {"Invoice ready", {"zzz"}, {}},
        {"Invoice ready", {"INVOICE"}, {{0, 7}}},
        {"aaaa", {"aa"}, {{0, 2}, {2, 4}}},  // one term's occurrences never overlap
        {"Meeting", {"meet", "meeting"}, {{0, 4}, {0, 7}}},
        // "İ" lower-cases to two characters; marks stay on the displayed text's own characters.
        {"İstanbul trip", {"trip"}, {{10, 14}}},
        {"İstanbul trip", {"istanbul"}, {}},
        {"Straße 5", {"STRASSE"}, {{0, 7}}},
        {"Grüße", {"GRÜSSE"}, {{0, 7}}},
    };
    for (const auto& c : cases) {
        auto ranges = ThreadRowText::highlightRanges(c.text, c.terms);
        EXPECT_EQ(ranges, c.expected) << c.text;
        for (const auto& r : ranges) EXPECT_LE(r.end, c.text.size());
    }
}

}  // namespace quill
