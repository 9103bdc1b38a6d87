#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/HTMLBodyParts.hpp"
#include "ThreadDetail/MessagePage/EmailHTMLDocumentEnvelope.hpp"
#include "support/CarriedParts.hpp"

namespace quill {
namespace {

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
            for (std::size_t at = part.find("\r\n"); at != std::string::npos; at = part.find("\r\n", at)) part.erase(at, 1);
            for (char& c : part)
                if (c == '\r') c = '\n';
            expected.push_back(part);
        }
        std::string stored = HTMLBodyParts::joined(parts);
        test::CarriedParts carried = test::carriedParts(EmailHTMLDocumentEnvelope::wrappedHTML(stored, false));
        EXPECT_EQ(carried.fault, std::nullopt) << stored;
        EXPECT_EQ(carried.texts, expected) << stored;
    }
}

TEST(EnvelopeDocument, TheHeadIsFixedAndImagesFollowTheFlag) {
    std::string page = EmailHTMLDocumentEnvelope::wrappedHTML("<p>x</p>", true);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n")) << page;
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                        "'unsafe-inline'; img-src data: cid: https:; upgrade-insecure-requests;\">"),
              std::string::npos);
    EXPECT_NE(page.find("</head>\n<body>\n<textarea hidden data-quillpost-part>\n&lt;p>x&lt;/p></textarea>\n</body>\n</html>"),
              std::string::npos)
        << page;
    EXPECT_EQ(EmailHTMLDocumentEnvelope::contentSecurityPolicy(false),
              "default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:; upgrade-insecure-requests;");
}

}  // namespace
}  // namespace quill
