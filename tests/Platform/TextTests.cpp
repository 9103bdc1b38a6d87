/*
 * Runs the percent-encoding, ASCII, Unicode, UTF-8 and error-text helpers over tables of inputs
 * and expected results. The tests share no state, so each can run alone; most build a local table
 * and loop over it, often printing the input when a row fails. Text outside ASCII is mostly
 * spelled as hex escapes, so a row pins exact bytes, including malformed ones that no editor could
 * hold as text.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/ErrorDescription.hpp"
#include "Platform/Text/PercentEncoding.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Platform/Text/UTF8.hpp"

using namespace quill;

// Letters, digits and "-._~" pass through; another byte becomes a percent sign and two uppercase
// hex digits unless the second argument lists it. Encoding goes byte by byte, so the two-byte C3
// A9 gives "%C3%A9", and the ill-formed FF is encoded rather than refused.
TEST(PercentEncoding, OnlyUnreservedCharactersStayAsTheyAre) {
    struct Case {
        std::string in, allowed, out;
    };
    for (const auto& c : std::vector<Case>{
             {"AZaz09-._~", "", "AZaz09-._~"},
             {"a b+c/d*", "", "a%20b%2Bc%2Fd%2A"},
             {"!'()=&?#%", "", "%21%27%28%29%3D%26%3F%23%25"},
             {"\xc3\xa9\xff", "", "%C3%A9%FF"},
             {"a:b@c/d", ":@", "a:b@c%2Fd"},
             {"", "", ""},
         })
        EXPECT_EQ(percentEncoded(c.in, c.allowed), c.out) << c.in;
    // The explicit length matters: a view built from the bare literal would measure it up to the
    // first NUL and come out empty.
    EXPECT_EQ(percentEncoded(std::string_view("\0", 1)), "%00");
}

TEST(PercentEncoding, DecodingRefusesMalformedEscapes) {
    struct Case {
        std::string in;
        bool plusIsSpace;
        // An empty optional means the input was refused as a whole, which differs from the empty
        // string that an empty input decodes to. "ab%4" therefore yields nothing, not "ab".
        std::optional<std::string> out;
    };
    for (const auto& c : std::vector<Case>{
             {"a%20b+c", true, "a b c"},
             {"a%20b+c", false, "a b+c"},
             {"%c3%A9", false, "\xc3\xa9"},
             {"%00", false, std::string("\0", 1)},
             {"%", false, std::nullopt},
             {"ab%4", false, std::nullopt},
             {"%g1", false, std::nullopt},
             {"%1g", false, std::nullopt},
             {"", true, ""},
         })
        EXPECT_EQ(percentDecoded(c.in, c.plusIsSpace), c.out) << c.in;
    // The round trip holds even with plus read as space, because the encoder writes a space as
    // "%20" and a real plus as "%2B", leaving no bare plus to be misread.
    for (std::string text : {"x y/z~*", "\xe2\x82\xac &=+%"})
        EXPECT_EQ(percentDecoded(percentEncoded(text), true), text) << text;
}

TEST(ASCII, CaseAndDigitsIgnoreEverythingOutsideASCII) {
    // C3 89 is a capital E with an acute accent; it must keep its bytes, where a Unicode-aware
    // lowercasing would turn it into C3 A9.
    EXPECT_EQ(lowercasedASCII("Content-TYPE \xC3\x89t\xC3\xA9"), "content-type \xC3\x89t\xC3\xA9");
    EXPECT_TRUE(equalsIgnoringASCIICase("Bearer", "bEARER"));
    EXPECT_FALSE(equalsIgnoringASCIICase("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(equalsIgnoringASCIICase("ab", "abc"));
    EXPECT_TRUE(startsWithIgnoringASCIICase("HTTPS://x", "https://"));
    // A text shorter than the prefix has to be refused even though all of its characters match.
    EXPECT_FALSE(startsWithIgnoringASCIICase("http", "https"));
    // '/' and ':' sit directly below '0' and above '9', so they catch a range that is one too
    // wide. '\xC3' is negative where char is signed and must not slip through a comparison or
    // index a table.
    for (auto [c, value] : std::vector<std::pair<char, int>>{{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1},
                                                              {'/', -1}, {':', -1}, {'\xC3', -1}})
        EXPECT_EQ(hexDigitValue(c), value) << c;
    // In Latin-1 these two bytes are a letter and a superscript two, so a classification that
    // depends on the locale could accept them.
    EXPECT_FALSE(isASCIIAlpha('\xE9'));
    EXPECT_FALSE(isASCIIDigit('\xB2'));
}

TEST(ASCII, TrimmingTakesOnlyTheGivenBytesFromTheEnds) {
    struct Case {
        std::string in, characters, out;
    };
    // The second column is a set of bytes, not a sequence. With " \t\r\n", "\vvalue\f\r\n" loses
    // "\n" and "\r" and then stops at "\f", which is not in the set.
    for (const auto& c : std::vector<Case>{
             {" \t\n\v\f\rphc_token \r\n", std::string(kASCIIWhiteSpace), "phc_token"},
             {"a b", std::string(kASCIIWhiteSpace), "a b"},  // inner white space stays
             {" \t \r\n", std::string(kASCIIWhiteSpace), ""},
             {"", std::string(kASCIIWhiteSpace), ""},
             {"\xC2\xA0x\xC2\xA0", std::string(kASCIIWhiteSpace), "\xC2\xA0x\xC2\xA0"},  // no-break space is no ASCII
             {"\vvalue\f\r\n", " \t\r\n", "\vvalue\f"},  // an HTTP field value's own set
             {" gzip\r\n", " \t\r\n", "gzip"},
         })
        EXPECT_EQ(trimmedASCII(c.in, c.characters), c.out) << c.in;
    EXPECT_EQ(trimmedASCII(" x "), "x");
    // 7F is the highest ASCII value, so this pins the upper limit.
    EXPECT_TRUE(isASCII("plain text\x7F"));
    EXPECT_TRUE(isASCII(""));
    EXPECT_FALSE(isASCII("caf\xC3\xA9"));
}

TEST(UnicodeText, TrimmingTakesWhiteSpaceOfEveryScriptAndKeepsMalformedBytes) {
    struct Case {
        std::string in, trimmed, trimmedBlanks;
    };
    // The blanks variant stops at a line break: " \t\r\n" loses its space and tab and keeps
    // "\r\n". Trimming from the end has to step over whole characters: in " \x80\xE2\x80\xA8" the
    // last three bytes go as one line separator, while the stray 80 before them stays.
    for (const auto& c : std::vector<Case>{
             {"", "", ""},
             {" \t\r\n", "", "\r\n"},
             {"\xE3\x80\x80name\xC2\xA0", "name", "name"},        // ideographic and no-break spaces
             {"\xE2\x80\xA8x\xE2\x80\xA9", "x", "\xE2\x80\xA8x\xE2\x80\xA9"},  // line breaks stay for blanks
             {"\xC2\x85x\n", "x", "\xC2\x85x\n"},                     // NEL is a line break
             {" a \xC2\xA0 b ", "a \xC2\xA0 b", "a \xC2\xA0 b"},  // inner space stays
             {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // a zero-width space is no white space
             {" \xFF ", "\xFF", "\xFF"},
             {"\xE2\x80 ", "\xE2\x80", "\xE2\x80"},                 // a line separator cut short is kept
             {" \x80\xE2\x80\xA8", "\x80", "\x80\xE2\x80\xA8"},
             {" \xC0\xA0", "\xC0\xA0", "\xC0\xA0"},                 // an overlong space is kept
         }) {
        EXPECT_EQ(unicode::trimmed(c.in), c.trimmed) << c.in;
        EXPECT_EQ(unicode::trimmedBlanks(c.in), c.trimmedBlanks) << c.in;
    }
}

TEST(UnicodeText, CaseRulesOfEveryScriptInNoLocale) {
    EXPECT_EQ(unicode::lowercased("MiXeD-Case"), "mixed-case");
    EXPECT_EQ(unicode::lowercased("\xC3\x96STERREICH"), "\xC3\xB6sterreich");
    // Two bytes become three here, so a lowercased text can be longer than its input.
    EXPECT_EQ(unicode::lowercased("\xC4\xB0"), "i\xCC\x87");  // no Turkish dotless rule
    EXPECT_TRUE(unicode::equalsIgnoringCase("\xC3\x84rger", "\xC3\xA4RGER"));
    EXPECT_TRUE(unicode::equalsIgnoringCase("Bearer", "bEARER"));
    EXPECT_FALSE(unicode::equalsIgnoringCase("\xC3\xA4", "a"));
    EXPECT_FALSE(unicode::equalsIgnoringCase("ab", "abc"));
    // The literal is split because a hex escape swallows every hex digit that follows, and "e" is
    // one.
    EXPECT_TRUE(unicode::equalsFoldingCase("Stra\xC3\x9F" "e", "STRASSE"));  // full folding: sharp s is "ss"
    EXPECT_FALSE(unicode::equalsIgnoringCase("Stra\xC3\x9F" "e", "STRASSE"));
}

TEST(UTF8, WellFormedOnlyAndNulWhereTheCallerAllowsIt) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The refused rows are built from their decoded values: C0 AF would give 2F, ED A0 80 gives
    // D800 and F4 90 80 80 gives 110000, one past the limit.
    for (const auto& c : std::vector<Case>{
             {"", true},
             {"plain ASCII, longer than one eight-byte word", true},
             {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
             {"eight ascii then \xC3\xA9", true},
             {"\xC3", false},                      // cut short at the end
             {"abcdefgh\xE2\x82", false},         // cut short after a whole ASCII word
             {"\xC0\xAF", false},                 // overlong "/"
             {"\xE0\x80\xAF", false},             // overlong "/" in three bytes
             {"\xED\xA0\x80", false},             // a surrogate
             {"\xF4\x90\x80\x80", false},         // past U+10FFFF
             {"\xFF", false},
             {"a\x80" "b", false},                   // a lone continuation byte
             {"\xEF\xBF\xBF", true},               // U+FFFF is a noncharacter, still well-formed
         }) {
        EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << c.bytes;
        // No row holds a NUL, so both functions must give the same answer throughout this table.
        EXPECT_EQ(isValidUTF8WithoutNul(c.bytes), c.valid) << c.bytes;
        // GLib's validator, which refuses NUL too, agrees on every case.
        EXPECT_EQ(bool(g_utf8_validate(c.bytes.data(), static_cast<gssize>(c.bytes.size()), nullptr)), c.valid)
            << c.bytes;
    }
    // The s suffix keeps the full length; without it the strings would end at their first NUL.
    for (std::string withNul : {"\0"s, "a\0b"s, "caf\xC3\xA9\0"s}) {
        EXPECT_TRUE(isValidUTF8(withNul));
        EXPECT_FALSE(isValidUTF8WithoutNul(withNul));
    }
}

TEST(UTF8, IllFormedSequencesBecomeReplacementCharacters) {
    using namespace std::string_literals;
    const std::string replacement = "\uFFFD";
    struct Case {
        std::string bytes, valid;
    };
    // The count of replacements depends on how far a sequence could still have been valid. E2 80
    // is a proper beginning and becomes one, but ED cannot be followed by A0, so ED, A0 and 80
    // each become their own.
    for (const Case& c : std::vector<Case>{
             {"caf\xC3\xA9", "caf\xC3\xA9"},
             {"", ""},
             {"a\0b"s, "a\0b"s},
             {"a\x80" "b", "a" + replacement + "b"},
             // A truncated sequence is one replacement, the byte after it stays itself.
             {"\xE2\x80\x01\xAE", replacement + "\x01" + replacement},
             {"\xC0\xAF", replacement + replacement},  // an overlong "/"
             {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate
         }) {
        std::string valid = validUTF8(c.bytes);
        EXPECT_EQ(valid, c.valid) << c.bytes;
        EXPECT_TRUE(isValidUTF8(valid)) << c.bytes;
    }
}

TEST(ErrorDescription, TheErrorsOwnTextOrTheFallbackTheCallerNames) {
    struct Case {
        std::exception_ptr error;
        std::string described, describedOrUnknown;
    };
    // The integer stands for a thrown value that is no std::exception and so has no text. An empty
    // text and a null pointer both describe as empty, and only the second function turns them into
    // "Unknown error".
    for (const auto& c : std::vector<Case>{
             {std::make_exception_ptr(std::runtime_error("The disk is full.")), "The disk is full.", "The disk is full."},
             {std::make_exception_ptr(42), "The operation couldn\u2019t be completed.", "Unknown error"},
             {std::make_exception_ptr(std::runtime_error("")), "", "Unknown error"},
             {nullptr, "", "Unknown error"},
         }) {
        EXPECT_EQ(errorDescription(c.error), c.described);
        EXPECT_EQ(errorDescriptionOrUnknown(c.error), c.describedOrUnknown);
    }
    EXPECT_EQ(errorDescription(std::make_exception_ptr(42), kUnknownErrorOccurredText), "An unknown error occurred.");
}
