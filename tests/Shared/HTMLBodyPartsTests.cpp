#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/HTMLBodyParts.hpp"

namespace quill {
namespace {

std::vector<std::string> roundTrip(const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    std::string stored = HTMLBodyParts::joined(parts);
    for (std::string_view part : HTMLBodyParts::split(stored)) out.emplace_back(part);
    return out;
}

// Whatever the parts hold, they come back whole and apart: open markup, our own separators
// and headers, NULs, nothing at all.
TEST(HTMLBodyParts, PartsComeBackByteForByte) {
    struct Case {
        const char* name;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {"open markup", {"<form hidden><table><form></form></table></form>", "<div>footer</div>"}},
        {"empty parts", {"", "", "x"}},
        {"a part holding the first separators",
         {"a<!--quillpost-part 1-->b<!--quillpost-part 2-->c", "<!--quillpost-part 3-->", "d<!--quillpost-part 4--"}},
        {"a part holding a header", {"<!--quillpost-parts 1-->x<!--quillpost-part 1-->y", "z"}},
        {"separators with odd numbers", {"<!--quillpost-part 0--><!--quillpost-part 01--><!--quillpost-part 99999999999999999999-->", "w"}},
        {"NUL and bytes that are not UTF-8", {std::string("a\0b\xFF", 4), std::string("\0", 1)}},
        {"three parts", {"<p>one", "<p>two", "<p>three"}},
    };
    for (const Case& c : cases) EXPECT_EQ(roundTrip(c.parts), c.parts) << c.name;
}

// A lone part is stored as it came, so that bodies stored before keep reading as they did,
// unless it begins like several parts: then it is written as a list of one.
TEST(HTMLBodyParts, ALonePartIsStoredAsItCame) {
    EXPECT_EQ(HTMLBodyParts::joined({"<p>hello</p><!--quillpost-part 1-->"}), "<p>hello</p><!--quillpost-part 1-->");
    const std::string disguised = "<!--quillpost-parts 1-->a<!--quillpost-part 1-->b";
    EXPECT_NE(HTMLBodyParts::joined({disguised}), disguised);
    EXPECT_EQ(roundTrip({disguised}), std::vector<std::string>{disguised});
    // Text that is not several parts, written by anyone, is one part.
    for (std::string stored : {"", "<!--quillpost-parts -->x", "<!--quillpost-parts 1x-->y", "<!--quillpost-parts 1"})
        EXPECT_EQ(HTMLBodyParts::split(stored), std::vector<std::string_view>{stored}) << stored;
}

// Parts may hold any number of separators: the one chosen is one no part holds.
TEST(HTMLBodyParts, TheSeparatorIsOneNoPartHolds) {
    std::string crowded;
    for (int n = 1; n <= 50'000; ++n) crowded += "<!--quillpost-part " + std::to_string(n) + "-->";
    std::string stored = HTMLBodyParts::joined({crowded, "footer"});
    EXPECT_TRUE(stored.starts_with("<!--quillpost-parts 50001-->"));
    EXPECT_EQ(roundTrip({crowded, "footer"}), (std::vector<std::string>{crowded, "footer"}));
}

}  // namespace
}  // namespace quill
