/*
 * Joins the parts of several mail bodies with mixedBody, loads each result in a real
 * HTMLMessageView and searches the text the page shows for words from each part. A part that ends
 * inside a comment or style element could swallow the markup after it, which only a parsed page
 * reveals. The cases run in order and share one window, pool and link recorder.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/MixedMessageBodies.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"

namespace quill {
namespace {

using test::mixedBody;
using test::textPart;

// Messages whose first part leaves something open, shown in the message view: the text of
// every part is on the page.
TEST(JoinedPartsView, EveryPartsTextReachesThePage) {
    struct Case {
        const char* name;
        std::vector<nlohmann::json> parts;
        std::vector<std::string> texts;
    };
    std::vector<Case> cases = {
        {"open comment, then a plain footer",
         {textPart("text/html", "<p>Newsletter</p><!-- tracking pixel"),
          textPart("text/plain", "-- \nList footer: unsubscribe at lists.example")},
         {"Newsletter", "List footer: unsubscribe at lists.example"}},
        {"open style, then HTML",
         {textPart("text/html", "<p>Hi</p><style>p { color: red }"), textPart("text/html", "<p>second html part</p>")},
         {"Hi", "second html part"}},
        {"open comment in a whole document, then plain",
         {textPart("text/html", "<html><body><p>Hi</p><!-- x</body></html>"), textPart("text/plain", "footer")},
         {"Hi", "footer"}},
    };
    test::ensureGtk();
    test::ConversationWindow conversation;
    FakeClock prerenderClock;
    WebViewPool pool{MainQueue(prerenderClock)};
    // Each input carries a pointer to this recorder, so it is declared before `views` and
    // destroyed after them.
    test::RecordingLinkRouting links;
    // Every view stays in the window until the end, so none is handed a page another case showed.
    std::vector<std::unique_ptr<HTMLMessageView>> views;
    int n = 0;
    for (const auto& c : cases) {
        HTMLMessageViewInput input;
        input.html = mixedBody(c.parts);
        input.messageId = "m" + std::to_string(++n);
        input.linkRouting = &links;
        // The reference is to the view itself, not to its slot, so it stays valid when the vector
        // grows.
        auto& view = *views.emplace_back(std::make_unique<HTMLMessageView>(std::move(input), &pool));
        conversation.column.append(view);
        MessagePage& page = *view.webView();
        // Returns once no part is left waiting in its textarea; text read earlier could lack the
        // later parts.
        test::waitForShownBody(page);
        // innerText leaves out comments and style content, so swallowed text does not count as
        // shown.
        auto json = test::evaluateInPage(page, "document.body.innerText");
        ASSERT_TRUE(json) << c.name;
        std::string shown = nlohmann::json::parse(*json).get<std::string>();
        for (const auto& text : c.texts) EXPECT_NE(shown.find(text), std::string::npos) << c.name << ": " << text << " in " << shown;
    }
}

}  // namespace
}  // namespace quill
