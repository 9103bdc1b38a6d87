/*
 * Checks the texts and numbers a message bubble shows: the header rows, the sender lines, the
 * body's HTML, the remote picture test and the height reports. Each is a static function of its
 * arguments, so the tests fill in a message, call the function and compare, with no view or main
 * loop. The sender and recipient cases also fix how addresses are displayed, which guards against
 * names and domains that look like others.
 */
#include <gtest/gtest.h>

#include "ThreadDetail/Conversation/MessageBubbleContent.hpp"

namespace quill {
namespace {

// The sender name and both bodies are left unset, which the tests below tell apart from empty
// strings.
GmailMessage message() {
    GmailMessage m;
    m.messageId = "m1";
    m.senderEmail = "ann@example.test";
    m.toRecipients = "[]";
    return m;
}

TEST(MessageBubbleContent, DetailRows) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as no setup captures anything.
        void (*setup)(GmailMessage&);
        std::vector<HeaderMetadataRow> expected;
    };
    const std::vector<Case> cases = {
        {"no recipients: the grid starts with Date", [](GmailMessage&) {}, {{"Date", "D"}}},
        {"To and Cc joined",
         [](GmailMessage& m) {
             m.toRecipients = R"(["a@x.test","b@x.test"])";
             m.ccRecipients = R"(["c@x.test"])";
         },
         {{"To", "a@x.test, b@x.test"}, {"Cc", "c@x.test"}, {"Date", "D"}}},
        {"addresses as they are shown: a domain in Unicode where it is safe to read, else in ASCII form",
         [](GmailMessage& m) {
             // In a raw string the compiler leaves the Unicode escapes alone, so it is the JSON
             // decoder that turns them into Cyrillic letters. The expected rows are ordinary
             // literals, where the compiler does it.
             m.toRecipients = R"(["boss@xn--bcher-kva.example","support@\u0430\u0440\u0440\u04cf\u0435.com"])";
             // One Cyrillic letter among Latin ones is enough for the domain to be shown in ASCII
             // form.
             m.ccRecipients = R"(["pay@\u0430pple.com"])";
         },
         {{"To", "boss@b\u00fccher.example, support@xn--80ak6aa92e.com"}, {"Cc", "pay@xn--pple-43d.com"}, {"Date", "D"}}},
        {"undecodable lists count as empty",
         [](GmailMessage& m) {
             // Two ways to fail: text that is no JSON at all, and an array that is never closed.
             // Neither may put a row in the grid or stop the other rows.
             m.toRecipients = "not json";
             m.ccRecipients = "[1";
         },
         {{"Date", "D"}}},
        {"a blank header is a row, an empty one is not",
         [](GmailMessage& m) {
             m.messageIdHeader = " ";
             m.inReplyTo = "";
             m.references = "<r1> <r2>";
         },
         {{"Date", "D"}, {"Message-ID", " "}, {"References", "<r1> <r2>"}}},
        {"all headers in order",
         [](GmailMessage& m) {
             m.messageIdHeader = "<id>";
             m.inReplyTo = "<p>";
             m.references = "<p>";
         },
         {{"Date", "D"}, {"Message-ID", "<id>"}, {"In-Reply-To", "<p>"}, {"References", "<p>"}}},
    };
    for (const auto& c : cases) {
        // Each case starts from a new message, so a header set by one cannot show up in the next.
        auto m = message();
        c.setup(m);
        EXPECT_EQ(MessageBubbleContent::headerMetadataRows(m, "D"), c.expected) << c.name;
    }
}

TEST(MessageBubbleContent, SenderAndDetailDate) {
    auto m = message();
    // The address is used only when the name is unset; the empty name below is shown as it is.
    EXPECT_EQ(MessageBubbleContent::senderDisplayName(m), "ann@example.test");
    m.senderName = "";
    EXPECT_EQ(MessageBubbleContent::senderDisplayName(m), "") << "an empty name stays";
    m.senderName = "Ann";
    EXPECT_EQ(MessageBubbleContent::senderDisplayName(m), "Ann");
    // Only the year and the minutes are looked for, so the test holds for a 12-hour or a 24-hour
    // clock and for any order of day and month.
    auto text = MessageBubbleContent::formattedDetailDate(dateFromMilliseconds(1'700'000'000'000), "UTC");
    EXPECT_NE(text.find("2023"), std::string::npos) << text;
    EXPECT_NE(text.find("13"), std::string::npos) << text;  // 22:13 UTC
}

TEST(MessageBubbleContent, TheSenderLineShowsTheAddressForANameThatReadsAsAnother) {
    struct Case {
        std::optional<std::string> name;
        const char* address;
        const char* title;        // the bold sender line, collapsed and expanded
        const char* addressLine;  // the line under it when expanded
    };
    const Case cases[] = {
        {"Ann", "ann@example.test", "Ann", "ann@example.test"},
        {std::nullopt, "ann@example.test", "ann@example.test", "ann@example.test"},
        {"MAILER DAEMON", "", "MAILER DAEMON", ""},  // the null address of a delivery report
        {"ANN@Example.Test", "ann@example.test", "ANN@Example.Test", "ann@example.test"},
        {"\"boss\"@company.example", "attacker@evil.example", "attacker@evil.example",
         "\"boss\"@company.example <attacker@evil.example>"},
        {"\\\"boss\\\"@company.example", "attacker@evil.example", "attacker@evil.example",
         "\\\"boss\\\"@company.example <attacker@evil.example>"},
        {"boss\uff20company.example", "attacker@evil.example", "attacker@evil.example",
         "boss\uff20company.example <attacker@evil.example>"},
        {"Boss (boss@company.example)", "attacker@evil.example", "attacker@evil.example",
         "Boss (boss@company.example) <attacker@evil.example>"},
        {"boss\u24d0company.example", "attacker@evil.example", "attacker@evil.example",
         "boss\u24d0company.example <attacker@evil.example>"},
        // The address as it is shown: a look-alike domain in ASCII form, a safe one in Unicode.
        {"support@\u0430\u0440\u0440\u04cf\u0435.com", "support@xn--80ak6aa92e.com", "support@xn--80ak6aa92e.com",
         "support@\u0430\u0440\u0440\u04cf\u0435.com <support@xn--80ak6aa92e.com>"},
        {"Apple", "support@\u0430\u0440\u0440\u04cf\u0435.com", "Apple", "support@xn--80ak6aa92e.com"},
        {std::nullopt, "boss@xn--bcher-kva.example", "boss@b\u00fccher.example", "boss@b\u00fccher.example"},
    };
    for (const Case& c : cases) {
        // The trace names the case for both checks, with a fallback text because the name may be
        // unset.
        SCOPED_TRACE(c.name.value_or("(no name)") + " for " + c.address);
        auto m = message();
        m.senderName = c.name;
        m.senderEmail = c.address;
        EXPECT_EQ(MessageBubbleContent::senderDisplayName(m), c.title);
        EXPECT_EQ(MessageBubbleContent::senderAddressLine(m), c.addressLine);
    }
}

TEST(MessageBubbleContent, BodyChoiceAndThePlainTextBlock) {
    auto m = message();
    EXPECT_EQ(MessageBubbleContent::messageBodyHTML(m, false, 13), std::nullopt);
    m.bodyHTML = "";
    m.bodyPlainText = "";
    EXPECT_EQ(MessageBubbleContent::messageBodyHTML(m, false, 13), std::nullopt) << "No content";

    // The text covers escaping in one go: the ampersand is escaped in the link's target and in its
    // text, the link ends at the space, and the angle brackets become entities instead of a tag.
    // The line break is kept as it is, since the block's pre-wrap style shows it.
    m.bodyPlainText = "See https://example.test/a?b=1&c=2 <now>\nbye";
    EXPECT_EQ(*MessageBubbleContent::messageBodyHTML(m, true, 13),
              "<div style=\"white-space: pre-wrap; overflow-wrap: anywhere; font-size: 13.0px; color: #f5f5f5\">"
              "See <a href=\"https://example.test/a?b=1&amp;c=2\">https://example.test/a?b=1&amp;c=2</a> "
              "&lt;now&gt;\nbye</div>");
    // The flag chooses the text colour, light for true and dark for false, and the font size is
    // written with one decimal, so 13 becomes 13.0.
    EXPECT_NE(MessageBubbleContent::messageBodyHTML(m, false, 13.5)->find("font-size: 13.5px; color: #222222"),
              std::string::npos);

    // The plain text is still set here, so this also shows that a blank HTML body wins over it,
    // while the empty one above gave way.
    m.bodyHTML = "  ";
    EXPECT_EQ(*MessageBubbleContent::messageBodyHTML(m, false, 13), "  ") << "blanks are a body";
}

TEST(MessageBubbleContent, RemoteImageTest) {
    struct Case { std::optional<std::string> html; bool expected; };
    // Tags and schemes are matched in any case. The test is broad: an embedded picture next to a
    // web link counts as external, but a link with no picture does not.
    for (const auto& c : std::vector<Case>{{std::nullopt, false},
                                           {"", false},
                                           {"<IMG SRC=\"HTTPS://X.TEST/A.PNG\">", true},
                                           {"<img src=\"cid:a\"><a href=\"http://x.test\">x</a>", true},
                                           {"<a href=\"https://x.test\">no picture</a>", false}}) {
        EXPECT_EQ(MessageBubbleContent::containsExternalImages(c.html), c.expected) << c.html.value_or("(none)");
    }
}

TEST(MessageBubbleContent, HeightReportsAndFirstHeight) {
    // A report is the old height and the change, so 300 to 320 gives 300 and 20, and shrinking
    // gives a negative change. An old height of 44 is the one a body starts with, so leaving it is
    // not reported; nor is a change of 0.4.
    EXPECT_EQ(MessageBubbleContent::heightChangeReport(44, 300), std::nullopt) << "the first measurement";
    EXPECT_EQ(MessageBubbleContent::heightChangeReport(300, 300.4), std::nullopt);
    EXPECT_EQ(MessageBubbleContent::heightChangeReport(300, 320), (std::pair<double, double>{300, 20}));
    EXPECT_EQ(MessageBubbleContent::heightChangeReport(46, 40), (std::pair<double, double>{46, -6}));
    EXPECT_EQ(MessageBubbleContent::initialBodyHeight(std::nullopt), 44);
    // A remembered height below 44 is raised to it; a larger one is used unchanged.
    EXPECT_EQ(MessageBubbleContent::initialBodyHeight(20.0), 44);
    EXPECT_EQ(MessageBubbleContent::initialBodyHeight(310.5), 310.5);
}

}  // namespace
}  // namespace quill
