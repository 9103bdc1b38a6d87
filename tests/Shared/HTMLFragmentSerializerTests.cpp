/*
 * Holds HTMLFragmentSerializer::balancedBody to two promises: its output has an exact expected
 * spelling, and markup placed after that output stays outside whatever the input left open. A
 * table of inputs and outputs fixes the spelling. A list of unfinished inputs then goes through
 * the same call, each result is set into a page, and test::textPlacements reports where the next
 * paragraph lands. The last test sends very deep nesting through it. The tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/HTMLFragmentSerializer.hpp"
#include "support/TextPlacement.hpp"

using namespace quill;

// Outputs are compared byte for byte, so the table also fixes details that a browser would not
// care about: double quotes around attribute values, the mixed-case names of SVG and MathML, and
// end tags written out even where HTML lets them be omitted.
TEST(HTMLFragmentSerializerTest, WritesTheTreeTheParserReads) {
    struct Case {
        const char* name;
        std::string html;
        std::string written;
    };
    // The line feed cases follow from the parser dropping one line feed right after a pre or
    // textarea start tag. A pre with two line feeds and x is parsed as one line feed and x, so
    // writing it must put one back; the textarea is left with just x and needs none. A noscript
    // around an image is kept, but one with its own end tag inside a comment is dropped: parsers
    // with scripting on and off would end that element at different places.
    const Case cases[] = {
        {"text", "<p>a &amp; b < c > d&nbsp;e \"f\"</p>", "<p>a &amp; b &lt; c &gt; d&nbsp;e \"f\"</p>"},
        {"attribute values", "<a href='x\"y&z<>' title=plain>t</a>",
         "<a href=\"x&quot;y&amp;z&lt;&gt;\" title=\"plain\">t</a>"},
        {"void elements", "<p>a<br>b<img src=x.png alt=\"\">c<hr>", "<p>a<br>b<img src=\"x.png\" alt=\"\">c</p><hr>"},
        {"raw text", "<p>x</p><style>p > a { content: \"&amp;\" }</style><xmp><b>&amp;</xmp>",
         "<p>x</p><style>p > a { content: \"&amp;\" }</style><xmp><b>&amp;</xmp>"},
        {"escapable raw text", "<p>x</p><textarea><b>&amp;</textarea>", "<p>x</p><textarea>&lt;b&gt;&amp;</textarea>"},
        {"svg", "<svg viewbox=\"0 0 1 1\"><clippath id=c><rect/></clippath><foreignObject><p>x</p></foreignObject>"
                "<a xlink:href=\"#c\">t</a><style>a&lt;b</style></svg>",
         "<svg viewBox=\"0 0 1 1\"><clipPath id=\"c\"><rect></rect></clipPath><foreignObject><p>x</p></foreignObject>"
         "<a xlink:href=\"#c\">t</a><style>a&lt;b</style></svg>"},
        {"mathml", "<math definitionurl=u xml:lang=en><mi>x</mi></math>",
         "<math definitionURL=\"u\" xml:lang=\"en\"><mi>x</mi></math>"},
        {"template contents", "<p>x</p><template><td>x</td></template>", "<p>x</p><template><td>x</td></template>"},
        {"comments", "<p>a<!-- note -->b</p><?php x ?>", "<p>a<!-- note -->b</p><!--?php x ?-->"},
        {"unknown element", "<x-card Data=1>t</x-card>", "<x-card data=\"1\">t</x-card>"},
        {"left open", "<a href=x>link", "<a href=\"x\">link</a>"},
        {"table left open", "<table><tr><td>c", "<table><tbody><tr><td>c</td></tr></tbody></table>"},
        {"line feed after pre", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
        {"line feed after textarea", "<textarea>\nx</textarea>", "<textarea>x</textarea>"},
        // Nothing drops a line feed after a plaintext start tag; one after a pre's is dropped.
        {"plaintext", "<plaintext>\n\na<b>", "<pre>\n\n\na&lt;b&gt;</pre>"},
        {"script", "<p>a</p><script>x()</script><p>b</p>", "<p>a</p><p>b</p>"},
        {"base", "<p>a</p><base href=\"https://first.example/\"><p>b</p>", "<p>a</p><p>b</p>"},
        {"noscript", "<p>a</p><noscript><img src=x></noscript>", "<p>a</p><noscript><img src=\"x\"></noscript>"},
        {"noscript holding its end tag", "<p>a</p><noscript><!--</noscript><a href=x>--></noscript><p>b</p>",
         "<p>a</p><p>b</p>"},
        {"noscript in noscript", "<p>a</p><noscript><noscript>x</noscript></noscript><p>b</p>", "<p>a</p><p>b</p>"},
        {"head", "<html><head><title>T</title><style media=print>p{}</style><meta charset=utf-8></head>"
                 "<body class=x><p>a</p></body></html>",
         "<style media=\"print\">p{}</style><p>a</p>"},
        {"frameset", "<frameset><frame src=a></frameset>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HTMLFragmentSerializer::balancedBody(c.html), c.written);
    }
}

// Whatever a text leaves open, what is written after it in the same element is outside all of
// it, and what is written reads back as itself.
TEST(HTMLFragmentSerializerTest, LeavesNothingOpenForWhatFollows) {
    // Many of these stop in a state where the wrapper's end tag would not be seen as a tag at all,
    // such as a comment, a style sheet or plaintext. Others stop inside tables, forms, foreign
    // content or formatting elements, which can move or adopt what comes next.
    const std::vector<std::string> inputs = {
        "<a href=x>link",
        "<!-- comment",
        "<style>p {",
        "<table><tr><td>cell",
        "<form><input>",
        "<b><i><u>formatting",
        "<select><option>choice",
        "<textarea>text",
        "<title>title",
        "<xmp>xmp",
        "<iframe>frame",
        "<noembed>embed",
        "<noframes>frames",
        "<plaintext>plain",
        "<script>if (a < b) {",
        "<script><!--<script>",
        "<noscript><style></noscript><a href=x></style></noscript>",
        "<noscript><svg><noscript>x",
        "<svg><desc>svg",
        "<svg><style><![CDATA[<a>",
        "<math><mi><mglyph>math",
        "<math><annotation-xml encoding=text/html><div>",
        "<template><a href=x>template",
        "<p><table><a href=x>foster",
        "<a href=1><div><a href=2>nested",
        "<object><param name=x>",
        "<marquee><applet><caption>",
        "<ul><li>item<li>item",
        "<dl><dt>term<dd>",
        "<ruby>a<rt>b",
        "<pre>\n\nx",
        "<listing>\nx",
        "<frameset><frame>",
        "<table><caption><table>",
        "<table><colgroup><col>",
        "<button><button>",
        "<p title='</div><a href=x>'>attribute",
        "<p>&lt;/div&gt;&lt;a href=x&gt;text",
        "<div\tdata-x=\"&quot;>\">tabs",
        "<x-a><x-b>custom",
        "<svg><foreignObject><p><math><mtext><table>",
        "<form><table><form><input>",
        "<h1><h2>heading",
        "<image src=x>",
        "<isindex prompt=x>",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        std::string written = HTMLFragmentSerializer::balancedBody(input);
        // The result sits in a div as one part of a larger body would. If it left a comment or an
        // attribute value open, the div's end tag and the next paragraph would be swallowed; an
        // open link would wrap the paragraph.
        std::string page = "<!DOCTYPE html><html><body><div>" + written + "</div><p>Next part</p></body></html>";
        // One chain of ancestors is expected, innermost first. An extra name in it, such as a,
        // would mean that an element leaked out of the div.
        EXPECT_EQ(test::textPlacements(page, "Next part"),
                  (std::vector<std::vector<std::string>>{{"p", "body", "html"}}))
            << written;
        // Writing must be a fixed point: a second pass over its own output may not add or lose
        // even a line feed.
        EXPECT_EQ(HTMLFragmentSerializer::balancedBody(written), written);
    }
}

// A serializer that called itself for each level would use a stack frame per element here and
// could exhaust the stack.
TEST(HTMLFragmentSerializerTest, DeepNestingIsWrittenWithoutRecursion) {
    const int depth = 100000;
    std::string html;
    for (int i = 0; i < depth; ++i) html += "<span>";
    html += "deep";
    std::string written = HTMLFragmentSerializer::balancedBody(html);
    // Each level costs 13 bytes, 6 for the start tag and 7 for the end tag, and the text adds 4,
    // so the total is 1,300,004.
    EXPECT_EQ(written.size(), static_cast<std::size_t>(depth) * 13 + 4);
    // The slice starts at the innermost start tag, 6 bytes before the text at offset 600,000. Its
    // 20 bytes are that tag, the word, one whole end tag and 3 bytes of the next.
    EXPECT_EQ(written.substr(static_cast<std::size_t>(depth) * 6 - 6, 20), "<span>deep</span></s");
}
