#include <gtest/gtest.h>

#include "Shared/HTMLBodyParts.hpp"
#include "ThreadDetail/Conversation/MessageBubbleContent.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"

namespace quill {
namespace {

// The stored body is searched as the page's find searches the shown one: the text of the
// body's elements, case-insensitively, matches never overlapping nor running from one piece
// of text into the next across a tag; what the page never shows or never searches is left
// out.
TEST(StoredBodyText, CountsMatchesAsThePageFindsThem) {
    struct Case {
        const char* html;
        const char* query;
        int count;
    };
    const std::vector<Case> cases{
        {"<p>Needle and needle, NEEDLE</p>", "needle", 3},
        {"<p>aaaa</p>", "aa", 2},
        {"<p>nee<b>dle</b></p>", "needle", 0},
        {"<p>nee<!-- a comment -->dle</p>", "needle", 0},
        {"<p>Fish &amp; chips &#38; peas</p>", "fish & chips", 1},
        {"<p>&lt;needle&gt;</p>", "<needle>", 1},
        {"<p>\xC3\x89T\xC3\x89 en ville</p>", "\xC3\xA9t\xC3\xA9", 1},
        {"<p>needle</p>", "  needle \n", 1},
        {"<p>needle</p>", " \n ", 0},
        {"<html><head><title>needle</title><style>.needle{}</style></head><body>x</body></html>", "needle", 0},
        {"<script>needle()</script><noscript>needle</noscript><p>x</p>", "needle", 0},
        {"<textarea>needle</textarea><select><option>needle</option></select>", "needle", 0},
        {"<a title=\"needle\" href=\"https://needle.example/\">x</a><img alt='needle'>", "needle", 0},
        {"<a title=\"a>needle\">x</a>", "needle", 0},
        {"<p>needle</p><!-- needle --><p>needle</p>", "needle", 2},
        {"needle without a tag", "needle", 1},
        // Each skipped element hides up to its own end tag, in any letter case; one never closed hides nothing.
        {"<STYLE>needle</sTyLe><p>needle</p><style>needle</style><p>needle</p><style>needle</STYLE>", "needle", 2},
        {"<title>needle<p>needle</p><title>needle", "needle", 3},
        {"<title>needle</title>needle<title>needle", "needle", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredBodyText(c.html).find(c.query, std::nullopt).count, c.count) << c.html << " / " << c.query;
}

// A body of several parts is read as the page reads them: each alone, so that a comment or a
// skipped element one part leaves open hides nothing of the next.
TEST(StoredBodyText, EachPartIsReadAlone) {
    std::string body = HTMLBodyParts::joined({"<p>one</p><!-- never closed", "<title>t", "<p>needle</p></title>"});
    EXPECT_EQ(StoredBodyText(body).find("needle", std::nullopt).count, 1);
    EXPECT_EQ(StoredBodyText(body).find("one", std::nullopt).count, 1);
}

// The words shown where a body's page cannot be: what find reads, in the letters written, a
// line for each block, nothing of what the page never shows.
TEST(StoredBodyText, ReadableTextIsTheBodysWordsALineABlock) {
    struct Case {
        std::string html;
        std::string text;
    };
    for (const auto& [html, text] : std::vector<Case>{
             {"<p>Hello <b>World</b>,</p>\n<p>  see   you &amp; Élise </p>", "Hello World,\nsee you & Élise"},
             {"<style>p{}</style><title>T</title><div>One<br>Two</div><script>x</script>", "One\nTwo"},
             {"<pre>a  b\n c</pre>after", "a  b\n c\nafter"},
             {"", ""},
         })
        EXPECT_EQ(StoredBodyText::readableText(html), text) << html;
    std::string parts = HTMLBodyParts::joined({"<p>first<!-- open", "<p>second"});
    EXPECT_EQ(StoredBodyText::readableText(parts), "first\nsecond");
}

// The current match's place: how far down the body's text it lies, so the reader can bring
// the part of a body not shown yet near before its page is made.
TEST(StoredBodyText, TheCurrentMatchIsPlacedInTheText) {
    std::string filler(2000, 'x');
    StoredBodyText text("<p>needle</p><p>" + filler + "</p><p>needle</p><p>" + filler + "</p>");
    EXPECT_EQ(text.find("needle", std::nullopt).position, std::nullopt);
    auto first = text.find("needle", 0).position;
    auto second = text.find("needle", 1).position;
    ASSERT_TRUE(first && second);
    EXPECT_LT(*first, 0.01);
    EXPECT_NEAR(*second, 0.5, 0.01);
    // Any index wraps into the matches, as in the page.
    EXPECT_EQ(text.find("needle", -1).position, second);
    EXPECT_EQ(text.find("needle", 2).position, first);
    EXPECT_EQ(text.find("absent", 0).position, std::nullopt);
}

// A body not shown yet holds a place about as tall as it will be: more text and a narrower
// view make it taller, pictures add the height their tags give them, and a plain-text body's
// lines each take a line.
TEST(StoredBodyText, EstimatesTheHeightOfTheBody) {
    std::string paragraph = "<p>" + std::string(900, 'w') + "</p>";
    std::string many;
    for (int i = 0; i < 20; ++i) many += paragraph;
    double one = StoredBodyText(paragraph).estimatedHeight(720);
    double twenty = StoredBodyText(many).estimatedHeight(720);
    EXPECT_GT(one, 100);
    EXPECT_LT(one, 400);
    EXPECT_NEAR(twenty / one, 20, 4);
    EXPECT_GT(StoredBodyText(many).estimatedHeight(360), 1.6 * twenty);
    EXPECT_NEAR(StoredBodyText(paragraph + "<img src='cid:x' width='600' height='300'>").estimatedHeight(720), one + 300,
                40);

    std::string lines;
    for (int i = 0; i < 50; ++i) lines += "line " + std::to_string(i) + "\n";
    double plain = StoredBodyText(MessageBubbleContent::plainTextBodyHTML(lines, false, 13)).estimatedHeight(720);
    EXPECT_GT(plain, 50 * 15);
    EXPECT_LT(plain, 50 * 30);
    EXPECT_GE(StoredBodyText("").estimatedHeight(720), 44);
}

}  // namespace
}  // namespace quill
