/*
 * Pins down the text helpers that decode, strip, escape and unescape HTML and that turn links into
 * anchors. Tables of input and expected output cover the chosen edge cases for each helper. For
 * decoding and stripping, a second, slower implementation built on ICU regular expressions serves
 * as the reference, and random texts are run through both. The reference must apply its steps in
 * the same order as the helpers, because the order decides what doubly escaped text becomes.
 */
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <random>

#include "Shared/HTMLText.hpp"

using namespace quill;

namespace {

// Both fields are raw bytes, not necessarily UTF-8. An expected value with a NUL has to be built
// with an explicit length, or it would end at the NUL.
struct TextCase {
    std::string input;
    std::string expected;
};

}  // namespace

// Decoding runs in passes: decimal references, then hexadecimal ones, then the names, starting
// with the ampersand. A later pass reads what an earlier one produced, so an escaped ampersand
// followed by lt; first becomes a less-than reference and then the sign itself. A reference that
// is malformed or names no Unicode scalar value stays as it was written, and a false start does
// not hide a good reference right behind it.
TEST(HTMLText, DecodesReferencesInTheirOrder) {
    const TextCase cases[] = {
        {"&#65;&#x41;&#X41;&#x0041;&#00065;", "AAAAA"},
        {"&#00000000000000000000065;", "A"},
        {"&#xe9;&#XE9;&#233;", "\u00e9\u00e9\u00e9"},
        {"&#x10FFFF;", "\U0010FFFF"},
        {"&#1114112;", "&#1114112;"},        // beyond Unicode
        {"&#x110000;", "&#x110000;"},
        {"&#55296;&#xDFFF;", "&#55296;&#xDFFF;"},  // surrogates
        {"&#4294967295;", "&#4294967295;"},  // fits 32 bits, not a scalar
        {"&#4294967296;", "&#4294967296;"},  // does not fit 32 bits
        {"&#99999999999999999999999;", "&#99999999999999999999999;"},
        {std::string("&#0;"), std::string("\0", 1)},
        {"&#65", "&#65"},
        {"&#x;", "&#x;"},
        {"&#;", "&#;"},
        {"&#x41 ;", "&#x41 ;"},
        {"&&#65;", "&A"},
        {"&#&#65;", "&#A"},
        {"&#x&#x41;", "&#xA"},
        {"&amp;lt;", "<"},
        {"&amp;amp;", "&amp;"},
        {"&amp;#65;", "&#65;"},        // numeric references are decoded before "&amp;"
        {"&#38;#65;", "&#65;"},        // the decimal pass does not rescan its output
        {"&#38;#x41;", "A"},           // but the hexadecimal pass reads it
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"a&nbsp;b", "a b"},
        {"&rsquo;&lsquo;&rdquo;&ldquo;", "''\"\""},
        {"&mdash;&ndash;&hellip;", "\u2014\u2013\u2026"},
        {"&AMP;&Lt;&copy;&amp", "&AMP;&Lt;&copy;&amp"},
        {"", ""},
        {"plain \xff bytes", "plain \xff bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodingHTMLEntities(c.input), c.expected) << c.input;
}

// Tags go before references are decoded, so escaped angle brackets survive as visible text. A tag
// is a less-than sign, at least one character other than a greater-than sign, and then that sign,
// whatever the content means. That is why "a < b and c > d" loses its middle: "a ", then " d"
// remain, and the two spaces fold into one. An empty pair of brackets is too short to match and
// stays.
TEST(HTMLText, StripsTagsThenDecodesThenFoldsWhiteSpace) {
    const TextCase cases[] = {
        {"<p>Hello</p><p>World</p>", "HelloWorld"},
        {"  a \n\n\t b  ", "a b"},
        {"a<>b", "a<>b"},
        {"<>", "<>"},
        {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
        {"<a href=\"x\">link</a>\n text", "link text"},
        {"a < b and c > d", "a d"},
        {"x<y", "x<y"},
        {"<<b>>", ">"},
        {"<a\nhref=x>multi-line tag</a>", "multi-line tag"},
        {"a&nbsp;&nbsp;b", "a b"},
        {"\u00a0a\u2028b\u3000\u0085", "a b"},
        {"<br>\n<br>", ""},
        {"one<br/>two", "onetwo"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strippingHTML(c.input), c.expected) << c.input;
}

// Text that already looks escaped is escaped again, since the function cannot know whether a
// reference was meant literally. The round trip in the next test depends on this.
TEST(HTMLText, EscapesTheFiveCharactersOnly) {
    const TextCase cases[] = {
        {"&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
        {"a & b", "a &amp; b"},
        {"&amp;", "&amp;amp;"},
        {"line\nbreak \u00e9\t", "line\nbreak \u00e9\t"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escapedHTML(c.input), c.expected) << c.input;
}

// Unlike decodingHTMLEntities, this reads the input in a single pass and never looks at its own
// output. An escaped ampersand followed by lt; therefore gives the four characters of a less-than
// reference, where the other function would give the sign.
TEST(HTMLText, UnescapingUndoesEscapingAndDecodesEachReferenceOnce) {
    // Several of these texts contain references themselves, which is where decoding twice would
    // show: they would come back shorter than they went in.
    for (const std::string text : {"a &lt; b", "&amp;lt;", "<b>\"it's\" & more</b>", "&#65; &nbsp;", "\u00e9 \xff", ""})
        EXPECT_EQ(unescapedHTML(escapedHTML(text)), text) << text;
    const TextCase cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&#38;#65;", "&#65;"},
        {"&#65;&#x41;&#X41;&#00065;", "AAAA"},
        {"&#xe9;&nbsp;&mdash;", "\u00e9 \u2014"},
        {"&#x110000;&#55296;&#99999999999999999999;", "&#x110000;&#55296;&#99999999999999999999;"},
        {"&#65 &#; &x; & &amp", "&#65 &#; &x; & &amp"},
        {"&&amp;&", "&&&"},
    };
    for (const auto& c : cases) EXPECT_EQ(unescapedHTML(c.input), c.expected) << c.input;
}

// The address and the visible text are escaped separately, so a quote or ampersand in a link
// cannot end the attribute. The visible text keeps the spelling of the input, while the address
// may gain a scheme or have its scheme put in lower case. Text between links is escaped as well,
// and line feeds pass through.
TEST(HTMLText, TurnsDetectedLinksIntoAnchors) {
    const TextCase cases[] = {
        {"", ""},
        {"no links <here>\n", "no links &lt;here&gt;\n"},
        {"https://example.com", "<a href=\"https://example.com\">https://example.com</a>"},
        {"see https://example.com/a?b=1&c=2.",
         "see <a href=\"https://example.com/a?b=1&amp;c=2\">https://example.com/a?b=1&amp;c=2</a>."},
        {"www.example.com\nnext", "<a href=\"http://www.example.com\">www.example.com</a>\nnext"},
        {"Write to me@example.org!", "Write to <a href=\"mailto:me@example.org\">me@example.org</a>!"},
        {"HTTPS://EXAMPLE.COM", "<a href=\"https://EXAMPLE.COM\">HTTPS://EXAMPLE.COM</a>"},
        {"javascript:alert('x') data:text/html,<b>",
         "javascript:alert(&#39;x&#39;) data:text/html,&lt;b&gt;"},
        {"http://a.com/'onmouseover='x", "<a href=\"http://a.com/&#39;onmouseover=&#39;x\">"
                                         "http://a.com/&#39;onmouseover=&#39;x</a>"},
    };
    for (const auto& c : cases) EXPECT_EQ(detectedLinksHTML(c.input), c.expected) << c.input;
}

// The scanners must give exactly what the patterns "<[^>]+>", "&#([0-9]+);",
// "&#[xX]([0-9a-fA-F]+);" and "\s+" give under ICU; compare on many small random texts.
namespace {

// Replaces the references that one pattern finds, in a single pass over the original text, so
// output is not scanned again. The matcher keeps a reference to the text, which must outlive it.
icu::UnicodeString decodeNumericWithPattern(const icu::UnicodeString& text, const char* pattern, int base) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString(pattern), text, 0, status);
    EXPECT_TRUE(U_SUCCESS(status));
    icu::UnicodeString out;
    // End of the last replaced reference, in UTF-16 units like the matcher's own positions.
    int32_t copied = 0;
    while (matcher.find(status)) {
        std::string digits;
        matcher.group(1, status).toUTF8String(digits);
        unsigned long long value = 0;
        bool fits = true;
        for (char ch : digits) {
            value = value * base + (std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (std::tolower(ch) - 'a' + 10));
            // Stopping here keeps the 64-bit value from wrapping on long digit runs, which might
            // otherwise land back in the valid range.
            if (value > 0xFFFFFFFFull) {
                fits = false;
                break;
            }
        }
        // Skipping without moving the copied mark leaves the rejected reference in the stretch
        // that the next append takes over, so it comes out unchanged.
        if (!fits || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) continue;
        int32_t start = matcher.start(status);
        out.append(text, copied, start - copied);
        out.append(static_cast<UChar32>(value));
        copied = matcher.end(status);
    }
    out.append(text, copied, text.length() - copied);
    return out;
}

// ICU calls do nothing once the status holds an error, so the single check at the end also catches
// a pattern that failed to compile.
icu::UnicodeString replaceWithPattern(const icu::UnicodeString& text, const char* pattern, const char* with) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString(pattern), text, 0, status);
    icu::UnicodeString out = matcher.replaceAll(icu::UnicodeString(with), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
}

// Converting to UTF-16 turns invalid bytes into replacement characters, so this reference can be
// compared with the real function on valid UTF-8 alone.
std::string referenceDecode(const std::string& text) {
    auto s = icu::UnicodeString::fromUTF8(text);
    s = decodeNumericWithPattern(s, "&#([0-9]+);", 10);
    s = decodeNumericWithPattern(s, "&#[xX]([0-9a-fA-F]+);", 16);
    // The ampersand has to come first, so that the ampersands it yields can complete the names
    // that follow.
    const char* names[][2] = {{"&amp;", "&"},        {"&lt;", "<"},         {"&gt;", ">"},         {"&quot;", "\""},
                              {"&apos;", "'"},       {"&nbsp;", " "},       {"&rsquo;", "'"},      {"&lsquo;", "'"},
                              {"&rdquo;", "\""},     {"&ldquo;", "\""},     {"&mdash;", "\u2014"}, {"&ndash;", "\u2013"},
                              {"&hellip;", "\u2026"}};
    for (auto& [name, replacement] : names)
        s.findAndReplace(icu::UnicodeString::fromUTF8(name), icu::UnicodeString::fromUTF8(replacement));
    std::string out;
    return s.toUTF8String(out);
}

std::string referenceStrip(const std::string& html) {
    auto untagged = replaceWithPattern(icu::UnicodeString::fromUTF8(html), "<[^>]+>", "");
    std::string utf8;
    auto decoded = icu::UnicodeString::fromUTF8(referenceDecode(untagged.toUTF8String(utf8)));
    auto folded = replaceWithPattern(decoded, "\\s+", " ");
    // After folding, at most one space is left at either end for this to remove.
    auto trimmed = replaceWithPattern(folded, "^\\s+|\\s+$", "");
    std::string out;
    return trimmed.toUTF8String(out);
}

}  // namespace

// The pieces are fragments rather than whole constructs, so that chance joins them into near
// misses as well as valid input: "&#x", "1", "F" and ";" make a reference, and leaving out the
// last piece spoils it. The zero-width space is included because it is not white space and must
// survive folding.
TEST(HTMLText, ScannersAgreeWithThePatternsOnRandomText) {
    const char* pieces[] = {"<",  ">",    "a",   " ",    "\n",   "\t",   "\v",       "\f",       "&",     "#",
                            "x",  "X",    "1",   "9",    "F",    ";",    "amp;",     "lt;",      "nbsp;", "\u00a0",
                            "\u2028", "\u0085", "\u3000", "\u00e9", "\u200b", "&#", "&#x", "<p>", "</p>", "&amp;",
                            "gt;", "hellip;", "apos;", "mdash;"};
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(0, 24);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
        ASSERT_EQ(decodingHTMLEntities(text), referenceDecode(text)) << text;
        ASSERT_EQ(strippingHTML(text), referenceStrip(text)) << text;
    }
}
