/*
 * Checks the two directions between the editor's segments, which are text runs and picture
 * objects, and a stored message body. serialize writes plain text, HTML when a usable picture is
 * present, and the set of picture ids in use; restore turns HTML back into segments and reports
 * whether formatting was lost. The tests for restore pass its segments through serialize again, so
 * a fault in serialize can show up there as well.
 */
#include <gtest/gtest.h>

#include "Compose/ComposeBodyContent.hpp"

using namespace quill;
using Segment = ComposeBodyContent::Segment;

namespace {

// The id is random, so tests refer to a picture through the object returned here. A missing
// content id and an empty one are separate inputs.
ComposeAttachment image(const std::string& name, std::optional<std::string> contentID) {
    return ComposeAttachment(UUID::random(), name, "image/png", "png", ComposeAttachmentDisposition::inline_,
                             std::move(contentID));
}

}  // namespace

TEST(ComposeBodyContent, SerialisationTable) {
    ComposeAttachment odd = image("a<b>.png", "X");
    ComposeAttachment plain = image("cat.jpg", "cat@quillpost.local");
    ComposeAttachment noID = image("blank.png", std::nullopt);
    ComposeAttachment emptyID = image("empty.png", "");
    ComposeAttachment unknown = image("gone.png", "gone@quillpost.local");
    // The picture called unknown is left out, so its id finds nothing here. The two without a
    // usable content id are present and must be dropped for that reason alone.
    std::map<UUID, ComposeAttachment> known{{odd.id, odd}, {plain.id, plain}, {noID.id, noID}, {emptyID.id, emptyID}};
    // The tail shared by the expected image tags starts with the quote that closes the alt value,
    // so each case supplies only the source and the name.
    const std::string img = "\" style=\"max-width:100%; height:auto;\">";

    struct Case {
        const char* name;
        std::vector<Segment> segments;
        std::string plain;
        std::optional<std::string> html;
        std::set<UUID> ids;
    };
    // No HTML is std::nullopt, not an empty string, and text with special characters alone does
    // not bring it about. Plain text stays unescaped in every case. The stray object character is
    // U+FFFC, and its literal is split before "b" because the hex escape would otherwise take that
    // letter as another digit.
    std::vector<Case> cases = {
        {"empty", {}, "", std::nullopt, {}},
        {"text alone has no HTML at all", {Segment::textRun("a < b\nc & \"d\"")}, "a < b\nc & \"d\"", std::nullopt, {}},
        {"a name that needs escaping",
         {Segment::object(odd.id)},
         "[Image: a<b>.png]",
         "<img src=\"cid:X\" alt=\"a&lt;b&gt;.png" + img,
         {odd.id}},
        {"text around an image is escaped, line feeds become <br>",
         {Segment::textRun("Hi <you>\n"), Segment::object(plain.id), Segment::textRun("\n'bye'")},
         "Hi <you>\n[Image: cat.jpg]\n'bye'",
         "Hi &lt;you&gt;<br><img src=\"cid:cat@quillpost.local\" alt=\"cat.jpg" + img + "<br>&#39;bye&#39;",
         {plain.id}},
        {"objects that are no known image with a content id are dropped",
         {Segment::textRun("x"), Segment::object(std::nullopt), Segment::object(noID.id), Segment::object(emptyID.id),
          Segment::object(unknown.id), Segment::textRun("y")},
         "xy",
         std::nullopt,
         {}},
        {"a stray object character in text is removed", {Segment::textRun("a\xEF\xBF\xBC" "b")}, "ab", std::nullopt, {}},
        {"two images", {Segment::object(odd.id), Segment::object(plain.id)}, "[Image: a<b>.png][Image: cat.jpg]",
         "<img src=\"cid:X\" alt=\"a&lt;b&gt;.png" + img + "<img src=\"cid:cat@quillpost.local\" alt=\"cat.jpg" + img,
         {odd.id, plain.id}},
    };
    for (const Case& c : cases) {
        ComposeBodyContent content = ComposeBodyContent::serialize(c.segments, known);
        EXPECT_EQ(content.plainText, c.plain) << c.name;
        EXPECT_EQ(content.html, c.html) << c.name;
        EXPECT_EQ(content.activeInlineAttachmentIDs, c.ids) << c.name;
    }
}

TEST(ComposeBodyContent, ImagesAreShownAtMost520Wide) {
    using Size = ComposeBodyContent::Size;
    // Too wide by a factor of two, so both sides are halved.
    EXPECT_EQ(ComposeBodyContent::displaySize(1040, 600), (Size{520, 300}));
    // Only the width is limited; a picture of exactly 520 keeps its height of 900.
    EXPECT_EQ(ComposeBodyContent::displaySize(520, 900), (Size{520, 900}));
    // A small picture is not enlarged.
    EXPECT_EQ(ComposeBodyContent::displaySize(12, 8), (Size{12, 8}));
    // The scale is 520 / 2080 = 0.25, and the height stays a fraction instead of being rounded to
    // 0 or 1.
    EXPECT_EQ(ComposeBodyContent::displaySize(2080, 1), (Size{520, 0.25}));
}

TEST(ComposeBodyContent, WhatTheEditorWroteReadsBackExactly) {
    ComposeAttachment odd = image("a<b>.png", "X");
    ComposeAttachment cat = image("cat.jpg", "cat@quillpost.local");
    std::map<UUID, ComposeAttachment> known{{odd.id, odd}, {cat.id, cat}};
    // Each body holds a picture, because text alone would give no HTML to read back. The literal
    // text "&amp;lt;" shows that entities are decoded exactly once, and the double spaces and last
    // line feeds must survive too.
    std::vector<std::vector<Segment>> bodies = {
        {Segment::textRun("Hi <you> & \"them\"\n"), Segment::object(cat.id), Segment::textRun("\n'bye'  &amp;lt;")},
        {Segment::object(odd.id), Segment::object(cat.id), Segment::textRun("\n\n")},
        {Segment::textRun("  spaced  out "), Segment::object(odd.id)},
    };
    for (const auto& segments : bodies) {
        ComposeBodyContent written = ComposeBodyContent::serialize(segments, known);
        ASSERT_TRUE(written.html);
        ComposeBodyContent::Restored restored = ComposeBodyContent::restore(*written.html, {odd, cat});
        EXPECT_FALSE(restored.dropsFormatting) << *written.html;
        EXPECT_TRUE(restored.placesPictures());
        // The comparison is made on the output, not on the segments, so restore may split the text
        // into runs differently.
        ComposeBodyContent again = ComposeBodyContent::serialize(restored.segments, known);
        EXPECT_EQ(again.plainText, written.plainText);
        EXPECT_EQ(again.html, written.html);
        EXPECT_EQ(again.activeInlineAttachmentIDs, written.activeInlineAttachmentIDs);
    }
}

TEST(ComposeBodyContent, OtherHTMLReadsAsItsLaidOutText) {
    ComposeAttachment leaf = image("leaf.png", "ii_leaf");
    ComposeAttachment noID = image("blank.png", std::nullopt);
    // Only the leaf picture has a content id that HTML can refer to, so it is the only one needed
    // to write the result out again.
    std::map<UUID, ComposeAttachment> known{{leaf.id, leaf}};
    struct Case {
        const char* name;
        std::string html;
        std::string plain;
        bool dropsFormatting;
    };
    // A whole tag in the editor's own form, unlike the tail used in the first table.
    const std::string img = "<img src=\"cid:ii_leaf\" alt=\"leaf.png\" style=\"max-width:100%; height:auto;\">";
    // In the case with blocks, the picture's div starts a new line, the <br> before its end adds
    // none, and the div holding only a <br> gives the one empty line before "bye". The flag is
    // false where the input has nothing but text, line breaks and pictures the editor could have
    // written; a width attribute is enough to set it.
    std::vector<Case> cases = {
        {"plain text and line breaks are what the editor holds", "a &amp; b<br>c", "a & b\nc", false},
        {"empty", "", "", false},
        {"a picture sized elsewhere", "x<img src=\"cid:ii_leaf\" width=\"40\">y", "x[Image: leaf.png]y", true},
        {"capitals and other quotes are still the editor's kind of picture", "x<IMG SRC='CID:ii_leaf' alt=leaf.png>",
         "x[Image: leaf.png]", false},
        {"blocks end lines, white space folds, the last breaks go",
         "<div dir=\"ltr\">Hi <b>there</b>,\n  you<div>" + img + "<br></div><div><br></div><p>bye</p></div>\n",
         "Hi there, you\n[Image: leaf.png]\n\nbye", true},
        {"head, style, script and comments hold no text",
         "<html><head><title>T</title><style>p {color: red}</style></head><body><!-- note -->A<script>var x = '<b>';</script>"
         "<!DOCTYPE html>B</body></html>",
         "AB", true},
        {"a picture from elsewhere is left out", "a<img src=\"https://example.com/x.png\">b<img src=\"cid:other\">c", "abc", true},
        {"a lone \"<\" is text", "a < b <3 c<", "a < b <3 c<", false},
        {"table cells are apart", "<table><tr><td>one</td><td>two</td></tr><tr><td>three</td></tr></table>", "one two\nthree", true},
        {"an unfinished tag ends the text", "a<b class=\"x", "a", true},
        {"a line feed in text is white space", "a\nb", "a b", true},
        {"attribute values may hold \">\"", "<span title=\"a>b\">c</span>", "c", true},
    };
    for (const Case& c : cases) {
        // The picture without a content id is passed in as well, and must not disturb the reading.
        ComposeBodyContent::Restored restored = ComposeBodyContent::restore(c.html, {leaf, noID});
        EXPECT_EQ(ComposeBodyContent::serialize(restored.segments, known).plainText, c.plain) << c.name;
        EXPECT_EQ(restored.dropsFormatting, c.dropsFormatting) << c.name;
    }
}

TEST(ComposeBodyContent, ReadingHTMLTakesTimeInProportionToItsLength) {
    // Unclosed comments, tags and script elements, many times over.
    ComposeAttachment leaf = image("leaf.png", "ii_leaf");
    // All but the last unit open something that is not closed. Searching to the end again from
    // each of the 50000 starts would make the work grow with the square of the length. The plain
    // <br> checks a long run of breaks in the same way.
    for (const std::string unit : {"<!--", "<a ", "<script></", "</", "<b x='", "<br>"}) {
        std::string html;
        for (int i = 0; i < 50000; ++i) html += unit;
        ComposeBodyContent::Restored restored = ComposeBodyContent::restore(html, {leaf});
        // None of the units holds a picture, so none may be reported however the broken markup is
        // read.
        EXPECT_FALSE(restored.placesPictures()) << unit;
    }
}
