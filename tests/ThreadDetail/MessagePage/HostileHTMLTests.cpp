#include <gtest/gtest.h>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "support/CountingHTTPServer.hpp"

namespace quill {
namespace {

using test::CountingHTTPServer;

// Every case of the corpus, shown in a message view and pre-rendered off-screen, with remote
// images off and on: no page script runs (a script would mark the document) and the server
// the body points at never sees a connection. Only the image server may, for allowed images.
class HostileHTML : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        test::ensureGtk();
    }

    std::string bodyFor(const test::NamedCase& c, const std::string& marker) {
        std::string canary = "document.documentElement.setAttribute('data-canary','ran');fetch('" + hostile.origin() +
                             "/canary')";
        std::string body = test::replaceAll(c.body, "{{CANARY}}", canary);
        body = test::replaceAll(body, "{{HOST}}", hostile.origin());
        body = test::replaceAll(body, "{{IMG}}", images.origin());
        body = test::replaceAll(body, "{{PORT}}", std::to_string(hostile.port()));
        // The marker goes at the end of the case's first body element (the envelope keeps only its
        // content), or at the end of a fragment.
        std::string tag = "<i id=\"" + marker + "\">end</i>";
        std::size_t end = body.find("</body>");
        return end == std::string::npos ? body + tag : body.insert(end, tag);
    }

    void expectQuiet(MessagePage& page, const std::string& where) {
        // One more round trip to the web process before the counts are read.
        EXPECT_EQ(test::evaluateInPage(page, "document.documentElement.getAttribute('data-canary')"),
                  std::optional<std::string>("null"))
            << where;
        EXPECT_EQ(hostile.connections(), 0) << where;
        EXPECT_TRUE(hostile.requests().empty()) << where << ": " << (hostile.requests().empty() ? "" : hostile.requests()[0]);
        if (!GetParam()) EXPECT_EQ(images.connections(), 0) << where;
        hostile.reset();
        images.reset();
    }

    // Clicked links are recorded, never handed to a real browser.
    test::RecordingLinkRouting links;
    CountingHTTPServer hostile;
    CountingHTTPServer images;
};

TEST_P(HostileHTML, NoScriptRunsAndNothingIsFetched) {
    bool remoteImages = GetParam();
    auto cases = test::readCases("tests/ThreadDetail/MessagePage/data/hostile-html.txt");
    ASSERT_GE(cases.size(), 40u);
    test::ConversationWindow conversation;
    // The pre-render deadline runs on a clock of the test's: a loaded machine's slow layout is
    // no reason to give a pre-render up here.
    FakeClock prerenderClock;
    WebViewPool pool{MainQueue(prerenderClock)};
    int n = 0;
    for (const auto& c : cases) {
        std::string marker = "case-end-" + std::to_string(++n);
        std::string body = bodyFor(c, marker);
        std::string where = c.name + (remoteImages ? " (images on)" : " (images off)");
        {
            HTMLMessageViewInput input;
            input.html = body;
            input.messageId = "m" + std::to_string(n);
            input.loadExternalImages = remoteImages;
            input.linkRouting = &links;
            auto view = std::make_unique<HTMLMessageView>(std::move(input), &pool);
            conversation.column.append(*view);
            test::waitForDocument(*view->webView(), marker);
            // A link in the body, clicked: cancelled, and nothing connects to its host.
            test::evaluateInPage(*view->webView(), "var l = document.getElementById('l'); if (l) { l.click(); } true");
            expectQuiet(*view->webView(), where + " shown");
            conversation.column.remove(*view);
        }
        std::string id = "p" + std::to_string(n);
        pool.prerenderMessage(id, body, remoteImages);
        test::runMainLoopUntil([&] { return !pool.isPrerenderInFlight(id); }, nullptr, test::kPageWait);
        auto prerendered = pool.takePrerendered(id);
        ASSERT_TRUE(prerendered) << where;
        expectQuiet(*prerendered->webView, where + " pre-rendered");
        pool.recycleWebView(prerendered->webView);
    }
}

INSTANTIATE_TEST_SUITE_P(RemoteImages, HostileHTML, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace quill
