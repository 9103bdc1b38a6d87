#include <gtest/gtest.h>

#include "Shared/HTMLPartCloser.hpp"

using namespace quill;

namespace {

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

}  // namespace

// Each part comes out whole: whatever it leaves open ends with it, and its content is what
// an HTML5 parser reads from it alone.
TEST(HTMLPartCloser, APartIsWrittenOutAgainClosed) {
    struct Case {
        const char* name;
        std::string html;
        std::string closed;
    } cases[] = {
        // What was left open.
        {"open comment", "<p>Newsletter</p><!-- tracking pixel", "<body><p>Newsletter</p></body>"},
        {"open style", "<p>Hi</p><style>p { color: red }", "<body><p>Hi</p><style>p { color: red }</style></body>"},
        {"open comment in a whole document", "<html><body><p>Hi</p><!-- x</body></html>", "<body><p>Hi</p></body>"},
        {"open elements", "<div style=\"display:none\"><p>hidden <b>bold",
         "<body><div style=\"display:none\"><p>hidden <b>bold</b></p></div></body>"},
        {"open attribute value", "<p>x</p><a href=\"y", "<body><p>x</p></body>"},
        {"open title", "<p>x</p><title>t <p>", "<body><p>x</p><title>t &lt;p&gt;</title></body>"},
        {"open textarea", "<textarea>a<b>", "<body><textarea>a&lt;b&gt;</textarea></body>"},
        {"plaintext never ends: its text stays as a pre's", "<plaintext>a</plaintext><b>",
         "<body><pre>a&lt;/plaintext&gt;&lt;b&gt;</pre></body>"},
        {"xmp keeps its leading line feed", "<xmp>\n<i>x</i></xmp>", "<body><pre>\n\n&lt;i&gt;x&lt;/i&gt;</pre></body>"},
        {"pre keeps its leading line feed", "<pre>\n\nx</pre>", "<body><pre>\n\nx</pre></body>"},
        // Never shown, so left out.
        {"script", "<p>a</p><script>document.write('<!--')</script><p>b</p>", "<body><p>a</p><p>b</p></body>"},
        {"frame fallback text", "<iframe src=\"https://x.example/\">fall <!--</iframe><noembed>n</noembed>",
         "<body><iframe src=\"https://x.example/\"></iframe><noembed></noembed></body>"},
        {"doctype and comments", "<!DOCTYPE html><!-- a --><p>x<!-- b --></p><!-- c -->", "<body><p>x</p></body>"},
        {"nothing", "", "<body></body>"},
        // A whole document keeps its head, and its html and body attributes.
        {"whole document",
         "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>T &amp; U</title>"
         "<style>p { color: #333; }</style><script>x()</script></head>"
         "<body bgcolor=\"#fff\" dir=auto><p>A</p></body></html>",
         "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>T &amp; U</title><style>p { color: #333; }</style>"
         "</head><body bgcolor=\"#fff\" dir=\"auto\"><p>A</p></body>"},
        {"a fragment's leading style is in its head", "<style>b { color: red }</style><b>x</b>",
         "<head><style>b { color: red }</style></head><body><b>x</b></body>"},
        {"a later body tag adds its attributes", "<body dir=\"rtl\"><p>x</p><body bgcolor=\"red\" dir=\"ltr\">",
         "<body dir=\"rtl\" bgcolor=\"red\"><p>x</p></body>"},
        // The tree the engine builds.
        {"misnested formatting", "<b><i>x</b>y</i>", "<body><b><i>x</i></b><i>y</i></body>"},
        {"text in a table moves before it", "<table><tr><td>a</td></tr>b</table>",
         "<body>b<table><tbody><tr><td>a</td></tr></tbody></table></body>"},
        {"foreign content", "<svg viewBox=\"0 0 1 1\"><foreignObject><p>t</p></foreignObject><a xlink:href=\"#h\"/></svg>",
         "<body><svg viewBox=\"0 0 1 1\"><foreignObject><p>t</p></foreignObject><a xlink:href=\"#h\"></a></svg></body>"},
        // Escapes.
        {"text", "a &lt; b &gt; c &amp; d&nbsp;e \"f\"", "<body>a &lt; b &gt; c &amp; d&nbsp;e \"f\"</body>"},
        {"attribute value", "<p title='a \"b\" <c> &amp; d&nbsp;'>x</p>",
         "<body><p title=\"a &quot;b&quot; &lt;c&gt; &amp; d&nbsp;\">x</p></body>"},
        // Nothing but the wrappers reads as an html, head or body tag.
        {"style sheet", "<style>/* </body> <head> */ a::after { content: \"</HTML>\" } <!-- b {} --></style><p>x",
         "<head><style>/* \\3c /body> \\3c head> */ a::after { content: \"\\3c /HTML>\" } <!-- b {} --></style></head>"
         "<body><p>x</p></body>"},
        {"attribute named like a tag", "<p <body=\"x\" class=\"c\">y</p>", "<body><p class=\"c\">y</p></body>"},
        {"element named like a tag", "<a<body>z</a<body>", "<body>z</body>"},
        {"html element in SVG", "<svg><html x=\"1\"><circle r=\"1\"/></html></svg>",
         "<body><svg><circle r=\"1\"></circle></svg></body>"},
        {"body element the parser makes in SVG", "<svg><html><title><template>",
         "<body><svg><title><template></template></title></svg></body>"},
    };
    for (const auto& c : cases) {
        HTMLPartCloser closer;
        EXPECT_EQ(closer.closed(c.html), c.closed) << c.name;
    }
}

// Hostile parts cost bounded time and memory: past the bounds a part is not parsed.
TEST(HTMLPartCloser, BoundsHoldForTheMessage) {
    // The tags of all the parts count against one bound.
    HTMLPartCloser closer;
    std::string half = repeated("<span>", HTMLPartCloser::kMaxTags / 2);
    auto first = closer.closed(half);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ends_with(repeated("</span>", HTMLPartCloser::kMaxTags / 2) + "</body>"));
    EXPECT_TRUE(closer.closed(half));
    EXPECT_EQ(closer.closed("<p>one more</p>"), std::nullopt);
    EXPECT_EQ(closer.closed("no tags at all"), "<body>no tags at all</body>");

    // Deep nesting over the bound is not parsed at all.
    EXPECT_EQ(HTMLPartCloser().closed(repeated("<div>", 200'000)), std::nullopt);

    // Unclosed formatting elements, cloned again into every later block: the elements made
    // grow with the square of the part, and the parser stops at its memory bound.
    std::string tangle = "<p>";
    for (int i = 0; i < 1000; ++i) tangle += "<b id=" + std::to_string(i) + ">";
    tangle += "</p>" + repeated("<div>x</div>", 1000);
    EXPECT_EQ(HTMLPartCloser().closed(tangle), std::nullopt);
    // The same shape, small, is parsed.
    EXPECT_EQ(HTMLPartCloser().closed("<p><b></p><div>x</div>"), "<body><p><b></b></p><div><b>x</b></div></body>");
}
