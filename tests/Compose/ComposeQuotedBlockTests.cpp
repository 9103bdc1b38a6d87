/*
 * Checks how a quoted or forwarded block is found in HTML, how its heading is read, and where that
 * heading starts in a text. These are the steps by which typed text is told from quoted text: the
 * block gives the heading, and the heading gives the place in the text. The tables pair ordinary
 * markup with unclosed, deeply nested and very large input, for which the result must still be
 * exact.
 */
#include <gtest/gtest.h>

#include "Compose/ComposeMessageSnapshot.hpp"
#include "Compose/ComposeQuotedBlock.hpp"

using namespace quill;

namespace {

constexpr std::size_t npos = std::string::npos;

// The block's text, or "none".
std::string foundBlock(const std::string& html) {
    // The block is a half-open range of offsets into `html`. Both bounds are checked before
    // substr, which throws if begin lies past the end.
    std::optional<ComposeQuotedBlock> block = ComposeQuotedBlock::find(html);
    if (!block) return "none";
    EXPECT_LE(block->begin, block->end);
    EXPECT_LE(block->end, html.size());
    return html.substr(block->begin, block->end - block->begin);
}

}  // namespace

// Found by structure: the first div or blockquote of class "gmail_quote" with the line breaks
// right before it, to its own end tag; never inside a comment or a style, never by a class
// that only starts alike; to the end when hostile HTML never closes it.
TEST(ComposeQuotedBlock, FindTable) {
    // None of the ten thousand inner divs is closed, nor is the block itself, so the block runs to
    // the end of the input and the expected result is the whole string.
    const std::string deep = "<div class=\"gmail_quote\">" + std::string(20000, 'x') + [] {
        std::string nested;
        for (int i = 0; i < 10000; ++i) nested += "<div>";
        return nested;
    }();
    // Nested tags are counted. In the first case the inner </div> closes "in", the next one closes
    // the block, and the last one, which belongs to the dir="ltr" wrapper, stays outside. In our
    // own forward the heading leaves two divs open, so the block ends at the second </div>.
    struct Case {
        const char* name;
        std::string html;
        std::string block;
    } cases[] = {
        {"web-client forward", "<div dir=\"ltr\">Hi<br><br><div class=\"gmail_quote\">Q<div>in</div>q</div></div>",
         "<br><br><div class=\"gmail_quote\">Q<div>in</div>q</div>"},
        {"web-client reply", "<div>x</div><br>\n<div class=\"gmail_quote\"><blockquote class=\"gmail_quote\">a</blockquote></div>",
         "<br>\n<div class=\"gmail_quote\"><blockquote class=\"gmail_quote\">a</blockquote></div>"},
        {"our own forward", std::string(ComposeMessageSnapshot::kForwardHTMLHeading) + "a</div><br>\nb\n</div>",
         std::string(ComposeMessageSnapshot::kForwardHTMLHeading) + "a</div><br>\nb\n</div>"},
        {"text between the line break and the block", "a<br>b<div class=\"gmail_quote\">Q</div>",
         "<div class=\"gmail_quote\">Q</div>"},
        {"one class of several, upper-case tag", "<DIV Class=\"x gmail_quote\tgmail_quote_container\">Q</DIV>after",
         "<DIV Class=\"x gmail_quote\tgmail_quote_container\">Q</DIV>"},
        {"a class that only starts alike", "<div class=\"gmail_quote_container\">Q</div>", "none"},
        {"another element", "<span class=\"gmail_quote\">Q</span>", "none"},
        {"in a comment", "<!-- <div class=\"gmail_quote\">Q</div> -->", "none"},
        {"in a style", "<style><div class=\"gmail_quote\">Q</div></style>", "none"},
        {"the first of two", "<div class=\"gmail_quote\">1</div><div class=\"gmail_quote\">2</div>",
         "<div class=\"gmail_quote\">1</div>"},
        {"never closed", "<div class=\"gmail_quote\">Q<div>a</div>", "<div class=\"gmail_quote\">Q<div>a</div>"},
        {"ends inside a tag", "<div class=\"gmail_quote\">Q<a href=\"x>", "<div class=\"gmail_quote\">Q<a href=\"x>"},
        {"ten thousand open divs inside", deep, deep},
        {"none", "<p>Hello</p>", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(foundBlock(c.html), c.block);
    }
}

// The block's heading is its first line of text, found in a text at the start of a line
// whatever white space wraps it; our own ten-dash marker holds the nine-dash heading.
TEST(ComposeQuotedBlock, HeadingTable) {
    // The heading runs through entities and a link, and the <br> after "wrote:" ends it.
    const std::string reply = "<br><div class=\"gmail_quote\"><div class=\"gmail_attr\">On Tue, Ann &lt;<a "
                              "href=\"mailto:a@x.com\">a@x.com</a>&gt; wrote:<br></div><blockquote>hi</blockquote></div>";
    EXPECT_EQ(ComposeQuotedBlock::heading(reply), "On Tue, Ann <a@x.com> wrote:");
    EXPECT_EQ(ComposeQuotedBlock::heading(std::string(ComposeMessageSnapshot::kForwardHTMLHeading) + "Ann</div>"),
              "---------- Forwarded message ---------");
    // An image and a space hold no text, so the heading is empty, which headingStart treats as not
    // found.
    EXPECT_EQ(ComposeQuotedBlock::heading("<div class=\"gmail_quote\"><img src=\"x\"> </div>"), "");
    // The first line that holds more than white space, read no further than its end: what
    // comes after it (megabytes of a forwarded part, an unclosed comment) is not its.
    struct HeadingCase {
        const char* name;
        std::string html;
        // The expected text has its white space collapsed: in the first case the blank lines and
        // the &#32; are skipped, the two spaces and the tab become one space each, and </b> does
        // not end the line.
        std::string heading;
    } headings[] = {
        {"after blank lines", "<div class=\"gmail_quote\"><br><p> </p>&#32;<br>\n <b>On  Tue,</b>\tAnn wrote:<br>hi</div>",
         "On Tue, Ann wrote:"},
        {"the last line", "<div class=\"gmail_quote\"><span>On Tue, Ann wrote:</span></div>", "On Tue, Ann wrote:"},
        {"before a block", "<div class=\"gmail_quote\">On Tue, Ann wrote:<blockquote>hi</blockquote></div>",
         "On Tue, Ann wrote:"},
        {"the head left out", "<div class=\"gmail_quote\"><head><title>T</title>head</head><body>On Tue<br>x</div>",
         "On Tue"},
        {"before an unclosed comment", "<div class=\"gmail_quote\">On Tue, Ann wrote:<br><!-- hi", "On Tue, Ann wrote:"},
        {"before megabytes", "<div class=\"gmail_quote\">On Tue<br>" + std::string(4'000'000, '&') + "</div>", "On Tue"},
    };
    for (const auto& c : headings) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComposeQuotedBlock::heading(c.html), c.heading);
    }

    const std::string heading = "On Tue, Ann <a@x.com> wrote:";
    // Five thousand lines of 199 letters and a line break, a million characters in all. The
    // heading searched for has the same 199 letters and then a "b", so each line start matches
    // until the very last character.
    const std::string nearMiss = [] {
        std::string text;
        while (text.size() < 1'000'000) text += std::string(199, 'a') + "\n";
        return text;
    }();
    struct Case {
        const char* name;
        std::string text;
        std::string heading;
        // The offset of the heading's first character, past any white space or quote mark before
        // it. In "Yes\n   " followed by the heading that is 4 + 3 = 7. Where "Yes " stands before
        // a first heading of 28 characters, that one is passed over and the next starts at 4 + 28
        // + 1 = 33.
        std::size_t start;
    } cases[] = {
        {"at the start", heading + "\n> hi", heading, 0},
        {"after typed text", "Yes\n\n" + heading + "\n> hi", heading, 5},
        {"wrapped", "Yes\n\nOn Tue, Ann\n<a@x.com>  wrote:", heading, 5},
        {"after spaces", "Yes\n   " + heading, heading, 7},
        {"inside a quote", "> " + heading, heading, 2},
        {"after a line break's tag", "Yes<br>On Tue, Ann &lt;a@x.com&gt; wrote:", "On Tue, Ann &lt;a@x.com&gt; wrote:", 7},
        {"in the middle of a line only", "Yes " + heading, heading, npos},
        {"the first at a line's start", "Yes " + heading + "\n" + heading, heading, 33},
        {"our own marker", std::string("x\n") + ComposeMessageSnapshot::kForwardMarker, "---------- Forwarded message ---------", 2},
        {"not there", "Yes", heading, npos},
        {"no heading", "Yes", " ", npos},
        {"a megabyte of near misses", nearMiss, std::string(199, 'a') + "b", npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is searched as it is given, without decoding: in the case with a <br> both text
        // and heading hold &lt; and &gt;.
        EXPECT_EQ(ComposeQuotedBlock::headingStart(c.text, c.heading), c.start);
    }
}
