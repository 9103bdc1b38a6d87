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

std::string tagWithAttributes(std::size_t attributes) {
    std::string out = "<b";
    for (std::size_t i = 0; i < attributes; ++i) out += " a" + std::to_string(i) + "=\"1\"";
    return out + ">x</b>";
}

}  // namespace

// Each part comes out whole: whatever it leaves open ends with it, and what is written reads
// the same when closed again.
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
        {"open attribute value", "<p>x</p><a href=\"y", "<body><p>x</p><a href=\"y\"></a></body>"},
        {"open title keeps its text alone", "<p>x</p><title>t <p>u", "<body><p>x</p><title>t u</title></body>"},
        {"open textarea", "<textarea>a &lt; b", "<body><textarea>a &lt; b</textarea></body>"},
        {"open table", "<html><body><table><tr><td>Cell text<p>end</p></td></tr></body></html>",
         "<body><table><tr><td>Cell text<p>end</p></td></tr></table></body>"},
        {"open select", "<select><option>a", "<body><select><option>a</option></select></body>"},
        {"xmp and plaintext cannot be closed", "<xmp>\nb</xmp><p>x<plaintext>a</plaintext>",
         "<body><pre>\nb</pre><p>x<x-span style=\"white-space: pre-wrap\">a</x-span></p></body>"},
        {"pre keeps its leading line feeds", "<pre>\n\nx</pre>", "<body><pre>\n\nx</pre></body>"},
        // Never shown, so left out.
        {"script", "<p>a</p><script>document.write('<!--')</script><p>b</p>", "<body><p>a</p><p>b</p></body>"},
        {"frame fallback text", "<iframe src=\"https://x.example/\">fall</iframe><noembed>n</noembed>",
         "<body><iframe src=\"https://x.example/\"></iframe><noembed></noembed></body>"},
        {"doctype, comments, processing instructions", "<!DOCTYPE html><!-- a --><p>x<!-- b --><?php y ?></p><!-- c -->",
         "<body><p>x</p></body>"},
        {"a frameset would replace the body", "<frameset><frame src=\"a\"></frameset>", "<body><x-span></x-span></body>"},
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
        // Text with no element around it stays so: the parser's own paragraph is left out.
        {"text alone", "no tags at all", "<body>no tags at all</body>"},
        {"text before elements", "Hello &amp; welcome<br>again<div>x</div>",
         "<body>Hello &amp; welcome<br>again<div>x</div></body>"},
        {"a paragraph of the part's own stays", "<p>one</p>two", "<body><p>one</p>two</body>"},
        // What the parser puts in a void element follows it; an image element is no void element to it.
        {"void element", "<p>a<wbr>b<image src=\"i.png\">c</p>", "<body><p>a<wbr>b<image src=\"i.png\">c</image></p></body>"},
        {"foreign content is left out", "<p>a<svg viewBox=\"0 0 1 1\"><text>t</text></svg><math><mi>x</mi></math>b</p>",
         "<body><p>ab</p></body>"},
        // Escapes.
        {"text", "a &lt; b &gt; c &amp; d&nbsp;e \"f\"", "<body>a &lt; b &gt; c &amp; d&nbsp;e \"f\"</body>"},
        {"attribute value", "<p title='a \"b\" <c> &amp; d&nbsp;'>x</p>",
         "<body><p title=\"a &quot;b&quot; &lt;c&gt; &amp; d&nbsp;\">x</p></body>"},
        {"bytes that are not UTF-8, and NUL", std::string("a\xFF" "b\0c", 5),
         "<body>a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c</body>"},
        {"a declared charset changes nothing", "<meta charset=\"iso-8859-1\"><p>caf\xC3\xA9</p>",
         "<head><meta charset=\"iso-8859-1\"></head><body><p>caf\xC3\xA9</p></body>"},
        // No style text reads as markup, nor anything as a wrapper's tag.
        {"style sheet", "<style><!-- /* </body> <head> */ a::after { content: \"</HTML>\" } --></style><p>x",
         "<head><style> /* \\3c /body> \\3c head> */ a::after { content: \"\\3c /HTML>\" } --></style></head>"
         "<body><p>x</p></body>"},
        {"attribute named like a tag", "<p <body=\"x\" class=\"c\">y</p>", "<body><p class=\"c\">y</p></body>"},
        {"element named like a tag", "<a<body>z</a<body>", "<body><a>z</a></body>"},
        {"elements named like the wrappers", "<html-x style=\"display:none\"><body-y>z</body-y></html-x><head.z>w</head.z>",
         "<body><x-span style=\"display:none\"><x-span>z</x-span></x-span><x-span>w</x-span></body>"},
        {"a stand-in nests as the element it stands for", "<p><html-x><div>x</div></html-x>",
         "<body><p><x-span><div>x</div></x-span></p></body>"},
    };
    for (const auto& c : cases) {
        auto closed = HTMLPartCloser().closed(c.html);
        EXPECT_EQ(closed, c.closed) << c.name;
        if (closed) EXPECT_EQ(HTMLPartCloser().closed(*closed), closed) << c.name << ": closed again";
    }
}

// Parts that ended the process in the HTML5 parser used before: each is closed, whole.
TEST(HTMLPartCloser, PartsThatAbortedTheParserAreClosed) {
    const std::string parts[] = {
        "<table><math><mn> </col><![CDATA[b]]>c",
        std::string("<math>x&nbsp;y&nbsp;<tbody><mn href=\"\"><select id=\"\">x&nbsp;y</select><td></tr><ol=\"\">") +
            "<template type=\"\"=\"\"></template></body>",
        "<table><td face=\"\"><svg><select><foreignObject=\"\"> <table></table></tr>",
    };
    for (const std::string& part : parts) {
        auto closed = HTMLPartCloser().closed(part);
        ASSERT_TRUE(closed) << part;
        EXPECT_TRUE(closed->starts_with("<body>") && closed->ends_with("</body>")) << *closed;
        EXPECT_EQ(HTMLPartCloser().closed(*closed), closed) << part;
    }
}

// Hostile parts cost bounded time and memory: past the bounds a part is not parsed.
TEST(HTMLPartCloser, BoundsHoldForTheMessage) {
    // The tags of all the parts count against one bound.
    HTMLPartCloser closer;
    std::string half = repeated("<br>", HTMLPartCloser::kMaxTags / 2);
    EXPECT_EQ(closer.closed(half), "<body>" + half + "</body>");
    EXPECT_TRUE(closer.closed(half));
    EXPECT_EQ(closer.closed("<p>one more</p>"), std::nullopt);
    EXPECT_EQ(closer.closed("no tags at all"), "<body>no tags at all</body>");

    // So do the attributes; and one tag may have only so many.
    EXPECT_TRUE(HTMLPartCloser().closed(tagWithAttributes(HTMLPartCloser::kMaxAttributesPerTag)));
    EXPECT_EQ(HTMLPartCloser().closed(tagWithAttributes(HTMLPartCloser::kMaxAttributesPerTag + 1)), std::nullopt);
    EXPECT_EQ(HTMLPartCloser().closed(tagWithAttributes(60'000)), std::nullopt);
    // Quoted values are read over as the parser reads them, with no end quote to the end.
    EXPECT_EQ(HTMLPartCloser().closed("<b title=\">\" " + tagWithAttributes(200).substr(3)), std::nullopt);
    auto unclosedQuote = HTMLPartCloser().closed("<i title='" + tagWithAttributes(200));
    ASSERT_TRUE(unclosedQuote) << "an unclosed quote takes the rest as its value: one attribute";
    EXPECT_TRUE(unclosedQuote->starts_with("<body><i title=\"&lt;b a0=&quot;1&quot;")) << *unclosedQuote;
    EXPECT_TRUE(unclosedQuote->ends_with("&gt;x&lt;/b&gt;\"></i></body>")) << *unclosedQuote;
    HTMLPartCloser attributes;
    std::string many = repeated(tagWithAttributes(100), HTMLPartCloser::kMaxAttributes / 100 / 2);
    EXPECT_TRUE(attributes.closed(many));
    EXPECT_TRUE(attributes.closed(many));
    EXPECT_EQ(attributes.closed(tagWithAttributes(1)), std::nullopt);

    // Nesting deeper than the parser keeps is not taken as parsed; so deep, it is not parsed at all.
    std::string deep = repeated("<div>", HTMLPartCloser::kMaxDepth - 2) + "x";
    EXPECT_TRUE(HTMLPartCloser().closed(deep));
    EXPECT_EQ(HTMLPartCloser().closed(repeated("<div>", 300) + "x"), std::nullopt);
    EXPECT_EQ(HTMLPartCloser().closed(repeated("<div>", 200'000)), std::nullopt);
}
