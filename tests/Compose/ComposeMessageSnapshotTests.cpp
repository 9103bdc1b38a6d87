/*
 * Checks what a compose snapshot sends: which HTML goes beside the plain text, how the parts nest,
 * and that no header takes a line break from its input. The first two tests run a table of cases
 * through one loop, each case starting from a snapshot with the same sender and recipient. The
 * encoding tests build the raw message, undo its base64url form and parse it as MIME, so they
 * compare what a reader of the message gets. The last test takes a snapshot from live state and
 * then changes that state.
 */
#include <gtest/gtest.h>

#include "API/GMimeReader.hpp"
#include "Compose/ComposeMessageSnapshot.hpp"
#include "Compose/ComposeQuotedBlock.hpp"
#include "Compose/ComposeState.hpp"
#include "Shared/Base64URL.hpp"

using namespace quill;

namespace {

// Taken from the snapshot class, so the plain-text cases follow the marker if its wording changes.
const std::string kMarker = ComposeMessageSnapshot::kForwardMarker;
// Headed as the forward factory heads it: nine dashes, where the plain text's marker has ten.
const std::string kBlock =
    "<br><br>\n<div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">---------- Forwarded message "
    "---------<br>From: x</div>FORWARDED</div>";
const std::string kReplyBlock =
    "<br><div class=\"gmail_quote\"><div class=\"gmail_attr\">On Tue, Ann &lt;<a href=\"mailto:a@x.com\">a@x.com</a>&gt; "
    "wrote:<br></div><blockquote class=\"gmail_quote\">hi</blockquote></div>";

// Sets just the fields that the tables vary, plus one sender and one recipient. The Cc and Bcc
// lists, subject, attachments and opened block text keep their defaults until the test sets them.
ComposeMessageSnapshot snapshot(ComposeMode mode, std::string body, std::optional<std::string> html,
                                std::optional<std::string> rich) {
    ComposeMessageSnapshot s;
    s.mode = mode;
    s.fromEmail = "me@example.com";
    s.toRecipients = {"a@x.com"};
    s.body = std::move(body);
    s.htmlBody = std::move(html);
    s.richHTMLBody = std::move(rich);
    return s;
}

// Undoes the encoding of a built message and parses it. The alphabet check covers the URL-safe
// form without padding: a "+", "/", "=" or line break in the raw text is reported as a failure.
test::ParsedMessage decoded(const std::string& raw) {
    // The cast matters because std::isalnum is undefined for a negative char.
    for (char c : raw) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    std::optional<std::string> text = dataFromBase64URLEncoded(raw);
    EXPECT_TRUE(text);
    auto parsed = test::parseWithGMime(*text);
    EXPECT_TRUE(parsed);
    return *parsed;
}

// The content is "PNG" followed by the name, so "a.png" holds "PNGa.png" and a test can tell from
// the bytes which image a part came from.
ComposeAttachment inlineImage(const std::string& name, const std::string& cid) {
    return ComposeAttachment(UUID::random(), name, "image/png", "PNG" + name, ComposeAttachmentDisposition::inline_, cid);
}

}  // namespace

// A block goes while the text ends with the block's text as the window opened with it (here
// the forwarded or quoted text of `opened`), after what was typed above it.
TEST(ComposeMessageSnapshot, HTMLForSendingTable) {
    // One send: `opened` is the text when the window opened, `body` the text when it is sent,
    // `html` the stored HTML with the block, `rich` the editor's own HTML. An `expected` of
    // nullopt means that the message goes as plain text.
    struct Case {
        const char* name;
        ComposeMode mode;
        std::string opened, body;
        std::optional<std::string> html, rich, expected;
    };
    const std::string forwarded = "\n\n" + kMarker + "\nFrom: x";
    // The heading is broken before "wrote:" while the block's HTML has it on one line, so the
    // match must accept a line break where the heading has a space.
    const std::string replied = "\n\nOn Tue, Ann <a@x.com>\nwrote:\n> hi";
    // A picture in the editor's text, as it reports it.
    const ComposeAttachment picture = inlineImage("a.png", "a");
    const std::string pictureText = "[Image: a.png]";
    const std::string pictureHTML = "<img src=\"cid:a\" alt=\"a.png\" style=\"max-width:100%; height:auto;\">";
    // The same text as `forwarded`, the way the editor's HTML shows it: each line break is a <br>,
    // so the block's text can be cut from the HTML as well as from the plain text.
    const std::string forwardedHTML = "<br><br>" + kMarker + "<br>From: x";
    // With typed text "Thanks\n" before the opened "\n\n" and marker, the line breaks at the end
    // are dropped and the result is <div>Thanks</div>, a newline and the block. With editor HTML
    // the text before the marker is kept as it stands: "x", the picture and its two <br>, then two
    // more <br> and a newline, then the block, which brings its own two.
    const Case cases[] = {
        {"reply without editor HTML", ComposeMode::reply, "", "hi", std::nullopt, std::nullopt, std::nullopt},
        {"new with blank editor HTML", ComposeMode::new_, "", "hi", std::nullopt, " \n", std::nullopt},
        {"new with editor HTML", ComposeMode::new_, "", "hi", std::nullopt, " <b>hi</b> ", " <b>hi</b> "},
        {"forward typed text", ComposeMode::forward, forwarded, "Thanks\n" + forwarded, kBlock, std::nullopt,
         "<div>Thanks</div>\n" + kBlock},
        {"forward escaped text", ComposeMode::forward, forwarded, "a < b" + forwarded, kBlock, std::nullopt,
         "<div>a &lt; b</div>\n" + kBlock},
        {"forward two lines", ComposeMode::forward, forwarded, "x\ny" + forwarded, kBlock, std::nullopt,
         "<div>x<br>y</div>\n" + kBlock},
        {"forward nothing typed", ComposeMode::forward, forwarded, forwarded, kBlock, std::nullopt, kBlock},
        // Nothing tells the typed text from the forwarded one: never the block without it.
        {"forward marker deleted", ComposeMode::forward, forwarded, "only text", kBlock, std::nullopt, std::nullopt},
        {"forward marker edited", ComposeMode::forward, forwarded, "Thanks\n\n----- Forwarded\nFrom: x", kBlock,
         std::nullopt, std::nullopt},
        {"forward marker in the middle of a line", ComposeMode::forward, forwarded, "Thanks " + kMarker, kBlock,
         std::nullopt, std::nullopt},
        {"forward block deleted", ComposeMode::forward, forwarded, "Thanks", kBlock, std::nullopt, std::nullopt},
        // Nor with what was typed into the forwarded text or below it, or cut from it.
        {"forward typed into", ComposeMode::forward, forwarded, "\n\n" + kMarker + "\nMine\nFrom: x", kBlock,
         std::nullopt, std::nullopt},
        {"forward typed below", ComposeMode::forward, forwarded, forwarded + "\nMine", kBlock, std::nullopt, std::nullopt},
        {"forward line cut", ComposeMode::forward, forwarded, "\n\n" + kMarker, kBlock, std::nullopt, std::nullopt},
        {"forward block deleted, editor HTML", ComposeMode::forward, forwarded, "Thanks" + pictureText, kBlock,
         "Thanks" + pictureHTML, "Thanks" + pictureHTML},
        {"forward typed below, editor HTML", ComposeMode::forward, forwarded, forwarded + pictureText, kBlock,
         forwardedHTML + pictureHTML, forwardedHTML + pictureHTML},
        {"forward with editor HTML", ComposeMode::forward, forwarded, "x" + pictureText + forwarded, kBlock,
         "x" + pictureHTML + forwardedHTML, "x" + pictureHTML + "<br><br><br><br>\n" + kBlock},
        {"forward editor HTML, nothing typed", ComposeMode::forward, forwarded + pictureText, forwarded + pictureText,
         kBlock, forwardedHTML + pictureHTML, kBlock},
        // The block's text starts where it started, whatever the typed text holds.
        {"forward heading typed again above it, editor HTML", ComposeMode::forward, forwarded,
         "x" + pictureText + "\n" + kMarker + "\nmine" + forwarded, kBlock,
         "x" + pictureHTML + "<br>" + kMarker + "<br>mine" + forwardedHTML,
         "x" + pictureHTML + "<br>" + kMarker + "<br>mine<br><br><br><br>\n" + kBlock},
        {"forward editor HTML, marker deleted", ComposeMode::forward, forwarded, "x", kBlock, "<i>x</i>", "<i>x</i>"},
        {"forward without a forwarded block", ComposeMode::forward, forwarded, "x" + forwarded, std::nullopt,
         std::nullopt, std::nullopt},
        {"reopened forward draft, typed text", ComposeMode::new_, forwarded, "Thanks\n" + forwarded, kBlock,
         std::nullopt, "<div>Thanks</div>\n" + kBlock},
        {"reopened forward draft, editor HTML", ComposeMode::new_, forwarded, "x" + pictureText + forwarded, kBlock,
         "x" + pictureHTML + forwardedHTML, "x" + pictureHTML + "<br><br><br><br>\n" + kBlock},
        {"reopened draft's own HTML, not edited", ComposeMode::new_, "Thanks" + forwarded, "Thanks" + forwarded,
         kBlock, "<div dir=\"ltr\">Thanks" + kBlock + "</div>", "<div dir=\"ltr\">Thanks" + kBlock + "</div>"},
        {"reopened web-client reply, heading wrapped", ComposeMode::new_, replied, "Yes" + replied, kReplyBlock,
         std::nullopt, "<div>Yes</div>\n" + kReplyBlock},
        {"reopened web-client reply, typed below", ComposeMode::new_, "Yes" + replied, "Yes" + replied + "\nNo", kReplyBlock,
         std::nullopt, std::nullopt},
        {"reopened web-client reply, editor HTML", ComposeMode::new_, replied, "Yes" + pictureText + replied, kReplyBlock,
         "Yes" + pictureHTML + "<br><br>On Tue, Ann &lt;a@x.com&gt;<br>wrote:<br>&gt; hi",
         "Yes" + pictureHTML + "<br><br><br><br>\n" + kReplyBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComposeMessageSnapshot s = snapshot(c.mode, c.body, c.html, c.rich);
        // The opened block text is the part of the opened text that starts at the block's heading,
        // so a case without stored HTML has none to look for. It must be set before
        // htmlBodyForSending, which compares the end of the body with it.
        if (c.html) s.openedBlockText = ComposeQuotedBlock::textFromHeading(c.opened, *c.html);
        // Attached in each case, also where the text has no picture. The first case shows that an
        // inline attachment by itself does not bring about an HTML part.
        s.attachments = {picture};
        EXPECT_EQ(s.htmlBodyForSending(), c.expected);
    }
}

TEST(ComposeMessageSnapshot, EncodedStructures) {
    // The outline writes the MIME tree as nested media types, with a multipart's children in
    // brackets in their order.
    struct Case {
        const char* name;
        std::optional<std::string> rich;
        std::vector<ComposeAttachment> attachments;
        std::string outline;
    };
    // The double quotes in the name have to be escaped in the part's header and come back
    // unchanged after parsing.
    ComposeAttachment file(UUID::random(), "notes \"1\".txt", "text/plain", "file bytes",
                           ComposeAttachmentDisposition::attachment, std::nullopt);
    // The nesting from the inside out is fixed: alternative joins plain text and HTML, related
    // adds the inline images, mixed adds the files. A layer with nothing to add is left out, so
    // plain text with one file is mixed(text/plain,text/plain) without an alternative inside.
    const Case cases[] = {
        {"plain", std::nullopt, {}, "text/plain"},
        {"alternative", "<p>Hi</p>", {}, "multipart/alternative(text/plain,text/html)"},
        {"related", "<p>Hi<img src=\"cid:i1@quillpost.local\"></p>", {inlineImage("a.png", "i1@quillpost.local")},
         "multipart/related(multipart/alternative(text/plain,text/html),image/png)"},
        {"mixed", std::nullopt, {file}, "multipart/mixed(text/plain,text/plain)"},
        {"inline without HTML goes to mixed", std::nullopt, {inlineImage("a.png", "i1@quillpost.local")},
         "multipart/mixed(text/plain,image/png)"},
        {"everything", "<p>Hi</p>", {inlineImage("a.png", "i1@quillpost.local"), file},
         "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),text/plain)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode new_ and no stored HTML leave the editor's HTML as the one source of an HTML part.
        ComposeMessageSnapshot s = snapshot(ComposeMode::new_, "Hi\nthere", std::nullopt, c.rich);
        // This name and the subject hold letters outside ASCII, which a header must carry encoded.
        // The checks below compare the decoded values.
        s.fromDisplayName = "Zoë Me";
        s.ccRecipients = {"c@x.com"};
        s.bccRecipients = {"d@x.com"};
        s.subject = "Grüße";
        s.attachments = c.attachments;
        test::ParsedMessage message = decoded(s.buildEncodedMessage());
        EXPECT_EQ(message.body.outline(), c.outline);
        EXPECT_EQ(message.subject, "Grüße");
        EXPECT_EQ(message.from, (std::vector<test::Mailbox>{{"Zoë Me", "me@example.com"}}));
        EXPECT_EQ(message.to, (std::vector<test::Mailbox>{{"", "a@x.com"}}));
        EXPECT_EQ(message.cc, (std::vector<test::Mailbox>{{"", "c@x.com"}}));
        // Bcc recipients stay in the encoded message, since they are read back from it here.
        EXPECT_EQ(message.bcc, (std::vector<test::Mailbox>{{"", "d@x.com"}}));
        // The leaves in order: the plain text first, exactly as typed.
        std::vector<const test::ParsedPart*> leaves;
        // A std::function, because the lambda calls itself and so needs a name it can capture. The
        // pointers it collects point into `message`, which must outlive them.
        std::function<void(const test::ParsedPart&)> walk = [&](const test::ParsedPart& p) {
            if (p.children.empty()) leaves.push_back(&p);
            for (const auto& child : p.children) walk(child);
        };
        walk(message.body);
        // Stops the test here when there are no leaves, as the next check reads the first one.
        ASSERT_FALSE(leaves.empty());
        EXPECT_EQ(leaves[0]->content, "Hi\nthere");
        // Depth-first order puts the HTML second whenever there is one, because the alternative
        // comes before the images and files.
        if (c.rich) EXPECT_EQ(leaves[1]->content, *c.rich);
        for (const auto* leaf : leaves) {
            if (leaf->mediaType == "image/png") {
                EXPECT_EQ(leaf->content, "PNGa.png");
                EXPECT_EQ(leaf->contentID, "i1@quillpost.local");
            }
            if (leaf->filename == "notes \"1\".txt") EXPECT_EQ(leaf->content, "file bytes");
        }
    }
}

// Puts a line break and a would-be header line into each field that ends up in a header: names,
// addresses, subject, reply headers, and the attachment's name and type. Both "\r\n" and a bare
// "\n" are tried.
TEST(ComposeMessageSnapshot, NoHeaderCarriesInputLineBreaks) {
    ComposeMessageSnapshot s = snapshot(ComposeMode::reply, "body", std::nullopt, std::nullopt);
    s.fromDisplayName = "Me\r\nBcc: evil@x.com";
    s.toRecipients = {"a@x.com\r\nBcc: evil@x.com"};
    s.ccRecipients = {"c@x.com"};
    // Display names are kept apart from the recipients, keyed by address, so the key must equal
    // the entry in ccRecipients for the name to be used.
    s.ccRecipientNames = {{"c@x.com", "Cee\r\nBcc: evil@x.com"}};
    s.subject = "Hi\nBcc: evil@x.com";
    s.inReplyTo = "<m@x>\r\nBcc: evil@x.com";
    s.references = "<m@x>\nX-Injected: 1";
    s.attachments = {ComposeAttachment(UUID::random(), "a\r\nBcc: evil@x.com.txt", "text/plain\r\nX-Injected: 1", "x",
                                       ComposeAttachmentDisposition::attachment, std::nullopt)};
    // The decoded text is searched as well as parsed, because the attachment's name and type stand
    // in the headers of its own part, further down than the message's headers.
    std::string text = *dataFromBase64URLEncoded(s.buildEncodedMessage());
    test::ParsedMessage message = decoded(s.buildEncodedMessage());
    for (const auto& name : message.headerNames()) {
        EXPECT_NE(name, "Bcc");
        EXPECT_NE(name, "X-Injected");
    }
    EXPECT_TRUE(message.bcc.empty());
    // Searching from the "\n" finds a line that begins with the header's name. The same words
    // inside the value of another header do no harm and are allowed.
    EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
    EXPECT_EQ(text.find("\nX-Injected"), std::string::npos);
}

TEST(ComposeMessageSnapshot, CopiesTheStateAndSharesAttachmentBytes) {
    auto state = std::make_shared<ComposeState>(ComposeMode::new_, "me@example.com", "Me", std::vector<std::string>{"a@x.com"},
                                                std::vector<std::string>{}, std::vector<std::string>{}, "S", std::nullopt,
                                                std::vector<ComposeAttachment>{inlineImage("a.png", "c1")}, "t1",
                                                "<m@x>", "<m@x>", std::nullopt);
    state->richHTMLBody = "<p>x</p>";
    ComposeMessageSnapshot s(*state);
    // Changed after the snapshot was taken, so the subject checked below shows that the snapshot
    // holds its own copy.
    state->subject = "changed";
    EXPECT_EQ(s.subject, "S");
    EXPECT_EQ(s.richHTMLBody, "<p>x</p>");
    EXPECT_EQ(s.inReplyTo, "<m@x>");
    ASSERT_EQ(s.attachments.size(), 1u);
    // Equal pointers mean that the snapshot refers to the same bytes as the state, so taking one
    // costs no copy of a large attachment.
    EXPECT_EQ(s.attachments[0].data.get(), state->attachments.get()[0].data.get());
}
