/*
 * Checks that HTML taken from a message part is rewritten with every element closed, so that
 * whatever follows it on a page stays outside. One test compares exact output for small inputs.
 * The others build a page with pageOf, read it with a separate HTML5 parser through
 * textPlacements, and look at which elements enclose the footer.
 */
#include "Compose/BalancedHTML.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TextPlacement.hpp"

using namespace quill;

namespace {

// Parts one after another, each in a block of its own as a forward writes them, then a footer.
std::string pageOf(const std::vector<std::string>& parts) {
    // The closing div written here belongs to this page only if the part has closed its own
    // elements. The footer comes last, so an element left open by any part would enclose it.
    std::string page;
    for (const std::string& part : parts) page += "<div>" + BalancedHTML::fromPart(part) + "</div>\n";
    return page + "<div><p>List footer: unsubscribe</p></div>";
}

// One inner list stands for one occurrence of the text, with its enclosing elements from the
// inside out. A footer that was swallowed, repeated or nested deeper gives a different value.
const std::vector<std::vector<std::string>> kFooterApart = {{"p", "div", "body", "html"}};

}  // namespace

TEST(BalancedHTML, WritesWhatTheParserReadWithItsTextAndAttributesEscaped) {
    using namespace std::string_literals;
    struct Case {
        std::string part;
        const char* written;
    };
    // Some results differ from the input on purpose. "</b>" inside a style element gets a
    // backslash, since entities are not decoded there and CSS still reads a slash. In the
    // misnested case the "i" is closed with the "b" and not reopened. The cases with NUL bytes use
    // the s suffix to keep their full length, and the invalid byte FF becomes U+FFFD.
    const Case cases[] = {
        {"<p class=\"a&quot;b\" data-x='1 < 2'>Fish &amp; chips &lt;3</p>",
         "<p class=\"a&quot;b\" data-x=\"1 &lt; 2\">Fish &amp; chips &lt;3</p>"},
        {"<html><head><title>T</title><style>p { margin: 0 }</style></head><body bgcolor=red><p>x",
         "<title>T</title><style>p { margin: 0 }</style><p>x</p>"},
        {"<p>a<br>b<img src=\"cid:1\" alt=\"\"></p>", "<p>a<br>b<img src=\"cid:1\" alt=\"\"></p>"},
        {"<b>one<i>two</b>three", "<b>one<i>two</i></b>three"},
        {"<p>x</p><!-- a comment --><script>alert(1)</script><base href=\"https://b.example/\">", "<p>x</p>"},
        {"<style>a { content: \"</b>\" }</style>", "<style>a { content: \"<\\/b>\" }</style>"},
        {"<xmp><b>literal</b> words</xmp>", "<pre>literal words</pre>"},
        {"<p class=MsoNormal>Word<o:p></o:p></p><v:shape v:ext=\"edit\">x</v:shape>",
         "<p class=\"MsoNormal\">Word<o:p></o:p></p><v:shape v:ext=\"edit\">x</v:shape>"},
        {"", ""},
        {"\0<p>a\0b</p>"s, "<p>ab</p>"},
        {"<p>caf\xC3\xA9 \xFF</p>", "<p>caf\xC3\xA9 \xEF\xBF\xBD</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_EQ(BalancedHTML::fromPart(c.part), c.written);
    }
}

// Every input fuzzing and past faults gave, as the parts of a message: the footer after them is
// read by an HTML5 parser whole and outside every element of theirs.
TEST(BalancedHTML, NoPartOfTheFuzzInputsReachesTheFooterAfterIt) {
    for (const char* folder : {"fuzz/corpus/email_document", "fuzz/regressions/email_document"}) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(std::string(QUILL_TEST_SOURCE_DIR) + "/" + folder))
            files.push_back(entry.path());
        // A directory iterator gives no fixed order; sorting makes the runs and their failures
        // come in the same order everywhere.
        std::sort(files.begin(), files.end());
        // Without this an empty folder would pass with nothing checked.
        ASSERT_FALSE(files.empty());
        for (const auto& file : files) {
            // What breaks the test's own reader (it asserts, or builds no body).
            if (file.filename().string().rfind("gumbo-", 0) == 0) continue;
            SCOPED_TRACE(file.filename().string());
            std::ifstream in(file, std::ios::binary);
            std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<std::string> parts;
            constexpr std::string_view separator = "\n--part--\n";
            // Each round takes the text before the first separator and erases it with the
            // separator, so the next search starts at the front again. "a\n--part--\nb" gives "a"
            // here and leaves "b" for the line after the loop.
            for (std::size_t at = input.find(separator); at != std::string::npos; at = input.find(separator)) {
                parts.push_back(input.substr(0, at));
                input.erase(0, at + separator.size());
            }
            // Pushed even when empty, so a file without a separator is one part.
            parts.push_back(input);
            std::string page = pageOf(parts);
            EXPECT_EQ(test::textPlacements(page, "List footer"), kFooterApart) << page.substr(0, 2000);
        }
    }
}

TEST(BalancedHTML, AnyDepthOrNumberOfAttributesIsWrittenClosedWithEveryWord) {
    struct Case {
        const char* name;
        const char* open;
    };
    const Case cases[] = {{"blocks", "<div>"}, {"links", "<a href=\"https://x.example/\"><b>"}, {"tables", "<table><tr><td>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deeper than a parser or a writer calling itself could go: every word is kept.
        std::string deep;
        // None of these elements is closed in the input, so the writer has 100000 levels or more
        // to close by itself.
        for (int i = 0; i < 100000; ++i) deep += c.open;
        std::string written = BalancedHTML::fromPart(deep + "deep words<p>words after</p>");
        EXPECT_NE(written.find("deep words"), std::string::npos);
        EXPECT_NE(written.find("words after"), std::string::npos);

        // As deep as an HTML5 reader takes quickly: the footer after it stays apart.
        std::string nested;
        for (int i = 0; i < 1000; ++i) nested += c.open;
        std::string page = pageOf({nested + "deep words<p>words after</p>"});
        EXPECT_EQ(test::textPlacements(page, "List footer"), kFooterApart);
        // Exactly one placement means the words were neither lost nor written twice.
        EXPECT_EQ(test::textPlacements(page, "deep words").size(), 1u);
        EXPECT_EQ(test::textPlacements(page, "words after").size(), 1u);
    }

    std::string tag = "<p";
    for (int i = 0; i < 100000; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    std::string written = BalancedHTML::fromPart(tag + ">many attributes</p>");
    // The attributes a0 to a999 are kept, which makes 1000, and the tag ends right after the last
    // of them. The text behind the tag survives although the rest of the attributes are dropped.
    EXPECT_NE(written.find(" a999=\"999\">many attributes</p>"), std::string::npos);
    EXPECT_EQ(written.find(" a1000="), std::string::npos);
}
