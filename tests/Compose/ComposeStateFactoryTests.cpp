#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "API/GMimeReader.hpp"
#include "Compose/ComposeBodyContent.hpp"
#include "Compose/ComposeMessageSnapshot.hpp"
#include "Compose/ComposeState.hpp"
#include "Compose/ComposeWindowModel.hpp"
#include "Compose/ComposeWindowRequest.hpp"
#include "Compose/LoadedDraft.hpp"
#include "Data/Draft.hpp"
#include "Data/GmailMessage.hpp"
#include "Shared/Base64URL.hpp"
#include "Shared/HTMLBodyParts.hpp"
#include "support/ForwardFirstParts.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TextPlacement.hpp"
#include "WebClientDraft.hpp"

using namespace quill;

namespace {

// Quote and forward lines use the user's locale and zone: pinned here to US English in Berlin.
class ComposeFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        savedLocale = icu::Locale::getDefault();
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        savedZone.reset(icu::TimeZone::createDefault());
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(savedLocale, status);
        icu::TimeZone::setDefault(*savedZone);
    }

    static GmailMessage message(std::optional<std::string> senderName, std::string senderEmail, std::string to,
                                std::optional<std::string> cc, std::optional<std::string> plain,
                                std::optional<std::string> html, std::string subject = "Lunch") {
        // 2024-03-05 14:07 UTC: 3:07 PM in Berlin.
        return GmailMessage("m1", "t1", std::move(subject), std::move(senderName), std::move(senderEmail), std::move(to),
                            std::move(cc), dateFromMilliseconds(1709647620000LL), std::move(plain), std::move(html), false,
                            false, "[]", std::nullopt, "<a@x> <b@x>", "<c@x>");
    }

    icu::Locale savedLocale;
    std::unique_ptr<icu::TimeZone> savedZone;
};

const std::string kDate = "Mar 5, 2024, 3:07\u202FPM";

}  // namespace

TEST_F(ComposeFactoryTest, Subjects) {
    struct Case {
        const char* subject;
        const char* reply;
        const char* forward;
    };
    const Case cases[] = {
        {"  RE: Lunch ", "RE: Lunch", "Fwd: RE: Lunch"},
        {"Re:Lunch", "Re:Lunch", "Fwd: Re:Lunch"},
        {"", "Re: ", "Fwd: "},
        {"Re x", "Re: Re x", "Fwd: Re x"},
        {"Fw: x", "Re: Fw: x", "Fwd: Fw: x"},
        {"FWD: x", "Re: FWD: x", "FWD: x"},
        {"\t\u00A0Lunch\u3000", "Re: Lunch", "Fwd: Lunch"},
        // Line breaks become blanks, so none reaches the new subject line.
        {"Lunch\r\nBcc: all@x.com\n", "Re: Lunch Bcc: all@x.com", "Fwd: Lunch Bcc: all@x.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(ComposeState::replySubject(c.subject), c.reply);
        EXPECT_EQ(ComposeState::forwardSubject(c.subject), c.forward);
    }
}

TEST_F(ComposeFactoryTest, ReplyQuotesLinesAndCarriesReplyHeaders) {
    auto reply = ComposeState::reply(message("Ann", "ann@x.com", R"(["me@example.com"])", std::nullopt,
                                             "  Hi\r\nthere\n\n> old\n", std::nullopt),
                                     "me@example.com", "Me");
    EXPECT_EQ(reply->mode(), ComposeMode::reply);
    EXPECT_EQ(reply->toRecipients.get(), std::vector<std::string>{"ann@x.com"});
    EXPECT_EQ(reply->subject.get(), "Re: Lunch");
    EXPECT_EQ(reply->body.get(), "\n\nOn " + kDate + ", Ann wrote:\n> Hi\r\n> there\n> \n> > old");
    EXPECT_EQ(reply->threadId(), "t1");
    EXPECT_EQ(reply->inReplyTo(), "<c@x>");
    EXPECT_EQ(reply->references(), "<a@x> <b@x> <c@x>");
    EXPECT_FALSE(reply->htmlBody.get());
    EXPECT_TRUE(reply->hasContent());

    // HTML only: a line for each block. No body: one "> " line. No name: the address. Empty name: kept.
    auto html = ComposeState::reply(message(std::nullopt, "ann@x.com", "[]", std::nullopt, " ",
                                            "<p>Hi</p>\n<p>there</p>"), "me@example.com", std::nullopt);
    EXPECT_EQ(html->body.get(), "\n\nOn " + kDate + ", ann@x.com wrote:\n> Hi\n> there");
    auto empty = ComposeState::reply(message("", "ann@x.com", "[]", std::nullopt, std::nullopt, std::nullopt),
                                     "me@example.com", std::nullopt);
    EXPECT_EQ(empty->body.get(), "\n\nOn " + kDate + ",  wrote:\n> ");
    // A name that reads as another address: the quote line names the sender by its address.
    auto misleading = ComposeState::reply(message("\"boss\"@company.example", "attacker@evil.example", "[]", std::nullopt,
                                                  "x", std::nullopt),
                                          "me@example.com", std::nullopt);
    EXPECT_EQ(misleading->body.get(), "\n\nOn " + kDate + ", attacker@evil.example wrote:\n> x");
    // So does one with a look-alike at sign; the address is as it is shown, its look-alike domain in ASCII form.
    auto circled = ComposeState::reply(message("boss\u24d0company.example", "support@\u0430\u0440\u0440\u04cf\u0435.com",
                                                "[]", std::nullopt, "x", std::nullopt),
                                       "me@example.com", std::nullopt);
    EXPECT_EQ(circled->body.get(), "\n\nOn " + kDate + ", support@xn--80ak6aa92e.com wrote:\n> x");
}

TEST_F(ComposeFactoryTest, References) {
    GmailMessage m = message("Ann", "ann@x.com", "[]", std::nullopt, "x", std::nullopt);
    m.references = std::nullopt;
    EXPECT_EQ(ComposeState::reply(m, "me@example.com", std::nullopt)->references(), "<c@x>");
    m.messageIdHeader = std::nullopt;
    EXPECT_EQ(ComposeState::reply(m, "me@example.com", std::nullopt)->references(), std::nullopt);
    EXPECT_EQ(ComposeState::reply(m, "me@example.com", std::nullopt)->inReplyTo(), std::nullopt);
    m.references = "";
    m.messageIdHeader = "<c@x>";
    EXPECT_EQ(ComposeState::reply(m, "me@example.com", std::nullopt)->references(), "<c@x>");
}

TEST_F(ComposeFactoryTest, ReplyAllRecipients) {
    auto all = ComposeState::replyAll(
        message("A", "a@x.com", R"(["b@x.com","B@X.com","me@example.com"])", R"(["B@x.com","c@x.com","c@x.com","Me@Example.com"])",
                "x", std::nullopt),
        "ME@EXAMPLE.COM", std::nullopt);
    EXPECT_EQ(all->mode(), ComposeMode::replyAll);
    EXPECT_EQ(all->toRecipients.get(), (std::vector<std::string>{"a@x.com", "b@x.com"}));
    EXPECT_EQ(all->ccRecipients.get(), (std::vector<std::string>{"c@x.com", "c@x.com"}));
    EXPECT_TRUE(all->bccRecipients->empty());

    // The sender among the recipients appears once; an undecodable Cc is empty.
    auto sender = ComposeState::replyAll(message("A", "a@x.com", R"(["A@x.com","d@x.com"])", "not json", "x", std::nullopt),
                                         "me@example.com", std::nullopt);
    EXPECT_EQ(sender->toRecipients.get(), (std::vector<std::string>{"a@x.com", "d@x.com"}));
    EXPECT_TRUE(sender->ccRecipients->empty());
}

// A reply and a reply all name their recipients as the message named them (its From, Reply-To,
// To and Cc, as stored), in the state, in the window's request and in the sent headers; the
// user's own address stays out of a reply all, and an address the message named not goes bare.
TEST_F(ComposeFactoryTest, RepliesKeepTheNamesTheMessageGave) {
    using Names = std::map<std::string, std::string>;
    using Mailboxes = std::vector<test::Mailbox>;
    GmailMessage original = message("Lee, Ann", "ann@x.com", R"(["me@example.com","bob@x.com"])",
                                    R"(["zoe@x.com","carl@x.com","Me@Example.com"])", "Hi", std::nullopt);
    original.recipientNames = GmailMessage::encodeRecipientNames(
        {{"ann@x.com", "Lee, Ann"}, {"bob@x.com", "Bob \"B\" Stone"}, {"zoe@x.com", "Zo\u00eb Lee"}, {"me@example.com", "Me"}});
    // The window opens from a request; the message is made from the window's state.
    auto sent = [](const ComposeState& state) {
        auto reopened = ComposeWindowRequest::decode(ComposeWindowRequest::fromComposeState(state).encoded()).makeComposeState();
        std::string raw = dataFromBase64URLEncoded(ComposeMessageSnapshot(*reopened).buildEncodedMessage()).value();
        return test::parseWithGMime(raw).value();
    };

    auto reply = ComposeState::reply(original, "me@example.com", "Me");
    EXPECT_EQ(reply->toRecipientNames.get(), (Names{{"ann@x.com", "Lee, Ann"}}));
    EXPECT_EQ(sent(*reply).to, (Mailboxes{{"Lee, Ann", "ann@x.com"}}));

    auto all = ComposeState::replyAll(original, "me@example.com", "Me");
    EXPECT_EQ(all->toRecipients.get(), (std::vector<std::string>{"ann@x.com", "bob@x.com"}));
    EXPECT_EQ(all->ccRecipients.get(), (std::vector<std::string>{"zoe@x.com", "carl@x.com"}));
    EXPECT_EQ(all->toRecipientNames.get(), (Names{{"ann@x.com", "Lee, Ann"}, {"bob@x.com", "Bob \"B\" Stone"}}));
    EXPECT_EQ(all->ccRecipientNames.get(), (Names{{"zoe@x.com", "Zo\u00eb Lee"}}));
    test::ParsedMessage allSent = sent(*all);
    EXPECT_EQ(allSent.to, (Mailboxes{{"Lee, Ann", "ann@x.com"}, {"Bob \"B\" Stone", "bob@x.com"}}));
    EXPECT_EQ(allSent.cc, (Mailboxes{{"Zo\u00eb Lee", "zoe@x.com"}, {"", "carl@x.com"}}));
    EXPECT_EQ(allSent.from, (Mailboxes{{"Me", "me@example.com"}}));

    // A message stored before names were kept still has its sender's name, encoded or not.
    GmailMessage older = message("=?UTF-8?B?Wm/DqyBMZWU=?=", "zoe@x.com", R"(["me@example.com"])", std::nullopt, "Hi",
                                 std::nullopt);
    EXPECT_EQ(sent(*ComposeState::reply(older, "me@example.com", "Me")).to, (Mailboxes{{"Zo\u00eb Lee", "zoe@x.com"}}));
}

TEST_F(ComposeFactoryTest, ReplyToOwnMessageGoesToItsRecipients) {
    GmailMessage own = message("Me", "Me@example.com", R"(["b@x.com","me@example.com","c@x.com"])", R"(["d@x.com"])", "x",
                               std::nullopt);
    EXPECT_EQ(ComposeState::reply(own, "me@example.com", std::nullopt)->toRecipients.get(),
              (std::vector<std::string>{"b@x.com", "c@x.com"}));
    auto all = ComposeState::replyAll(own, "me@example.com", std::nullopt);
    EXPECT_EQ(all->toRecipients.get(), (std::vector<std::string>{"b@x.com", "c@x.com"}));
    EXPECT_EQ(all->ccRecipients.get(), (std::vector<std::string>{"d@x.com"}));

    // Sent only to oneself: the reply goes there.
    GmailMessage note = message("Me", "me@example.com", R"(["me@example.com"])", std::nullopt, "x", std::nullopt);
    EXPECT_EQ(ComposeState::reply(note, "me@example.com", std::nullopt)->toRecipients.get(),
              std::vector<std::string>{"me@example.com"});
    EXPECT_EQ(ComposeState::replyAll(note, "me@example.com", std::nullopt)->toRecipients.get(),
              std::vector<std::string>{"me@example.com"});
}

TEST_F(ComposeFactoryTest, ForwardBlocks) {
    auto forward = ComposeState::forward(
        message("Ann & Co", "ann@x.com", R"(["b@x.com","c@x.com"])", R"(["d@x.com"])", "a < b & c\nnext", std::nullopt,
                " Lunch "),
        "me@example.com", std::nullopt);
    EXPECT_EQ(forward->mode(), ComposeMode::forward);
    EXPECT_TRUE(forward->toRecipients->empty());
    EXPECT_EQ(forward->subject.get(), "Fwd: Lunch");
    EXPECT_EQ(forward->body.get(), "\n\n---------- Forwarded message ----------\nFrom: Ann & Co <ann@x.com>\nDate: " + kDate +
                                       "\nSubject:  Lunch \nTo: b@x.com, c@x.com\n\na < b & c\nnext");
    EXPECT_EQ(forward->htmlBody.get(),
              "<br><br>\n<div class=\"gmail_quote\">\n<div dir=\"ltr\" class=\"gmail_attr\">---------- Forwarded message "
              "---------<br>\nFrom: Ann &amp; Co &lt;ann@x.com&gt;<br>\nDate: " + kDate +
                  "<br>\nSubject:  Lunch <br>\nTo: b@x.com, c@x.com<br>\n</div>\n<br>\na &lt; b &amp; c<br>next\n</div>");
    EXPECT_FALSE(forward->threadId());
    EXPECT_FALSE(forward->inReplyTo());
    EXPECT_FALSE(forward->references());

    auto html = ComposeState::forward(message(std::nullopt, "ann@x.com", "[]", std::nullopt, std::nullopt, " <b>Hi</b> "),
                                      "me@example.com", std::nullopt);
    EXPECT_NE(html->htmlBody.get()->find("From: ann@x.com<br>\nDate: "), std::string::npos);
    EXPECT_NE(html->htmlBody.get()->find("To: <br>\n</div>\n<br>\n<b>Hi</b>\n</div>"), std::string::npos);

    auto empty = ComposeState::forward(message(std::nullopt, "ann@x.com", "[]", std::nullopt, std::nullopt, std::nullopt),
                                       "me@example.com", std::nullopt);
    EXPECT_EQ(empty->body.get(), "\n\n---------- Forwarded message ----------\nFrom: ann@x.com\nDate: " + kDate +
                                     "\nSubject: Lunch\nTo: \n\n");
    EXPECT_FALSE(empty->htmlBody.get());

    // Addresses as they are shown: a look-alike domain in ASCII form, a safe one in Unicode.
    auto shown = ComposeState::forward(message("Apple", "support@\u0430\u0440\u0440\u04cf\u0435.com",
                                               R"(["boss@xn--bcher-kva.example"])", std::nullopt, "x", std::nullopt),
                                       "me@example.com", std::nullopt);
    EXPECT_NE(shown->body.get().find("From: Apple <support@xn--80ak6aa92e.com>\n"), std::string::npos);
    EXPECT_NE(shown->body.get().find("To: boss@b\u00fccher.example\n"), std::string::npos);
    EXPECT_NE(shown->htmlBody.get()->find("From: Apple &lt;support@xn--80ak6aa92e.com&gt;<br>"), std::string::npos);
    EXPECT_NE(shown->htmlBody.get()->find("To: boss@b\u00fccher.example<br>"), std::string::npos);
}

// A forward of a message of several parts (a body and a mailing list's footer) that no part
// reader answered for: each part goes as its words, so whatever the first part leaves open, the
// recipient's HTML5 parser reads the footer's words whole, in its own block, in the HTML
// alternative of the message sent.
TEST_F(ComposeFactoryTest, ForwardWithoutAReadingSendsEachOfSeveralPartsAsItsWords) {
    const std::string footer = "<p>List footer: unsubscribe</p>";
    for (const test::ForwardFirstPart& c : test::forwardFirstParts()) {
        SCOPED_TRACE(c.name);
        GmailMessage original = message("Ann", "ann@x.com", R"(["list@x.com"])", std::nullopt, "First words",
                                        HTMLBodyParts::joined({c.first, footer}));
        auto forward = ComposeState::forward(original, "me@example.com", "Me");
        forward->toRecipients = {"bob@x.com"};
        std::string raw = dataFromBase64URLEncoded(ComposeMessageSnapshot(*forward).buildEncodedMessage()).value();
        std::optional<test::ParsedMessage> sent = test::parseWithGMime(raw);
        ASSERT_TRUE(sent);
        ASSERT_EQ(sent->body.outline(), "multipart/alternative(text/plain,text/html)");
        const std::string& html = sent->body.children[1].content;

        // The footer's words, in their part's block, in the forwarded block, and nothing else.
        const std::vector<std::string> apart = {"div", "div", "body", "html"};
        EXPECT_EQ(test::textPlacements(html, "List footer"), std::vector<std::vector<std::string>>{apart}) << html;
        EXPECT_EQ(test::textPlacements(html, "First words").size(), 1u) << html;
    }
}

// What a part reader answered goes as it is: a part written as HTML in its block, a part's words
// escaped with their line breaks; a part it gave no answer for goes as its words.
TEST_F(ComposeFactoryTest, ForwardSendsEachPartAsThePartReaderAnswered) {
    GmailMessage original = message("Ann", "ann@x.com", R"(["list@x.com"])", std::nullopt, "First words",
                                    HTMLBodyParts::joined({"<p>one</p>", "<p>two</p>", "<p>three &amp; more</p>"}));
    EXPECT_EQ(ComposeState::forwardedHTMLParts(original),
              (std::vector<std::string>{"<p>one</p>", "<p>two</p>", "<p>three &amp; more</p>"}));
    auto forward = ComposeState::forward(original, "me@example.com", "Me",
                                         {ForwardPart::html(" <p>one <b>written</b></p>\n"),
                                          ForwardPart::words("two < 3\nlines"), std::nullopt});
    const std::string html = forward->htmlBody.get().value();
    EXPECT_TRUE(html.ends_with("<div><p>one <b>written</b></p></div>\n<div>two &lt; 3<br>lines</div>\n"
                               "<div>three &amp; more</div>\n\n</div>"))
        << html;
    // Answers for another count of parts are not taken.
    auto miscounted = ComposeState::forward(original, "me@example.com", "Me", {ForwardPart::html("<p>one</p>")});
    EXPECT_TRUE(miscounted->htmlBody.get()->ends_with("<div>one</div>\n<div>two</div>\n<div>three &amp; more</div>\n\n</div>"))
        << *miscounted->htmlBody.get();

    // One part goes as it came: nothing to keep apart.
    GmailMessage lone = message("Ann", "ann@x.com", "[]", std::nullopt, std::nullopt, "<p>one <b>open");
    EXPECT_TRUE(ComposeState::forwardedHTMLParts(lone).empty());
    EXPECT_TRUE(ComposeState::forward(lone, "me@example.com", "Me")->htmlBody.get()->ends_with("<p>one <b>open\n</div>"));
}

// A part no reader answered for, and the text of a message that has only HTML, are its words as
// the message reader shows them: nothing of its style sheet, script or comments, each block on
// a line of its own.
TEST_F(ComposeFactoryTest, APartsWordsAreTheWordsTheReaderShows) {
    const std::string promo =
        "<style>.promo { color: #c00; }</style><script>track('opened', 42)</script>"
        "<!-- see > tracking list --><p class=\"promo\">First paragraph</p><p>Second &amp; last</p>";
    const std::string footer = "<p>List footer</p>";
    GmailMessage parts = message("Ann", "ann@x.com", "[]", std::nullopt, "First words", HTMLBodyParts::joined({promo, footer}));
    EXPECT_TRUE(ComposeState::forward(parts, "me@example.com", "Me")
                    ->htmlBody.get()
                    ->ends_with("<br>\n<div>First paragraph<br>Second &amp; last</div>\n<div>List footer</div>\n\n</div>"))
        << *ComposeState::forward(parts, "me@example.com", "Me")->htmlBody.get();

    GmailMessage htmlOnly = message("Ann", "ann@x.com", "[]", std::nullopt, std::nullopt, promo);
    EXPECT_TRUE(ComposeState::forward(htmlOnly, "me@example.com", "Me")
                    ->body.get()
                    .ends_with("To: \n\nFirst paragraph\nSecond & last"))
        << ComposeState::forward(htmlOnly, "me@example.com", "Me")->body.get();
    EXPECT_EQ(ComposeState::reply(htmlOnly, "me@example.com", "Me")->body.get(),
              "\n\nOn " + kDate + ", Ann wrote:\n> First paragraph\n> Second & last");
}

// A forward's window opens before its parts are read, sending each part as its words; once the
// reading answers, its HTML is what goes (none keeps the words), and a message built before
// that waits for it.
TEST_F(ComposeFactoryTest, AForwardsHTMLMadeAfterItsWindowOpenedIsTheOneSent) {
    GmailMessage original = message("Ann", "ann@x.com", "[]", std::nullopt, "First words",
                                    HTMLBodyParts::joined({"<p>one <b>open", "<p>two</p>"}));
    const std::string read =
        ComposeState::forward(original, "me@example.com", "Me", {ForwardPart::html("<p>one <b>read</b></p>"), std::nullopt})
            ->htmlBody.get()
            .value();
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "no answer");
        ComposeWindowRequest request = ComposeWindowRequest::fromComposeState(*ComposeState::forward(original, "me@example.com", "Me"));
        const std::string words = request.htmlBody.value();
        auto pending = std::make_shared<PendingHTMLBody>();
        request.pendingHTMLBody = pending;
        std::shared_ptr<ComposeState> state = request.makeComposeState();
        state->toRecipients = {"bob@x.com"};
        EXPECT_EQ(state->htmlBody.get(), words);

        std::optional<std::string> raw;
        spawnDetached([state, &raw]() -> Task<void> { raw = co_await state->buildEncodedMessage(); });
        test::drainMainLoop();
        EXPECT_FALSE(raw) << "built before the reading answered";
        pending->set(answered ? std::optional<std::string>(read) : std::nullopt);
        test::runMainLoopUntil([&] { return raw.has_value(); });
        const std::string& sent = answered ? read : words;
        EXPECT_EQ(state->htmlBody.get(), sent);
        std::optional<test::ParsedMessage> message = test::parseWithGMime(dataFromBase64URLEncoded(*raw).value());
        ASSERT_TRUE(message);
        ASSERT_EQ(message->body.outline(), "multipart/alternative(text/plain,text/html)");
        std::string html = message->body.children[1].content;
        std::erase(html, '\r');
        EXPECT_EQ(html, sent);
        EXPECT_TRUE(ComposeMessageSnapshot(*state).body.ends_with(*state->openedBlockText())) << "the block is still sent";
    }
}

TEST_F(ComposeFactoryTest, StoredDraftRowOpensAsNewMessageOfItsThread) {
    Draft draft("r9", "Plans", R"(["a@x.com"])", "Text", "t5", true);
    auto state = ComposeState::fromDraft(draft, "me@example.com", "Me");
    EXPECT_EQ(state->mode(), ComposeMode::new_);
    EXPECT_EQ(state->toRecipients.get(), std::vector<std::string>{"a@x.com"});
    EXPECT_EQ(state->body.get(), "Text");
    EXPECT_EQ(state->threadId(), "t5");
    EXPECT_EQ(state->draftId.get(), "r9");
    EXPECT_FALSE(state->inReplyTo());
    ComposeWindowRequest request = ComposeWindowRequest::fromComposeState(*state);
    EXPECT_EQ(request.draftId, "r9");
    EXPECT_EQ(request.body, "Text");
}

TEST_F(ComposeFactoryTest, ReopenedDraftShowsItsPicturesWhereItsHTMLHasThemAndKeepsTheOthersAsFiles) {
    const std::string html = "<div dir=\"ltr\">Hi <b>there</b><br><img src=\"cid:ii_leaf\" alt=\"leaf.png\"></div>";
    const std::string raw =
        "To: a@x.com\r\nSubject: Leaves\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
        "--r\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
        "--a\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHi *there*\r\n[image: leaf.png]\r\n"
        "--a\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n" + html + "\r\n"
        "--a--\r\n"
        "--r\r\nContent-Type: image/png\r\nContent-Disposition: inline; filename=\"leaf.png\"\r\nContent-ID: <ii_leaf>\r\n\r\n"
        "leaf\r\n"
        "--r\r\nContent-Type: image/png\r\nContent-Disposition: inline; filename=\"stray.png\"\r\nContent-ID: <ii_stray>\r\n\r\n"
        "stray\r\n"
        "--r--\r\n";
    auto state = ComposeState::fromDraft(LoadedDraft::parse("r1", std::nullopt, raw), "me@example.com", "Me");
    // The text reads as the HTML does, with the picture where it stands there.
    EXPECT_EQ(state->body.get(), "Hi there\n[Image: leaf.png]");
    EXPECT_EQ(state->richHTMLBody.get(), html);
    ASSERT_EQ(state->inlineAttachments().size(), 1u);
    EXPECT_EQ(state->inlineAttachments()[0].contentID, "ii_leaf");
    // The picture the HTML does not show stays with the message as a file.
    ASSERT_EQ(state->regularAttachments().size(), 1u);
    EXPECT_EQ(state->regularAttachments()[0].filename, "stray.png");
    EXPECT_EQ(state->regularAttachments()[0].bytes(), "stray");
    EXPECT_FALSE(state->regularAttachments()[0].contentID);
}

// A forward saved as a draft reopens as the forward it was: the forwarded message keeps its own
// HTML through every edit and save, as a fresh forward's does, and nothing is said about lost
// formatting. Text typed above it, with or without a picture, stays as typed.
TEST_F(ComposeFactoryTest, ReopenedForwardKeepsItsForwardedHTMLThroughEdits) {
    using Segment = ComposeBodyContent::Segment;
    auto saveAndReopen = [](const ComposeState& state) {
        std::string raw = dataFromBase64URLEncoded(ComposeMessageSnapshot(state).buildEncodedMessage()).value();
        return ComposeState::fromDraft(LoadedDraft::parse("r1", std::nullopt, raw), "me@example.com", "Me");
    };
    auto sentHTML = [](const ComposeState& state) { return ComposeMessageSnapshot(state).htmlBodyForSending(); };
    const ComposeAttachment picture(UUID::random(), "dot.png", "image/png", "not decoded here",
                                    ComposeAttachmentDisposition::inline_, "dot@quillpost.local");

    for (bool withPicture : {false, true}) {
        SCOPED_TRACE(withPicture ? "typed text with a picture" : "typed text");
        auto forward = ComposeState::forward(message("Ann", "ann@x.com", R"(["me@example.com"])", std::nullopt, "Hi there",
                                                     "<p>Hi <b>there</b></p>"),
                                             "me@example.com", "Me");
        const std::string block = forward->htmlBody.get().value();
        const std::string forwarded = forward->body.get();  // "\n\n" and the plain forwarded block
        forward->toRecipients = {"bob@x.com"};
        // What the editor reports for the text typed above the block.
        auto type = [&](ComposeState& state, const std::string& typed) {
            std::vector<Segment> segments = {Segment::textRun(typed)};
            if (withPicture) segments.push_back(Segment::object(picture.id));
            segments.push_back(Segment::textRun(forwarded));
            ComposeBodyContent content = ComposeBodyContent::serialize(segments, {{picture.id, picture}});
            state.updateRichBody(content.plainText, content.html, content.activeInlineAttachmentIDs);
        };
        if (withPicture) forward->addAttachment(picture);
        type(*forward, "Have a look <now>");
        std::optional<std::string> firstHTML = sentHTML(*forward);
        ASSERT_TRUE(firstHTML && firstHTML->ends_with(block)) << firstHTML.value_or("");

        auto reopened = saveAndReopen(*forward);
        EXPECT_EQ(ComposeWindowModel(reopened, ComposeEnvironment{}).openingNotice(), std::nullopt);
        EXPECT_EQ(reopened->body.get(), forward->body.get());
        EXPECT_EQ(reopened->inlineAttachments().size(), withPicture ? 1u : 0u);
        EXPECT_EQ(sentHTML(*reopened), firstHTML);

        // One edit, and the block is still sent as its own HTML, after the new text.
        if (withPicture) {
            Segment kept = Segment::object(reopened->inlineAttachments().at(0).id);
            ComposeBodyContent content = ComposeBodyContent::serialize(
                {Segment::textRun("Have a look!"), kept, Segment::textRun(forwarded)},
                {{reopened->inlineAttachments().at(0).id, reopened->inlineAttachments().at(0)}});
            reopened->updateRichBody(content.plainText, content.html, content.activeInlineAttachmentIDs);
        } else {
            reopened->updateRichBody("Have a look!" + forwarded, std::nullopt, {});
        }
        std::optional<std::string> editedHTML = sentHTML(*reopened);
        ASSERT_TRUE(editedHTML) << "no HTML part";
        EXPECT_TRUE(editedHTML->starts_with(withPicture ? "Have a look!<img src=\"cid:dot@quillpost.local\"" : "<div>Have a look!</div>"))
            << *editedHTML;
        EXPECT_TRUE(editedHTML->ends_with(block)) << *editedHTML;

        // And so on through the next save and reopening.
        auto again = saveAndReopen(*reopened);
        EXPECT_EQ(ComposeWindowModel(again, ComposeEnvironment{}).openingNotice(), std::nullopt);
        EXPECT_EQ(again->body.get(), reopened->body.get());
        EXPECT_EQ(sentHTML(*again), editedHTML);
    }
}

namespace {

using namespace test::webclient;

std::shared_ptr<ComposeState> reopenedDraft(const std::string& raw) {
    return ComposeState::fromDraft(LoadedDraft::parse("r1", std::nullopt, raw), "me@example.com", "Me");
}

// What saving the state writes to the server, read back as the next opening reads it.
LoadedDraft saved(const ComposeState& state) {
    std::string raw = dataFromBase64URLEncoded(ComposeMessageSnapshot(state).buildEncodedMessage()).value();
    return LoadedDraft::parse("r1", std::nullopt, raw);
}

// The editor's report after a line is typed at the top of the text.
void typeAtTop(ComposeState& state, const std::string& line) {
    state.updateRichBody(line + "\n" + state.body.get(), std::nullopt, {});
}

}  // namespace

// A forward or reply drafted in Gmail's web client reopens with its quoted block kept as HTML:
// the draft goes as it came until the text is edited, and what is typed then goes before the
// block, through every save and reopening. Its plain text is the editor's.
TEST_F(ComposeFactoryTest, ReopenedWebClientDraftKeepsItsQuotedBlockThroughEdits) {
    struct Case {
        const char* name;
        std::optional<std::string> plain;
        std::string html;
        std::string quote;
        const char* typedWords;  // what the text shows above the block
        const char* quotedWords;  // and in it
    } cases[] = {
        {"forward", "Worth a look?\n\n" + kWebForwardPlain,
         "<div dir=\"ltr\">Worth a look?<br><br>" + kWebForwardQuote + "</div>\n", kWebForwardQuote, "Worth a look?", "Spring offers"},
        {"forward with nothing typed", "\n\n" + kWebForwardPlain, "<div dir=\"ltr\"><br><br>" + kWebForwardQuote + "</div>",
         kWebForwardQuote, "", "Spring offers"},
        {"reply, attribution wrapped in the plain text", "Sounds good.\n\n" + kWebReplyPlain,
         "<div dir=\"ltr\">Sounds good.</div><br>" + kWebReplyQuote + "\n", kWebReplyQuote, "Sounds good.", "Lunch on Friday?"},
        {"forward without a plain alternative", std::nullopt,
         "<div dir=\"ltr\">Worth a look?<br><br>" + kWebForwardQuote + "</div>", kWebForwardQuote, "Worth a look?", "Spring offers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = reopenedDraft(webClientDraft(c.plain, c.html));
        EXPECT_TRUE(state->body.get().starts_with(c.typedWords)) << state->body.get();
        EXPECT_NE(state->body.get().find(c.quotedWords), std::string::npos) << state->body.get();
        // Unchanged, the draft's HTML goes as it came.
        EXPECT_EQ(ComposeMessageSnapshot(*state).htmlBodyForSending(), c.html);

        typeAtTop(*state, "A line I typed <here>");
        LoadedDraft first = saved(*state);
        ASSERT_TRUE(first.htmlBody) << "the edit dropped the HTML alternative";
        std::size_t line = first.htmlBody->find("A line I typed &lt;here&gt;");
        std::size_t quote = first.htmlBody->find(c.quote);
        ASSERT_NE(line, std::string::npos) << *first.htmlBody;
        ASSERT_NE(quote, std::string::npos) << *first.htmlBody;
        EXPECT_LT(line, quote);
        EXPECT_NE(first.htmlBody->find(c.typedWords), std::string::npos);
        EXPECT_TRUE(first.body.starts_with("A line I typed <here>\n")) << first.body;

        // And so on through the next opening, edit and save.
        auto reopened = ComposeState::fromDraft(first, "me@example.com", "Me");
        EXPECT_EQ(ComposeMessageSnapshot(*reopened).htmlBodyForSending(), first.htmlBody);
        typeAtTop(*reopened, "And another");
        LoadedDraft second = saved(*reopened);
        ASSERT_TRUE(second.htmlBody);
        EXPECT_LT(second.htmlBody->find("And another"), second.htmlBody->find("A line I typed &lt;here&gt;"));
        EXPECT_NE(second.htmlBody->find(c.quote), std::string::npos) << *second.htmlBody;
    }
}

namespace {

// A reply from the web client whose quote has two lines, so that one can be cut.
const std::string kTwoLineReplyQuote =
    "<div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">On Tue, Mar 5, 2024 at 3:07\u202FPM Ann "
    "Example-Longname &lt;<a href=\"mailto:ann.longname@example.com\">ann.longname@example.com</a>&gt; wrote:<br></div>"
    "<blockquote class=\"gmail_quote\" style=\"margin:0px 0px 0px 0.8ex;border-left:1px solid "
    "rgb(204,204,204);padding-left:1ex\"><div dir=\"ltr\">Lunch on <span style=\"color:#2e7d32\">Friday</span>?<div>Bring "
    "the maps.</div></div></blockquote></div>";
const std::string kTwoLineReplyPlain =
    "On Tue, Mar 5, 2024 at 3:07\u202FPM Ann Example-Longname <ann.longname@example.com>\nwrote:\n\n> Lunch on Friday?\n> "
    "Bring the maps.\n>\n";

// The body with `line` (the whole of a line of it) taken out, with its line break.
std::string withoutLine(std::string body, const std::string& line) {
    std::size_t at = body.find(line);
    if (at == std::string::npos) return body;
    std::size_t end = at + line.size();
    if (end < body.size() && body[end] == '\n')
        ++end;
    else if (at > 0 && body[at - 1] == '\n')
        --at;
    return body.erase(at, end - at);
}

}  // namespace

// A reopened reply or forward sends as its HTML alternative what the editor shows: the kept
// block goes only while the text from its heading on is as it was reopened. Typed below the
// quote or inside it, a line cut from it or its heading edited, the HTML is the editor's (with
// a picture) or there is none; never HTML without the typed words or with the cut ones.
TEST_F(ComposeFactoryTest, ReopenedQuoteIsSentAsHTMLOnlyWhileItsTextIsAsReopened) {
    const ComposeAttachment picture(UUID::random(), "dot.png", "image/png", "not decoded here",
                                    ComposeAttachmentDisposition::inline_, "dot@quillpost.local");
    auto ownForward = [&] {
        auto forward = ComposeState::forward(message("Ann", "ann@x.com", R"(["me@example.com"])", std::nullopt,
                                                     "Hi there\nBring the maps.", "<p>Hi <b>there</b><br>Bring the maps.</p>"),
                                             "me@example.com", "Me");
        forward->toRecipients = {"bob@x.com"};
        forward->body = "Have a look" + forward->body.get();
        return ComposeState::fromDraft(saved(*forward), "me@example.com", "Me");
    };
    struct Reopened {
        const char* name;
        std::function<std::shared_ptr<ComposeState>()> reopen;
        std::string quotedLine;  // a whole line of the quote
        std::string quotedWords;  // words of that line, which its HTML holds too
        std::string headingWord;
    } drafts[] = {
        {"web-client reply",
         [] {
             return reopenedDraft(webClientDraft("Sounds good.\n\n" + kTwoLineReplyPlain,
                                                 "<div dir=\"ltr\">Sounds good.</div><br>" + kTwoLineReplyQuote + "\n"));
         },
         "> Bring the maps.", "Bring the maps", "wrote:"},
        {"web-client forward",
         [] {
             return reopenedDraft(webClientDraft("Worth a look?\n\n" + kWebForwardPlain,
                                                 "<div dir=\"ltr\">Worth a look?<br><br>" + kWebForwardQuote + "</div>\n"));
         },
         "Everything 20% off <https://shop.example/offer> this week.", "20% off", "Forwarded message"},
        {"forward saved here", ownForward, "Bring the maps.", "Bring the maps", "Forwarded message"},
    };
    const std::string typed = "Typed words <here>";
    const std::string typedHTML = "Typed words &lt;here&gt;";
    struct Edit {
        const char* name;
        bool keepsBlock;
        std::function<std::string(const Reopened&, const std::string&)> apply;
    } edits[] = {
        {"typed above", true, [&](const Reopened&, const std::string& body) { return typed + "\n" + body; }},
        {"typed below", false, [&](const Reopened&, const std::string& body) { return body + "\n" + typed; }},
        {"typed inside", false,
         [&](const Reopened& d, const std::string& body) {
             std::string edited = body;
             return edited.insert(edited.find(d.quotedLine), typed + "\n");
         }},
        {"line cut", false, [&](const Reopened& d, const std::string& body) { return withoutLine(body, d.quotedLine); }},
        {"typed above, line cut", false,
         [&](const Reopened& d, const std::string& body) { return typed + "\n" + withoutLine(body, d.quotedLine); }},
        {"heading edited", false,
         [&](const Reopened& d, const std::string& body) {
             std::string edited = body;
             return edited.replace(edited.find(d.headingWord), d.headingWord.size(), "Said");
         }},
    };
    for (const Reopened& draft : drafts) {
        for (const Edit& edit : edits) {
            for (bool withPicture : {false, true}) {
                SCOPED_TRACE(std::string(draft.name) + ", " + edit.name + (withPicture ? ", with a picture" : ""));
                auto state = draft.reopen();
                const std::optional<std::string> block = state->htmlBody.get();
                ASSERT_TRUE(block) << "reopened without its block";
                ASSERT_NE(state->body.get().find(draft.quotedLine), std::string::npos) << state->body.get();
                std::string body = edit.apply(draft, state->body.get());
                ASSERT_NE(body, state->body.get());
                // What the editor reports: the edited text, with a picture at its top.
                std::optional<std::string> editorHTML;
                if (withPicture) {
                    using Segment = ComposeBodyContent::Segment;
                    state->addAttachment(picture);
                    ComposeBodyContent content = ComposeBodyContent::serialize(
                        {Segment::object(picture.id), Segment::textRun(body)}, {{picture.id, picture}});
                    editorHTML = content.html;
                    state->updateRichBody(content.plainText, content.html, content.activeInlineAttachmentIDs);
                } else {
                    state->updateRichBody(body, std::nullopt, {});
                }
                bool typedSomething = state->body.get().find(typed) != std::string::npos;
                bool cut = state->body.get().find(draft.quotedLine) == std::string::npos;

                std::optional<std::string> html = ComposeMessageSnapshot(*state).htmlBodyForSending();
                // A saved draft holds the same HTML as a sent message.
                EXPECT_EQ(saved(*state).htmlBody, html);
                if (html && typedSomething) EXPECT_NE(html->find(typedHTML), std::string::npos) << *html;
                if (html && cut) EXPECT_EQ(html->find(draft.quotedWords), std::string::npos) << *html;
                if (edit.keepsBlock) {
                    ASSERT_TRUE(html);
                    EXPECT_TRUE(html->ends_with(*block)) << *html;
                    EXPECT_LT(html->find(typedHTML), html->size() - block->size()) << *html;
                    if (withPicture) EXPECT_TRUE(html->starts_with("<img src=\"cid:dot@quillpost.local\"")) << *html;
                } else {
                    EXPECT_EQ(html, editorHTML);
                }
            }
        }
    }
}

// A draft with only an HTML part opens with its words in the editor; the HTML goes as it came
// until they are edited.
TEST_F(ComposeFactoryTest, ReopenedHTMLOnlyDraftOpensWithItsWords) {
    const std::string html = "<div dir=\"ltr\">Hello <b>Ann</b>,<div>see you <span style=\"color:#c62828\">soon</span></div></div>";
    auto state = reopenedDraft(webClientDraft(std::nullopt, html));
    EXPECT_EQ(state->body.get(), "Hello Ann,\nsee you soon");
    EXPECT_FALSE(state->htmlBody.get());
    EXPECT_EQ(ComposeMessageSnapshot(*state).htmlBodyForSending(), html);
}

// Text written below a quote would be lost from a block sent after the typed text: such a draft
// keeps the whole of its HTML until its text is edited, and its plain text after.
TEST_F(ComposeFactoryTest, ReopenedDraftWithTextBelowItsQuoteIsNotTakenApart) {
    const std::string html = "<div dir=\"ltr\"><br>" + kWebReplyQuote + "<div>Answered below</div></div>";
    auto state = reopenedDraft(webClientDraft("\n" + kWebReplyPlain + "Answered below\n", html));
    EXPECT_FALSE(state->htmlBody.get());
    EXPECT_EQ(ComposeMessageSnapshot(*state).htmlBodyForSending(), html);
    typeAtTop(*state, "Hi");
    EXPECT_EQ(ComposeMessageSnapshot(*state).htmlBodyForSending(), std::nullopt);
}

// What a reopened draft says at opening about the formatting the window cannot edit: with a
// kept quoted or forwarded block, that the block keeps it while its lines stay as they are.
TEST_F(ComposeFactoryTest, ReopenedDraftSaysWhatBecomesOfItsFormatting) {
    auto ownForward = [&] {
        auto forward = ComposeState::forward(message("Ann", "ann@x.com", R"(["me@example.com"])", std::nullopt, "Hi there",
                                                     "<p>Hi <b>there</b></p>"),
                                             "me@example.com", "Me");
        forward->body = "Have a look" + forward->body.get();
        return ComposeState::fromDraft(saved(*forward), "me@example.com", "Me");
    };
    struct Case {
        const char* name;
        std::shared_ptr<ComposeState> state;
        std::optional<std::string> notice;
    } cases[] = {
        {"web-client reply", reopenedDraft(webClientDraft("Sounds good.\n\n" + kWebReplyPlain,
                                                          "<div dir=\"ltr\">Sounds good.</div><br>" + kWebReplyQuote)),
         ComposeWindowModel::kQuotedBlockNotice},
        {"web-client forward", reopenedDraft(webClientDraft("Worth a look?\n\n" + kWebForwardPlain,
                                                            "<div dir=\"ltr\">Worth a look?<br><br>" + kWebForwardQuote + "</div>")),
         ComposeWindowModel::kQuotedBlockNotice},
        {"web-client reply answered below its quote",
         reopenedDraft(webClientDraft("\n" + kWebReplyPlain + "Answered below\n",
                                      "<div dir=\"ltr\"><br>" + kWebReplyQuote + "<div>Answered below</div></div>")),
         ComposeWindowModel::kFormattingNotice},
        {"formatted, no quote", reopenedDraft(webClientDraft(std::nullopt, "<div dir=\"ltr\">Hello <b>Ann</b></div>")),
         ComposeWindowModel::kFormattingNotice},
        {"forward saved here", ownForward(), std::nullopt},
        {"plain", reopenedDraft(webClientDraft("Just text", "Just text")), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComposeWindowModel(c.state, ComposeEnvironment{}).openingNotice(), c.notice);
    }
}
