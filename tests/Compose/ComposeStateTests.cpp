/*
 * Checks the state behind a message being composed: how its body starts, when it has content or
 * can be sent, which attachments survive a rich body update, and when observers are called. Fields
 * such as the subject and the attachment list are observable values, assigned directly and read
 * through get() or the arrow. Tests start from fresh state built by blank(), so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include "Compose/ComposeState.hpp"

using namespace quill;

namespace {

std::shared_ptr<ComposeState> blank(std::optional<std::string> quotedText = std::nullopt) {
    return std::make_shared<ComposeState>(ComposeMode::new_, "me@example.com", std::nullopt, std::vector<std::string>{},
                                          std::vector<std::string>{}, std::vector<std::string>{}, "", std::nullopt,
                                          std::vector<ComposeAttachment>{}, std::nullopt, std::nullopt, std::nullopt,
                                          std::move(quotedText));
}

ComposeAttachment file(const std::string& name, bool isInline = false) {
    return ComposeAttachment(UUID::random(), name, isInline ? "image/png" : "text/plain", "bytes",
                             isInline ? ComposeAttachmentDisposition::inline_ : ComposeAttachmentDisposition::attachment,
                             isInline ? std::optional<std::string>(name + "@quillpost.local") : std::nullopt);
}

}  // namespace

TEST(ComposeState, BodyFromQuotedText) {
    // No quote and an empty quote differ: only a present quote, even "", puts two newlines ahead
    // of it.
    EXPECT_EQ(blank()->body.get(), "");
    EXPECT_EQ(blank("")->body.get(), "\n\n");
    EXPECT_EQ(blank("> hi")->body.get(), "\n\n> hi");
}

TEST(ComposeState, HasContentAndCanSend) {
    auto state = blank("");
    state->subject = "  \n";
    EXPECT_FALSE(state->hasContent());
    state->ccRecipients = {"c@x.com"};
    state->bccRecipients = {"d@x.com"};
    EXPECT_FALSE(state->hasContent());
    EXPECT_FALSE(state->canSend());
    // Whitespace is ignored in the HTML fields too, while a bare tag such as "<br>" counts as
    // content further down.
    state->htmlBody = " ";
    state->richHTMLBody = "\n";
    EXPECT_FALSE(state->hasContent());
    state->addAttachment(file("a.txt"));
    EXPECT_TRUE(state->hasContent());
    state->removeAttachment(state->attachments->front().id);
    EXPECT_FALSE(state->hasContent());
    // A To address alone is enough for both checks, although Cc and Bcc together satisfied
    // neither.
    state->toRecipients = {"a@x.com"};
    EXPECT_TRUE(state->hasContent());
    EXPECT_TRUE(state->canSend());
    state->isSending = true;
    EXPECT_FALSE(state->canSend());

    for (auto set : std::vector<std::function<void(ComposeState&)>>{
             [](ComposeState& s) { s.subject = "x"; }, [](ComposeState& s) { s.body = " x "; },
             [](ComposeState& s) { s.htmlBody = "<p>"; }, [](ComposeState& s) { s.richHTMLBody = "<br>"; }}) {
        auto other = blank();
        set(*other);
        EXPECT_TRUE(other->hasContent());
    }
}

TEST(ComposeState, UpdateRichBodyKeepsRegularAndActiveInlineAttachments) {
    auto state = blank();
    ComposeAttachment a = file("a.txt"), b = file("b.png", true), c = file("c.png", true);
    for (const auto& x : {a, b, c}) state->addAttachment(x);
    // The last argument lists the inline images still in use, by attachment id and not by cid. b
    // is dropped because it is not listed; a is not listed either but stays, being a regular
    // attachment.
    state->updateRichBody("text [Image: c.png]", "text <img src=\"cid:c\">", {c.id});
    ASSERT_EQ(state->attachments->size(), 2u);
    EXPECT_EQ(state->attachments.get()[0].id, a.id);
    EXPECT_EQ(state->attachments.get()[1].id, c.id);
    EXPECT_EQ(state->body.get(), "text [Image: c.png]");
    EXPECT_EQ(state->richHTMLBody.get(), "text <img src=\"cid:c\">");
    EXPECT_EQ(state->regularAttachments().size(), 1u);
    EXPECT_EQ(state->inlineAttachments().size(), 1u);
    // An empty set removes the last inline image, and nullopt clears the rich HTML instead of
    // leaving the old markup.
    state->updateRichBody("text", std::nullopt, {});
    ASSERT_EQ(state->attachments->size(), 1u);
    EXPECT_EQ(state->attachments.get()[0].id, a.id);
    EXPECT_FALSE(state->richHTMLBody.get());
}

TEST(ComposeState, ObserversHearChangesOnlyButEveryAttachmentEdit) {
    auto state = blank();
    int subjectCalls = 0, attachmentCalls = 0;
    Subscription s1 = state->subject.observe([&](const std::string&) { ++subjectCalls; });
    Subscription s2 = state->attachments.observe([&](const auto&) { ++attachmentCalls; });
    state->subject = "Hi";
    state->subject = "Hi";
    // One call in total: registering does not call the observer, and assigning an equal value is
    // silent.
    EXPECT_EQ(subjectCalls, 1);
    state->addAttachment(file("a.txt"));
    state->addAttachment(file("a.txt"));
    // This id matches nothing, yet observers are still told: two adds and one removal make three
    // calls, with both files left.
    state->removeAttachment(UUID::random());
    EXPECT_EQ(attachmentCalls, 3);
    EXPECT_EQ(state->attachments->size(), 2u);
}
