#include <gtest/gtest.h>

#include <glib.h>

#include "ThreadDetail/StoredText/StoredBodyText.hpp"
#include "ThreadDetail/StoredText/StoredTextRows.hpp"

namespace quill {
namespace {

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The rows hold the text as it was, a line or less each: none longer than the longest row,
// each valid UTF-8 (a line is never cut inside a character), cut after a space where the
// line has one.
TEST(StoredTextRows, HoldTheTextInRowsOfBoundedLength) {
    const std::size_t longest = StoredTextRows::kLongestRow;
    std::string words = repeated("lorem ipsum ", 400);                      // spaces to cut at
    std::string unbroken = repeated("x", 3 * longest + 5);                   // none
    std::string accented = repeated("\xC3\xA9", longest);                    // two bytes a character
    std::string odd = "a" + repeated("\xE2\x82\xAC", longest);               // three, off by one
    struct Case {
        std::string text;
        std::size_t rows;
    };
    const std::vector<Case> cases{
        {"", 0},
        {"one line", 1},
        {"first\nsecond\n\nfourth", 4},
        {"trailing\n", 2},
        {words, 20},  // 21 words a row
        {unbroken, 4},
        {accented + "\n" + odd, 2 + 3 + 1},
    };
    for (const auto& c : cases) {
        StoredTextRows rows(c.text);
        EXPECT_EQ(rows.text(), c.text);
        if (c.rows == 0) EXPECT_EQ(rows.size(), 0u);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_LE(rows.row(i).size(), longest);
            EXPECT_TRUE(g_utf8_validate(rows.row(i).data(), static_cast<gssize>(rows.row(i).size()), nullptr)) << i;
        }
        if (c.text == words)
            for (std::size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_EQ(rows.row(i).back(), ' ') << i;
    }
    // Every line starts a row of its own.
    StoredTextRows lines("first\nsecond\n\nfourth");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.row(1), "second");
    EXPECT_EQ(lines.row(2), "");
    // Text that is not UTF-8 is shown as well as it can be.
    StoredTextRows broken(std::string("caf\xE9 ok"));
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_TRUE(g_utf8_validate(broken.row(0).data(), -1, nullptr));
    EXPECT_NE(broken.row(0).find(" ok"), std::string::npos);
}

// Find in the rows counts what the body's find counts, for a body whose matches lie within
// blocks of text.
TEST(StoredTextRows, CountsTheMatchesTheBodysFindCounts) {
    struct Case {
        std::string html;
        std::string query;
    };
    std::string paragraphs;
    for (int i = 0; i < 4000; ++i) paragraphs += "<p>Paragraph " + std::to_string(i) + " holds a Needle.</p>";
    const std::vector<Case> cases{
        {"<p>Needle and needle, NEEDLE</p>", "needle"},
        {"<p>aaaa</p>", "aa"},
        {"<p>Fish &amp; chips &#38; peas</p>", "fish & chips"},
        {"<p>\xC3\x89T\xC3\x89 en ville, \xC3\xA9t\xC3\xA9</p>", "\xC3\xA9t\xC3\xA9"},
        {"<p>needle</p>", "  needle \n"},
        {"<p>needle</p>", " \n "},
        {"<style>.needle{}</style><p>needle</p><!-- needle -->", "needle"},
        {paragraphs, "needle"},
        {paragraphs, "paragraph 39"},
        {"<p>" + repeated("needle ", 2000) + "</p>", "needle"},
    };
    for (const auto& c : cases) {
        StoredTextRows rows(StoredBodyText::readableText(c.html));
        EXPECT_EQ(rows.count(c.query), StoredBodyText(c.html).find(c.query, std::nullopt).count)
            << c.html.substr(0, 80) << " / " << c.query;
    }
}

// The current match is placed in its row, in the row's own bytes (lower- or upper-case,
// however many bytes its letters take), the index wrapping as the body's find wraps it.
TEST(StoredTextRows, PlacesTheCurrentMatchInItsRow) {
    StoredTextRows rows("\xC3\x89LAN first\nnothing here\nan \xC3\xA9lan, then \xC3\x89lan");
    struct Case {
        int index;
        std::size_t row;
        std::string shown;
    };
    const std::vector<Case> cases{
        {0, 0, "\xC3\x89LAN"}, {1, 2, "\xC3\xA9lan"}, {2, 2, "\xC3\x89lan"}, {3, 0, "\xC3\x89LAN"}, {-1, 2, "\xC3\x89lan"},
    };
    EXPECT_EQ(rows.count("\xC3\xA9LAN"), 3);
    for (const auto& c : cases) {
        auto match = rows.match("\xC3\xA9LAN", c.index);
        ASSERT_TRUE(match) << c.index;
        EXPECT_EQ(match->start.row, c.row) << c.index;
        EXPECT_EQ(match->end.row, c.row) << c.index;
        EXPECT_EQ(rows.row(c.row).substr(match->start.offset, match->end.offset - match->start.offset), c.shown) << c.index;
    }
    EXPECT_FALSE(rows.match("absent", 0));
    EXPECT_FALSE(rows.match("  ", 0));
}

// Where each row starts in the rows' text.
std::vector<std::size_t> rowStarts(const StoredTextRows& rows) {
    std::string text = rows.text();
    std::vector<std::size_t> starts;
    for (std::size_t i = 0, at = 0; i < rows.size(); ++i) {
        starts.push_back(at);
        at += rows.row(i).size();
        if (at < text.size() && text[at] == '\n') ++at;
    }
    return starts;
}

// A match is one of the text as it reads, wherever its line was cut into rows: each is counted
// and placed, those a cut goes through too (after a space, inside a word, between accented
// letters, a match longer than a row), and the Nth of N is the last.
TEST(StoredTextRows, CountsAndPlacesTheMatchesOfTheTextAsItReads) {
    struct Case {
        const char* name;
        std::string text;
        std::string query;
    };
    const std::vector<Case> cases{
        {"cut after a space", repeated("Minutes: the board met. ", 40), "the board"},
        {"cut inside a word", repeated("boardroom", 100), "BOARD"},
        {"cut inside accented words", "ab" + repeated("\xC3\xA9t\xC3\xA9", 100), "\xC3\x89T\xC3\x89"},
        {"longer than a row", repeated("z", 1300), repeated("z", 520)},
        {"lines", repeated("The board ", 40) + "\n\n" + repeated("the board ", 40), "the board"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoredTextRows rows(c.text);
        ASSERT_EQ(rows.text(), c.text);
        // The matches of the text, found in it whole (each letter here lowers to as many bytes).
        gchar* text = g_utf8_strdown(c.text.data(), static_cast<gssize>(c.text.size()));
        gchar* query = g_utf8_strdown(c.query.data(), static_cast<gssize>(c.query.size()));
        std::string lowered(text), needle(query);
        g_free(text);
        g_free(query);
        ASSERT_EQ(lowered.size(), c.text.size());
        std::vector<std::size_t> expected;
        for (auto at = lowered.find(needle); at != std::string::npos; at = lowered.find(needle, at + needle.size()))
            expected.push_back(at);
        ASSERT_GT(expected.size(), 1u);

        auto starts = rowStarts(rows);
        auto n = static_cast<int>(expected.size());
        EXPECT_EQ(rows.count(c.query), n);
        bool anyCut = false;
        for (int index = 0; index <= n; ++index) {
            SCOPED_TRACE(index);
            auto match = rows.match(c.query, index);
            ASSERT_TRUE(match);
            // Index N wraps to the first.
            std::size_t at = expected[static_cast<std::size_t>(index % n)];
            EXPECT_EQ(starts[match->start.row] + match->start.offset, at);
            // What is marked, row by row: the match's own text.
            std::string marked;
            for (std::size_t row = 0; row < rows.size(); ++row)
                if (auto covered = rows.covered(*match, row))
                    marked += rows.row(row).substr(covered->first, covered->second - covered->first);
            EXPECT_EQ(marked, c.text.substr(at, c.query.size()));
            EXPECT_EQ(starts[match->end.row] + match->end.offset, at + c.query.size());
            anyCut = anyCut || match->end.row != match->start.row;
        }
        EXPECT_TRUE(anyCut) << "no match is cut by the rows";
        EXPECT_EQ(rows.match(c.query, -1), rows.match(c.query, n - 1));
    }
}

}  // namespace
}  // namespace quill
