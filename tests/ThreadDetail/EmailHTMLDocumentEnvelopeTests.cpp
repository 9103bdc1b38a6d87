/*
 * Checks the page built by EmailHTMLDocumentEnvelope from both ends: by what an HTML5 parser gets
 * back out of it, and by its exact bytes. The first test joins parts into one stored string, wraps
 * it, and has Gumbo parse the result, so escaping is judged by the round trip and not by its
 * spelling. The second pins the head, the carrier markup and the content security policy, where
 * the flag decides whether https: images may load.
 */
#include <gtest/gtest.h>
#include <gumbo.h>

#include <string>
#include <vector>

#include "Shared/HTMLBodyParts.hpp"
#include "ThreadDetail/EmailHTMLDocumentEnvelope.hpp"

namespace quill {
namespace {

// Looks at direct children only and returns the first match, or null when there is none. The
// argument must be an element node, since its element member of the union is read unchecked.
const GumboNode* childElement(const GumboNode* element, GumboTag tag) {
    const GumboVector& children = element->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        auto* node = static_cast<const GumboNode*>(children.data[i]);
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag) return node;
    }
    return nullptr;
}

// The page read by an HTML5 parser: the texts of the body's carriers, in order, or a failure
// when the body holds anything else but white space.
std::vector<std::string> carriedTexts(const std::string& page) {
    std::vector<std::string> texts;
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    const GumboNode* body = childElement(output->root, GUMBO_TAG_BODY);
    EXPECT_NE(body, nullptr);
    const GumboVector& children = body->v.element.children;
    for (unsigned i = 0; body && i < children.length; ++i) {
        auto* node = static_cast<const GumboNode*>(children.data[i]);
        if (node->type == GUMBO_NODE_WHITESPACE) continue;
        bool carrier = node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_TEXTAREA &&
                       gumbo_get_attribute(&node->v.element.attributes, "data-quillpost-part") &&
                       gumbo_get_attribute(&node->v.element.attributes, "hidden");
        EXPECT_TRUE(carrier) << "the body holds more than carriers";
        // EXPECT_TRUE does not stop the function, so a stray node has to be skipped here before
        // its children are read as an element's.
        if (!carrier) continue;
        std::string text;
        // A textarea's content parses to text alone, with character references already decoded. An
        // empty part has no child nodes and still adds an empty string, which keeps count and
        // order comparable.
        const GumboVector& inside = node->v.element.children;
        for (unsigned k = 0; k < inside.length; ++k)
            text += static_cast<const GumboNode*>(inside.data[k])->v.text.text;
        texts.push_back(text);
    }
    // The texts were copied into strings above, as the tree's own buffers go with it.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return texts;
}

// Whatever a part holds, the page carries it as text, whole: nothing in it ends its carrier
// or is read as markup of the page. (The parser reads a carriage return as a line feed, as
// it would in the part.)
TEST(EnvelopeDocument, EveryPartIsCarriedWholeAsText) {
    const std::vector<std::vector<std::string>> bodies = {
        {"<p>Hello</p>"},
        {"</textarea><script>alert(1)</script><textarea>", "<!-- open comment", "&amp;lt; &nbsp &copy 2024"},
        {"\n\nleading line feeds", "<plaintext>rest", "<xmp></xmp></TEXTAREA ><form hidden>"},
        {"<html style=\"visibility:hidden\"><body hidden>x", "<meta http-equiv=\"refresh\" content=\"0\">", ""},
        {"line\r\nbreaks\r"},
    };
    for (const auto& parts : bodies) {
        std::vector<std::string> expected;
        for (std::string part : parts) {
            // Erasing the CR leaves `at` on the LF, where the search resumes. "line\r\nbreaks\r"
            // becomes "line\nbreaks\r" here and "line\nbreaks\n" after the next loop.
            for (std::size_t at = part.find("\r\n"); at != std::string::npos; at = part.find("\r\n", at)) part.erase(at, 1);
            for (char& c : part)
                if (c == '\r') c = '\n';
            expected.push_back(part);
        }
        std::string stored = HTMLBodyParts::joined(parts);
        EXPECT_EQ(carriedTexts(EmailHTMLDocumentEnvelope::wrappedHTML(stored, false)), expected) << stored;
    }
}

TEST(EnvelopeDocument, TheHeadIsFixedAndImagesFollowTheFlag) {
    std::string page = EmailHTMLDocumentEnvelope::wrappedHTML("<p>x</p>", true);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n")) << page;
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                        "'unsafe-inline'; img-src data: cid: https:; upgrade-insecure-requests;\">"),
              std::string::npos);
    // The line feed after the start tag is the one an HTML parser drops, so a part's own leading
    // line feeds survive.
    EXPECT_NE(page.find("</head>\n<body>\n<textarea hidden data-quillpost-part>\n&lt;p>x&lt;/p></textarea>\n</body>\n</html>"),
              std::string::npos)
        << page;
    EXPECT_EQ(EmailHTMLDocumentEnvelope::contentSecurityPolicy(false),
              "default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:; upgrade-insecure-requests;");
}

}  // namespace
}  // namespace quill
