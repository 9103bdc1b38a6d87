#include <gtest/gtest.h>

#include "Shared/HTMLBodyParts.hpp"
#include "Shared/HTMLTextReading.hpp"

namespace quill {
namespace {

// A body's words as the reader shows them: nothing of what its page never shows, a line for
// each block, each part read alone.
TEST(HTMLTextReading, WordsAreWhatThePageShowsALineABlock) {
    struct Case {
        std::string html;
        std::string words;
    };
    for (const auto& [html, words] : std::vector<Case>{
             {"<style>.promo { color: #c00; }</style><script>track('opened', 42)</script>"
              "<!-- see > tracking list --><p class=\"promo\">First paragraph</p><p>Second paragraph</p>",
              "First paragraph\nSecond paragraph"},
             {"<head><title>T</title></head><div>One<br>Two &amp; <b>three</b></div>", "One\nTwo & three"},
             {"<pre>a  b\n c</pre>after", "a  b\n c\nafter"},
             {"a < b <3 and <b>bold", "a < b <3 and bold"},
             {HTMLBodyParts::joined({"<p>first<!-- open", "<p>second"}), "first\nsecond"},
             {"", ""},
         })
        EXPECT_EQ(HTMLTextReading::words(html), words) << html;
}

}  // namespace
}  // namespace quill
