/*
 * Checks the string side of find in a message body: quoting the query for JavaScript, building the
 * highlight script, reading its JSON answer and trimming the query. No page is loaded; each test
 * compares returned values directly.
 */
#include <gtest/gtest.h>

#include "ThreadDetail/MessagePage/MessageBodyFind.hpp"

namespace quill {
namespace {

using namespace MessageBodyFind;

TEST(MessageBodyFind, StringLiteralsHoldAnyText) {
    EXPECT_EQ(javaScriptStringLiteral("plain"), "\"plain\"");
    EXPECT_EQ(javaScriptStringLiteral("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(javaScriptStringLiteral("</script>\n'"), "\"</script>\\n'\"");
    // The explicit length of 5 keeps the zero byte and the x after it.
    EXPECT_EQ(javaScriptStringLiteral(std::string("nul\0x", 5)), "\"nul\\u0000x\"");
    // Bytes that are not UTF-8 give an empty literal, so the script still parses.
    EXPECT_EQ(javaScriptStringLiteral("\xFF\xFE"), "''");
    EXPECT_EQ(javaScriptStringLiteral("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(MessageBodyFind, ScriptStartsWithItsTwoConstants) {
    // rfind from position 0 finds only a prefix, so this pins the script's opening lines.
    EXPECT_EQ(findHighlightScript("a\"b", 3).rfind("(function () {\n    const query = \"a\\\"b\";\n    const activeIndex = 3;", 0), 0u);
    EXPECT_NE(findHighlightScript("x", std::nullopt).find("const activeIndex = null;"), std::string::npos);
    EXPECT_NE(findHighlightScript("x", -1).find("const activeIndex = -1;"), std::string::npos);
}

TEST(MessageBodyFind, ResultsOfTheWrongShapeCountAsNoMatch) {
    EXPECT_EQ(resultFromScript("m", R"({"matchCount": 3, "activeY": 120.5, "activeHeight": 18})"),
              (MessageBodyFindResult{"m", 3, 120.5, 18}));
    // A null activeY is a valid answer: the count of 2 is kept.
    EXPECT_EQ(resultFromScript("m", R"({"matchCount": 2, "activeY": null, "activeHeight": 0})"),
              (MessageBodyFindResult{"m", 2, std::nullopt, 0}));
    EXPECT_EQ(resultFromScript("m", "[1,2]"), (MessageBodyFindResult{"m", 0, std::nullopt, 0}));
    EXPECT_EQ(resultFromScript("m", std::nullopt), (MessageBodyFindResult{"m", 0, std::nullopt, 0}));
    // The text "3" is not converted to a number.
    EXPECT_EQ(resultFromScript("m", R"({"matchCount": "3"})"), (MessageBodyFindResult{"m", 0, std::nullopt, 0}));
}

TEST(MessageBodyFind, QueriesAreTrimmedOfUnicodeWhiteSpace) {
    // The trailing bytes are a no-break space and U+2028.
    EXPECT_EQ(trimmedQuery("  \n\t word \xC2\xA0\xE2\x80\xA8"), "word");
    EXPECT_EQ(trimmedQuery(" \n "), "");
    EXPECT_EQ(trimmedQuery("a b"), "a b");
}

}  // namespace
}  // namespace quill
