#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "support/ChildProcesses.hpp"

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `job` on the main loop after `delay`, once.
void after(std::chrono::milliseconds delay, std::function<void()> job) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A message shown in a view of its own, its document complete, with the answers of find.
struct ShownMessage {
    test::ShownAndPrerenderedBodies bodies;
    std::vector<MessageBodyFindResult> finds;
    HTMLMessageView& view;
    ScrollTransparentWebView& page;

    ShownMessage()
        : view((bodies.add("<p id=\"shown\">Shown words</p>",
                           [this](HTMLMessageViewInput& input) {
                               input.onFindResultChanged = [this](const MessageBodyFindResult& r) {
                                   finds.push_back(r);
                               };
                           },
                           false),
                *bodies.views[0])),
          page(*view.webView()) {
        test::waitForDocument(page, "shown");
    }

    // Before its web process is ended on purpose: none is still starting for it (the view
    // loading, its pool making warm views), or the engine would abort this binary.
    void waitUntilNoWebProcessStarts() {
        test::waitUntilNoWebProcessStarts([&] { return page.isLoading() || bodies.pool.isWarmingUp(); });
    }
};

// A wait on a page that will never answer (busy for ever, it never reports what find found)
// ends as soon as the page's web process ended, however it ended, and says so, well before its
// time is up; so does a wait begun after the end.
TEST(WebProcessWatch, AWaitOnAPageWhoseProcessEndedEndsAtOnce) {
    test::ensureGtk();
    struct Case {
        const char* name;
        std::function<std::size_t(ScrollTransparentWebView&)> end;
        WebKitWebProcessTerminationReason reason;
    };
    const Case cases[] = {
        // The view's own recovery is taken away: what is waited on is a page that never answers.
        {"killed",
         [](ScrollTransparentWebView& page) {
             page.onProcessEnded = nullptr;
             return test::signalWebProcesses(SIGKILL);
         },
         WEBKIT_WEB_PROCESS_CRASHED},
        {"terminated by the application",
         [](ScrollTransparentWebView& page) {
             webkit_web_view_terminate_web_process(page.webView());
             return std::size_t{1};
         },
         WEBKIT_WEB_PROCESS_TERMINATED_BY_API},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's own: the end of the one before is not its.
        test::WebProcessWatch watch;
        ShownMessage message;
        message.waitUntilNoWebProcessStarts();
        std::size_t ended = 0;
        after(std::chrono::milliseconds(300), [&] { ended = c.end(message.page); });
        auto start = Clock::now();
        message.page.evaluate("while (true) {}", [](MessagePage::ScriptResult) {});
        message.view.setFindRequest(MessageBodyFindRequest{"Shown", 1, 0});
        try {
            bool answered = test::waitUpToPageWait([&] { return !message.finds.empty(); });
            ADD_FAILURE() << (answered ? "the page answered" : "the wait ran out");
        } catch (const test::WebProcessEnded& end) {
            EXPECT_EQ(end.reason(), c.reason) << end.what();
        }
        auto waited = Clock::now() - start;
        EXPECT_GT(ended, 0u) << "no web process was ended";
        // Generous, as the machine may be busy: what counts is that it is not the wait's limit.
        EXPECT_LT(waited, test::kPageWait / 2);
        std::fprintf(stderr, "%s: the wait ended after %.1f s\n", c.name,
                     std::chrono::duration<double>(waited).count());

        start = Clock::now();
        EXPECT_THROW(test::waitForDocument(message.page, "shown"), test::WebProcessEnded);
        EXPECT_LT(Clock::now() - start, test::kPageWait / 2);
    }
}

// A view that loads a page again soon after its web process ended (as one that recovers by
// itself) is waited on: its new page answers.
TEST(WebProcessWatch, AViewLoadingAgainAfterItsProcessEndedIsWaitedOn) {
    test::ensureGtk();
    ShownMessage message;
    bool terminated = false;
    // The view's own recovery is taken away: the load after the end is the test's alone.
    message.page.onProcessEnded = nullptr;
    g_signal_connect(message.page.webView(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &terminated);
    message.waitUntilNoWebProcessStarts();
    ASSERT_GT(test::signalWebProcesses(SIGKILL), 0u);
    test::runMainLoopUntil([&] { return terminated; }, nullptr, test::kPageWait);
    g_signal_handlers_disconnect_by_data(message.page.webView(), &terminated);
    after(std::chrono::seconds(1), [&] { message.page.loadBody("<p id=\"again\">Shown again</p>", false); });
    EXPECT_NO_THROW(test::waitForDocument(message.page, "again"));
}

}  // namespace
}  // namespace quill
