/*
 * Checks the detector that picks the single sign-in code out of a mail, in two ways. Tables of
 * hand-written messages fix the result for one rule at a time, while random texts built from
 * telling pieces go both to the detector and to slower references that run the plain patterns
 * through ICU, and the two answers must be equal. The random generators have fixed seeds, and
 * counters make sure that enough of the texts had something to find. The last tests turn to very
 * long input and to calls from several threads.
 */
#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <memory>
#include <random>
#include <atomic>
#include <set>
#include <thread>

#include "AutoFill/VerificationCodeDetector.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "Shared/HTMLText.hpp"

using namespace quill;

namespace {

// The defaults give a usable sender, so that a case states only what it is about. Designated
// initialisers must follow the order of the fields, so a case that sets senderEmail has to name it
// before subject.
struct Message {
    std::optional<std::string> senderName = std::string("Example");
    std::string senderEmail = "no-reply@example.com";
    std::string subject;
    std::string body;
};

// Keeps only the code of the record. An empty result stands for every reason to find nothing,
// whether no candidate, several candidates or an unusable sender domain.
std::optional<std::string> detectedCode(const Message& m) {
    auto found = VerificationCodeDetector::detect("18c0ffee", "me@example.org", m.senderName, m.senderEmail, m.subject,
                                                  m.body, 12.5);
    if (!found) return std::nullopt;
    return found->code();
}

// --- references: the patterns as written, run through ICU ---

std::unique_ptr<icu::RegexPattern> compiled(const std::string& pattern, uint32_t flags = 0) {
    // ICU calls do nothing when they are handed a status that already holds a failure, so each
    // helper starts from U_ZERO_ERROR. The expectation below names the pattern that did not
    // compile.
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, error, status));
    EXPECT_TRUE(U_SUCCESS(status)) << pattern;
    return p;
}

std::string utf8(const icu::UnicodeString& s) {
    // toUTF8String appends to its argument, so the string has to start out empty.
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Returns group 1 of every match from left to right, repeats included, so the pattern needs at
// least one capture group. Each search goes on where the last match ended: the code-line pattern
// gives 1234 and then 5678 for "1234\n5678".
std::vector<std::string> referenceGroups(const icu::RegexPattern& pattern, const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to this string and not a copy. Declared first, the string
    // outlives the matcher.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(u, status));
    std::vector<std::string> groups;
    while (m->find(status) && U_SUCCESS(status)) groups.push_back(utf8(m->group(1, status)));
    // The loop above also ends when ICU gives up with an error. Without this check a search that
    // broke off would pass for a shorter list of matches.
    EXPECT_TRUE(U_SUCCESS(status));
    return groups;
}

// In ICU a dollar sign or a backslash in the replacement has a special meaning. The callers pass
// an empty string or a real line break, which are taken literally.
std::string referenceReplaceAll(const icu::RegexPattern& pattern, const std::string& text, const char* replacement) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(u, status));
    auto result = utf8(m->replaceAll(icu::UnicodeString::fromUTF8(replacement), status));
    EXPECT_TRUE(U_SUCCESS(status));
    return result;
}

// One non-capturing group encloses all the alternatives, so the string can be joined to other
// patterns without its alternation spilling over and without shifting the number of the group that
// holds the code.
const std::string kKeyword =
    R"((?:(?:verification|security|authentication|confirmation|login|sign[ -]?in|one[ -]?time)\s+(?:code|password)|\bpasscode\b|\bOTP\b|\b2FA\s+code\b))";
// The look-around on both sides demands a whole run of letters and digits. 123456789 therefore
// gives no token at all, where a plain {4,8} would take its first eight digits.
const std::string kToken = R"((?<![A-Za-z0-9])[A-Z0-9]{4,8}(?![A-Za-z0-9]))";

// The detector's steps with the capture patterns exactly as written, for small inputs.
std::optional<std::string> referenceCode(const Message& m) {
    // The patterns are static because the random test calls this function thousands of times; each
    // is compiled on the first call only.
    static const auto gate = compiled(kKeyword, UREGEX_CASE_INSENSITIVE);
    // Code straight after the keyword. In "OTP=482913" the gap of up to 12 characters takes the
    // equals sign and the group takes the digits. The gap may contain line breaks, so keyword and
    // code can stand on neighbouring lines.
    static const auto p1 = compiled(
        R"((?i)(?:(?:verification|security|authentication|confirmation|login|sign[ -]?in|one[ -]?time)\s+(?:code|password)|\bpasscode\b|\bOTP\b|\b2FA\s+code\b)[^A-Za-z0-9]{0,12}(?:is\s*|:|=)?\s*((?<![A-Za-z0-9])[A-Z0-9]{4,8}(?![A-Za-z0-9])))");
    // Code after a linking word on the keyword's line. In "login code: please enter A1B2C3" the
    // lazy gap covers ": please ", nine of the 40 characters allowed, before "enter" leads to the
    // code.
    static const auto p2 =
        compiled("(?i)" + kKeyword + R"((?:\s+(?:code|password))?[^\n]{0,40}?\b(?:is|use|enter)\s*:?\s*()" + kToken + ")");
    // Code before the keyword. In "482913 is your verification code" the gap takes the blank, the
    // optional phrase takes "is your " and the keyword follows.
    static const auto p3 = compiled("(?i)(" + kToken + R"()[^A-Za-z0-9]{0,8}(?:is\s+(?:your|the)\s+)?)" + kKeyword);
    static const auto subjectGate = compiled(R"(\b(?:code|passcode|OTP)\b)", UREGEX_CASE_INSENSITIVE);
    static const auto codeLine = compiled(R"((?m)^\s*([0-9]{4,8})\s*$)");
    // The line break keeps the last word of the subject apart from the first of the body, yet lets
    // a keyword that ends the subject pair with a code that opens the body.
    const std::string text = m.subject + "\n" + m.body;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> g(gate->matcher(u, status));
    // Without a keyword anywhere in subject or body nothing else is tried, not even the lines that
    // consist of digits alone.
    if (!g->find(0, status)) return std::nullopt;
    // A set, so the same code found by several patterns or in several places counts once. The
    // comparison is exact: ab12cd and AB12CD are two candidates, and the message then gives
    // nothing.
    std::set<std::string> candidates;
    for (const auto* p : {p1.get(), p2.get(), p3.get()}) {
        for (const auto& c : referenceGroups(*p, text)) {
            icu::UnicodeString uc = icu::UnicodeString::fromUTF8(c);
            // Counts code points, not UTF-16 units, because case-insensitive matching can let
            // letters outside ASCII into a token.
            int chars = 0, digits = 0;
            for (int32_t i = 0; i < uc.length(); i = uc.moveIndex32(i, 1)) {
                ++chars;
                if (u_getIntPropertyValue(uc.char32At(i), UCHAR_NUMERIC_TYPE) != U_NT_NONE) ++digits;
            }
            // With case ignored, ordinary words of four to eight letters are tokens too, and this
            // test drops them. 1234 passes as all digits and 9ZZZZZ as six characters with a
            // digit; A1B2C is too short for a mixed code and ABCDEF has no digit.
            if (digits == chars || (chars >= 6 && digits >= 1)) candidates.insert(c);
        }
    }
    icu::UnicodeString subject = icu::UnicodeString::fromUTF8(m.subject);
    std::unique_ptr<icu::RegexMatcher> s(subjectGate->matcher(subject, status));
    // The fallback adds to the candidates even when the patterns found one. With the subject "OTP"
    // and the body "OTP is 111111\n222222\n" the set ends up with two codes, so the result is
    // empty.
    if (s->find(0, status))
        for (const auto& c : referenceGroups(*codeLine, m.body)) candidates.insert(c);
    if (candidates.size() != 1) return std::nullopt;
    return *candidates.begin();
}

// Joins between zero and maxPieces pieces, so the empty text occurs as well. The list must not be
// empty, since the upper bound of the pick would then be -1.
std::string randomText(std::mt19937& rng, const std::vector<std::string>& pieces, int maxPieces) {
    std::uniform_int_distribution<int> count(0, maxPieces), pick(0, static_cast<int>(pieces.size()) - 1);
    std::string s;
    for (int n = count(rng); n > 0; --n) s += pieces[static_cast<size_t>(pick(rng))];
    return s;
}

}  // namespace

TEST(VerificationCodeDetector, FindsOneCodeOrNothing) {
    struct Case {
        const char* name;
        Message message;
        std::optional<std::string> code;
    };
    // The sender rows all use a subject that yields 482913 with a usable domain, as the last row
    // shows, so an empty result there comes from the address alone. In "fallback needs the gate"
    // the subject has the word "code" but no full keyword, which stops the search before the digit
    // line is read.
    const Case cases[] = {
        // Positives.
        {"keyword, then code", {.subject = "Sign in", .body = "Your verification code is 482913."}, "482913"},
        {"keyword, colon, code", {.subject = "Sign in", .body = "Security code: 482913"}, "482913"},
        {"keyword, equals, code", {.subject = "Sign in", .body = "OTP=482913"}, "482913"},
        {"code, then keyword", {.subject = "Welcome", .body = "482913 is your verification code"}, "482913"},
        {"code, then the keyword", {.subject = "Welcome", .body = "Use 482913 - is the one-time password"}, "482913"},
        {"keyword, words, enter, code",
         {.subject = "Welcome", .body = "Your login code: please enter A1B2C3 to continue"}, "A1B2C3"},
        {"keyword, use, code", {.subject = "Hi", .body = "For your sign-in code, use 5521 now"}, "5521"},
        {"lower-case code kept", {.subject = "Hi", .body = "Login code: ab12cd"}, "ab12cd"},
        {"2FA code with four digits", {.subject = "Hi", .body = "2FA code: 1234"}, "1234"},
        {"same code twice", {.subject = "Your verification code is 123456", .body = "Confirmation code 123456"}, "123456"},
        {"subject fallback",
         {.subject = "Your OTP", .body = "Hello,\n\n   482913   \n\nThanks"}, "482913"},
        {"subject fallback with keyword in the body",
         {.subject = "Your code", .body = "Here is your passcode.\n<b>\n 77889900\n"}, "77889900"},
        {"keyword in the subject, code in the body", {.subject = "Verification code", .body = "482913"}, "482913"},
        {"mixed six", {.subject = "x", .body = "passcode: 9ZZZZZ"}, "9ZZZZZ"},
        // Negatives.
        {"no keyword", {.subject = "Your code", .body = "482913"}, std::nullopt},
        {"no keyword, digits named otherwise", {.subject = "Order", .body = "Order number: 482913"}, std::nullopt},
        {"two codes",
         {.subject = "Hi", .body = "Verification code: 111111. Security code: 222222."}, std::nullopt},
        {"code and another line in the fallback",
         {.subject = "OTP", .body = "OTP is 111111\n222222\n"}, std::nullopt},
        {"case-differing duplicates", {.subject = "Hi", .body = "Login code: ab12cd\nLogin code: AB12CD"}, std::nullopt},
        {"letters only", {.subject = "Hi", .body = "Verification code: ABCDEF"}, std::nullopt},
        {"four mixed", {.subject = "Hi", .body = "Verification code: A1B2"}, std::nullopt},
        {"five mixed", {.subject = "Hi", .body = "Verification code: A1B2C"}, std::nullopt},
        {"run of nine digits", {.subject = "Hi", .body = "Verification code: 123456789"}, std::nullopt},
        {"run of ten mixed", {.subject = "Hi", .body = "Verification code: AB12CD34EF"}, std::nullopt},
        {"three digits", {.subject = "Hi", .body = "Verification code: 123"}, std::nullopt},
        {"fallback needs the gate", {.subject = "Your code", .body = "   482913   "}, std::nullopt},
        {"fallback line with other text", {.subject = "OTP", .body = "Ref 482913\n"}, std::nullopt},
        // Sender domains.
        {"bare host name", {.senderEmail = "root@localhost", .subject = "OTP 482913"}, std::nullopt},
        {"empty address", {.senderEmail = "", .subject = "OTP 482913"}, std::nullopt},
        {"only at signs", {.senderEmail = "@@", .subject = "OTP 482913"}, std::nullopt},
        {"blank in domain", {.senderEmail = "a@exa mple.com", .subject = "OTP 482913"}, std::nullopt},
        {"no-break space in domain", {.senderEmail = "a@exa\u00A0mple.com", .subject = "OTP 482913"}, std::nullopt},
        {"address without at sign", {.senderEmail = "example.com", .subject = "OTP 482913"}, "482913"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the printed name tells which row it
    // was.
    for (const auto& c : cases) EXPECT_EQ(detectedCode(c.message), c.code) << c.name;
}

// The sender is the trimmed name, or the address when the name is missing, blank or reads as a
// different address. Trimming covers Unicode blanks such as U+2003. The domain is the last
// non-empty part between at signs, in lower case, so a trailing at sign does no harm to it.
TEST(VerificationCodeDetector, FillsTheRecordWithNormalisedSenderAndDomain) {
    struct Case {
        std::optional<std::string> senderName;
        std::string senderEmail;
        std::string sender;
        std::string domain;
    } cases[] = {
        {std::string("  Example Bank \n"), "alerts@Mail.EXAMPLE.com", "Example Bank", "mail.example.com"},
        {std::nullopt, "Alerts@Example.COM", "Alerts@Example.COM", "example.com"},
        {std::string(" \t\n"), "a@b@Example.org", "a@b@Example.org", "example.org"},
        {std::string("\u2003Bank\u2028"), "x@example.com@", "Bank", "example.com"},
        {std::string(""), "X@ÉXAMPLE.fr", "X@éxample.fr", "éxample.fr"},
        // A name that reads as another address is not shown for the sender; its own address is.
        {std::string(" \"security\"@bank.example "), "attacker@evil.example", "attacker@evil.example", "evil.example"},
        {std::string("security\uff20bank.example"), "attacker@evil.example", "attacker@evil.example", "evil.example"},
        {std::string(" Alerts@Example.com "), "alerts@example.com", "Alerts@Example.com", "example.com"},
        {std::string("security\u24d0bank.example"), "attacker@evil.example", "attacker@evil.example", "evil.example"},
        // The address as it is shown: a domain that reads as another in ASCII form.
        {std::string("alerts@\u0430\u0440\u0440\u04cf\u0435.com"), "alerts@\u0430\u0440\u0440\u04cf\u0435.com",
         "alerts@xn--80ak6aa92e.com", "\u0430\u0440\u0440\u04cf\u0435.com"},
    };
    for (const auto& c : cases) {
        auto found = VerificationCodeDetector::detect("m9", "me@example.org", c.senderName, c.senderEmail,
                                                      "Your OTP is 482913", "", 123.25);
        // Stops the test here, because the next line dereferences the result.
        ASSERT_TRUE(found) << c.senderEmail;
        // The record id is the account, a colon and the message id. The time can be compared
        // exactly, as 123.25 has an exact binary form.
        EXPECT_EQ(*found, VerificationCode("me@example.org:m9", "482913", "me@example.org", c.sender, c.domain, 123.25));
    }
}

// The style element goes with its content and leaves no line break, while every other tag turns
// into one. That is why two breaks stand before 482913, one from the closing p and one from the
// opening td.
TEST(VerificationCodeDetector, PlainTextOfAnHTMLBody) {
    EXPECT_EQ(VerificationCodeDetector::plainText(
                  "<style type=\"text/css\">td { color: red }</style><p>Tom &amp; Jerry</p><td>482913</td>"),
              "\nTom & Jerry\n\n482913\n");
    // An element ends only at a closing tag of its own name with no blank before the bracket, in
    // upper or lower case; without one, its opening tag counts as an ordinary tag. Entities are
    // decoded after the tags are gone, so "&lt;b&gt;" survives as "<b>". "<a<b>" is one tag, and
    // "<>" is none.
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<SCRIPT>var a = '<p>';</script >x</Script>after", "after"},
        {"<script>a</style>b</script>c", "c"},
        {"<scripts>a</scripts>", "\na\n"},
        {"<style>never closed", "\nnever closed"},
        {"<style", "<style"},
        {"a <> b < c", "a <> b < c"},
        {"<a<b>c", "\nc"},
        {"<br/>&lt;b&gt;", "\n<b>"},
        {"<div\nclass=x>1</div>", "\n1\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(VerificationCodeDetector::plainText(c.html), c.text) << c.html;
}

// Several parts are read one by one: a style one part leaves open takes in nothing of the next.
TEST(VerificationCodeDetector, PlainTextOfABodyOfSeveralParts) {
    // Read as one text, the open style of the first part would run to the closing tag in the
    // second and take the code with it. Of the two breaks before "Your code", one comes from the p
    // tag and the other from the seam between the parts.
    std::string body = HTMLBodyParts::joined({"<p>Hi</p><style>p { color: red }", "<p>Your code is 482913</p><style>x</style>"});
    EXPECT_EQ(VerificationCodeDetector::plainText(body), "\nHi\n\np { color: red }\n\nYour code is 482913\n");
}

// The single-pass HTML scanner gives what the two patterns give, on many small mixes of the
// pieces that matter to them.
TEST(VerificationCodeDetector, PlainTextAgreesWithThePatterns) {
    // The back reference ties the closing name to the opening one. The flags let that name differ
    // in case and let the content run over several lines.
    const auto element = compiled(R"((?is)<(script|style)\b[^>]*>.*?</\1>)");
    const auto tag = compiled("<[^>]+>");
    // Case folding turns U+017F into "s" and U+FB06 into "st", so these spellings of "style" put
    // the case-insensitive match to the test. The accented letter, combining mark and zero-width
    // space do the same for the word boundary after the name.
    const std::vector<std::string> pieces = {
        "<", ">", "/", "</", "script", "style", "STYLE", "Script", "\u017Ftyle", "\uFB06yle", "</style>",
        "</script>", "<style>", "<script type=x>", " ", "\n", "a", "_", "1", "\u00E9", "\u0301", "\u200B", "&amp;",
        "\"", "=",
    };
    std::mt19937 rng(20261214);
    int elementsRemoved = 0;
    for (int n = 0; n < 4000; ++n) {
        const std::string html = randomText(rng, pieces, 14);
        // Elements have to go before tags. The other way round, the script and style tags would be
        // gone and their content would stay in the text.
        const std::string withoutElements = referenceReplaceAll(*element, html, "");
        if (withoutElements != html) ++elementsRemoved;
        const std::string expected = decodingHTMLEntities(referenceReplaceAll(*tag, withoutElements, "\n"));
        ASSERT_EQ(VerificationCodeDetector::plainText(html), expected) << html;
    }
    // Guards the test itself: if hardly any text held a complete element, the comparison would say
    // little about removing them.
    EXPECT_GT(elementsRemoved, 200);
}

TEST(VerificationCodeDetector, CodeLinesAgreeWithThePattern) {
    const auto codeLine = compiled(R"((?m)^\s*([0-9]{4,8})\s*$)");
    // Short digit pieces join into runs on both sides of the limit: "12" and "1234" make six
    // digits, "1234" and "12345678" make twelve, which is too long. U+200B and U+FEFF are not
    // white space, and the last two pieces are digits outside 0-9, so each of them spoils a line.
    const std::vector<std::string> pieces = {
        "1", "12", "1234", "12345678", "123456789", " ", "\t", "\n", "\r", "\r\n", "\v", "\f", "\u0085", "\u2028",
        "\u2029", "\u00A0", "\u3000", "\u200B", "\uFEFF", "a", "\u0663", "\uFF11",
    };
    std::mt19937 rng(8);
    int withLines = 0;
    for (int n = 0; n < 6000; ++n) {
        const std::string body = randomText(rng, pieces, 12);
        const auto expected = referenceGroups(*codeLine, body);
        if (!expected.empty()) ++withLines;
        // Compares whole lists, so the order of the lines and any repeats must agree too.
        ASSERT_EQ(VerificationCodeDetector::codeLines(body), expected) << body;
    }
    EXPECT_GT(withLines, 300);
}

TEST(VerificationCodeDetector, DetectAgreesWithThePatternsAsWritten) {
    // No piece contains an angle bracket or an ampersand. The reference matches the text as it
    // stands and knows nothing of markup, so such pieces would need an extra step there.
    const std::vector<std::string> pieces = {
        "verification code", "Security  Password", "sign-in code", "OTP", "passcode", "2FA code", " is ", " is",
        "is", " use ", "enter", ": ", ":", "=", " ", "   ", "\n", "\t", "482913", "A1B2C3", "ab12cd", "1234",
        "AB12", "123456789", " your ", " the ", "x", ".", "-", "code",
    };
    std::mt19937 rng(7);
    int found = 0;
    for (int n = 0; n < 4000; ++n) {
        Message m;
        m.subject = randomText(rng, pieces, 3);
        m.body = randomText(rng, pieces, 12);
        const auto expected = referenceCode(m);
        if (expected) ++found;
        ASSERT_EQ(detectedCode(m), expected) << m.subject << " | " << m.body;
    }
    // Two empty results agree as well, so a fair share of the messages must really yield a code.
    EXPECT_GT(found, 300);
}

TEST(VerificationCodeDetector, HostileBodiesAreHandledInOnePass) {
    // Each would cost time quadratic in its length with backtracking patterns.
    const std::string unclosed(200000, '<');
    // No tag ever closes, so the text comes back unchanged. Looking for the closing bracket afresh
    // from each of the 200000 opening ones would walk the rest of the text every time.
    EXPECT_EQ(VerificationCodeDetector::plainText(unclosed), unclosed);
    std::string styles;
    for (int i = 0; i < 40000; ++i) styles += "<style";
    // There is no closing style tag, so everything from the first bracket to the only closing one
    // is a single tag and becomes one line break.
    EXPECT_EQ(VerificationCodeDetector::plainText(styles + ">x"), "\nx");

    // The long runs of blanks and line breaks are what the \s* parts of the patterns would try
    // again from many starting points.
    Message blanks{.subject = "Your code", .body = "OTP is" + std::string(200000, ' ') + "x" + std::string(200000, '\n')};
    EXPECT_EQ(detectedCode(blanks), std::nullopt);
    // Now a digit line ends the body. The subject has "code" and the body "OTP", so both gates
    // open and the fallback finds it.
    blanks.body += "482913\n";
    EXPECT_EQ(detectedCode(blanks), "482913");
}

TEST(VerificationCodeDetector, RunsOnManyThreadsAtOnce) {
    const Message messages[] = {
        {.subject = "Sign in", .body = "Your verification code is 482913."},
        {.subject = "Your OTP", .body = "<p>x</p>\n 551203 \n"},
        {.subject = "Hi", .body = "Verification code: 111111. Security code: 222222."},
        {.subject = "Welcome", .body = "Your login code: please enter A1B2C3 to continue"},
    };
    // Worked out on one thread before the others start. After that the threads only read the
    // messages and this list, and the atomic counter is all they write in common.
    std::vector<std::optional<std::string>> expected;
    for (const auto& m : messages) expected.push_back(detectedCode(m));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                for (size_t i = 0; i < std::size(messages); ++i)
                    if (detectedCode(messages[i]) != expected[i]) ++mismatches;
        });
    // Joining comes before the checks and before the locals that the threads use by reference go
    // out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Pins the values themselves, since the threads could otherwise agree with a baseline that was
    // wrong from the start.
    EXPECT_EQ(expected, (std::vector<std::optional<std::string>>{"482913", "551203", std::nullopt, "A1B2C3"}));
}
