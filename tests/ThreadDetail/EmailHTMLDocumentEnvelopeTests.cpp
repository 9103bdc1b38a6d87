#include <gtest/gtest.h>

#include <string>

#include "ThreadDetail/EmailHTMLDocumentEnvelope.hpp"

namespace quill {
namespace {

struct EnvelopeCase {
    const char* name;
    std::string raw;
    std::string htmlAttributes, head, bodyAttributes, body;
};

class EnvelopeSplit : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeSplit, GivesTheFourPieces) {
    const EnvelopeCase& c = GetParam();
    EmailHTMLDocumentEnvelope e(c.raw);
    EXPECT_EQ(e.htmlAttributes(), c.htmlAttributes);
    EXPECT_EQ(e.head(), c.head);
    EXPECT_EQ(e.bodyAttributes(), c.bodyAttributes);
    EXPECT_EQ(e.body(), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeSplit,
    testing::Values(
        EnvelopeCase{"Empty", "", "", "", "", ""},
        EnvelopeCase{"BareFragment", "  Hello <b>there</b>!\n", "", "", "", "Hello <b>there</b>!"},
        EnvelopeCase{"FullDocumentInCapitals",
                     "<!DOCTYPE html>\n<HTML lang=\"en\">\n<head>\n <title>T</title>\n<style>p{color:red}</style>\n</head>\n"
                     "<BODY class=\"mail\">\n  <p>Hi</p>\n</BODY>\n</HTML>",
                     "lang=\"en\"", "<title>T</title>\n<style>p{color:red}</style>", "class=\"mail\"", "<p>Hi</p>"},
        EnvelopeCase{"TwoBodies", "<body id=\"a\"> one </body><body> two </body>", "", "", "id=\"a\"", "one\ntwo"},
        EnvelopeCase{"BlankHeadContributesNothing", "<head> \n\t </head><head><meta x></head><body>b</body>", "",
                     "<meta x>", "", "b"},
        EnvelopeCase{"BodyWithoutEndTag",
                     "<!doctype html><html><head><title>x</title></head><body class=c>text</html>  ", "", "<title>x</title>",
                     "", "<body class=c>text"},
        EnvelopeCase{"DoctypeKeptWithoutHTMLTag", "<!doctype html><p>x</p>", "", "", "", "<!doctype html><p>x</p>"},
        EnvelopeCase{"HeaderIsNoHeadAndBodyxIsNoBody", "<header>h</header><bodyx>b</bodyx>", "", "", "",
                     "<header>h</header><bodyx>b</bodyx>"},
        // A tag name runs to white space, "/" or ">": custom elements named like the wrappers
        // are content, never read as the wrappers (their attributes would hide the message).
        EnvelopeCase{"CustomElementsNamedLikeTheWrappers",
                     "<div><html-x style=\"display:none\">a</html-x><head-x>b</head><body-x hidden>c</body-x></body></div>",
                     "", "", "", "<div><html-x style=\"display:none\">a</html-x><head-x>b</head><body-x hidden>c</body-x></body></div>"},
        EnvelopeCase{"CustomHTMLElementInAWholeDocument",
                     "<html.x hidden><html-x style=\"display:none\"><body-x hidden>x</body-x><body>y</body>", "", "", "",
                     "y"},
        EnvelopeCase{"WrapperNamesEndAtSpaceSlashOrBracket",
                     "<html\flang=en><head\r><title>t</title></head><body/ class=c>x</body>", "lang=\"en\"",
                     "<title>t</title>", "class=\"c\"", "x"},
        EnvelopeCase{"LastNonEmptyAttributesWin", "<html a=1><html b=2><html><body>x</body>", "b=\"2\"", "", "", "x"},
        EnvelopeCase{"EndTagWithSpace", "<body>x</body  >", "", "", "", "x"},
        EnvelopeCase{"TrailingEndTagBeforeFinalLineTab", "<html>x</html>\x0B", "", "", "", "x"},
        EnvelopeCase{"UnicodeTrimming", "<body>\xC2\xA0\xE2\x80\xA8 café \xE3\x80\x80</body>", "", "", "", "café"},
        // Attributes are rebuilt with proper quoting: nothing in them can end the tag.
        EnvelopeCase{"QuoteTrickInHTMLTag", "<html a='\"><script>alert(1)</script>'><body>x</body>",
                     "a=\"&quot;\"", "", "", "x"},
        EnvelopeCase{"UnterminatedQuote", "<body a='>x</body>", "", "", "a=\"\"", "x"},
        EnvelopeCase{"SpacesAroundAttributes", "<body \n  style = \"color: red\"   bgcolor=#fff  >x</body>", "", "",
                     "style=\"color: red\" bgcolor=\"#fff\"", "x"},
        EnvelopeCase{"BadNamesAndDuplicates", "<body a=1 A=2 \"x=3 b>x</body>", "", "", "a=\"1\" b", "x"}),
    [](const testing::TestParamInfo<EnvelopeCase>& info) { return std::string(info.param.name); });

std::string expectedDocument(const std::string& htmlTag, const std::string& csp, const std::string& head,
                             const std::string& bodyLine) {
    return "<!DOCTYPE html>\n" + htmlTag +
           "\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=5.0, user-scalable=yes\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src " +
           csp +
           "; upgrade-insecure-requests;\">\n"
           "<style data-quillpost-envelope>\n"
           "    html, body {\n        margin: 0;\n        padding: 0;\n    }\n"
           "    html {\n        font-family: -apple-system, BlinkMacSystemFont, \"SF Pro Text\", \"SF Pro Display\", sans-serif;\n    }\n"
           "    pre,\n    code,\n    kbd,\n    samp,\n    tt {\n"
           "        font-family: \"SF Mono\", SFMono-Regular, ui-monospace, Menlo, Monaco, Consolas, \"Liberation Mono\", "
           "\"Courier New\", monospace;\n    }\n"
           "    img {\n        max-width: 100%;\n        height: auto;\n    }\n"
           "</style>\n" +
           head + "\n</head>\n" + bodyLine + "\n</html>";
}

TEST(EnvelopeDocument, EmptyInputGivesEmptyHeadLineAndEmptyBody) {
    EXPECT_EQ(EmailHTMLDocumentEnvelope("").wrappedHTML(false),
              expectedDocument("<html>", "data: cid:", "", "<body></body>"));
}

TEST(EnvelopeDocument, AttributesFollowOneSpaceAndImagesFollowTheFlag) {
    EmailHTMLDocumentEnvelope e("<html\n\tlang=en><head><title>t</title></head><body\n  class=\"c\"> <p>x</p> </body></html>");
    EXPECT_EQ(e.wrappedHTML(true),
              expectedDocument("<html lang=\"en\">", "data: cid: https:", "<title>t</title>", "<body class=\"c\"><p>x</p></body>"));
    EXPECT_EQ(e.wrappedHTML(false),
              expectedDocument("<html lang=\"en\">", "data: cid:", "<title>t</title>", "<body class=\"c\"><p>x</p></body>"));
    EXPECT_EQ(EmailHTMLDocumentEnvelope::contentSecurityPolicy(false),
              "default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:; upgrade-insecure-requests;");
}

}  // namespace
}  // namespace quill
