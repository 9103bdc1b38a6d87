#include <gtest/gtest.h>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "support/CountingHTTPServer.hpp"
#include "support/LogCapture.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

class WebViewPoolTest : public testing::Test {
protected:
    void SetUp() override { test::ensureGtk(); }

    // Pre-renders `html` as `id` and waits until it completed or was given up.
    void prerender(WebViewPool& pool, const std::string& id, const std::string& html) {
        pool.prerenderMessage(id, html, true);
        test::runMainLoopUntil([&] { return !pool.isPrerenderInFlight(id); });
    }
};

TEST_F(WebViewPoolTest, WarmViewsAreVendedLastFirstAndCreatedWhenNoneRemain) {
    test::LogCapture log;
    WebViewPool pool;
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
    EXPECT_EQ(log.lines("WebViewPool"), std::vector<std::string>{"WebViewPool/info: Pre-warmed 5 WebViews (total: 5)"});
    log.clear();
    std::vector<std::shared_ptr<ScrollTransparentWebView>> taken;
    for (int i = 0; i < 6; ++i) taken.push_back(pool.dequeueWebView());
    EXPECT_EQ(log.lines("WebViewPool"),
              (std::vector<std::string>{"WebViewPool/debug: Vended pre-warmed WebView (4 remaining)",
                                        "WebViewPool/debug: Vended pre-warmed WebView (3 remaining)",
                                        "WebViewPool/debug: Vended pre-warmed WebView (2 remaining)",
                                        "WebViewPool/debug: Vended pre-warmed WebView (1 remaining)",
                                        "WebViewPool/debug: Vended pre-warmed WebView (0 remaining)",
                                        "WebViewPool/debug: Pool empty, creating new WebView"}));
    ASSERT_TRUE(taken[5]);
    for (auto& view : taken) pool.recycleWebView(view);
    EXPECT_EQ(pool.warmViewCount(), 5u);
    // The last view returned is the first handed out; the sixth, given back to a full pool,
    // makes up for it.
    EXPECT_EQ(pool.dequeueWebView(), taken[4]);
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
    std::vector<std::shared_ptr<ScrollTransparentWebView>> warm;
    while (auto view = pool.takeWarmWebView()) warm.push_back(view);
    EXPECT_EQ(warm.front(), taken[5]) << "the last one warmed";
    // The sixth, new view works: it shows a document.
    taken[5]->loadBody("<p id='ok'>x</p>", false);
    test::waitForDocument(*taken[5], "ok");
}

// Making a web view holds the main loop for longer than a frame: the pool makes none when it
// is first used, nor when asked for pre-renders, nor to make up for views handed out, but one
// per turn of the main loop, and the pre-renders asked for meanwhile take the warm views as
// they come. Views given back beyond the warm ones are let go one per turn as well.
TEST_F(WebViewPoolTest, ViewsAreMadeAndLetGoOnePerMainLoopTurnAndPrerendersWaitForThem) {
    FakeClock clock;
    WebViewPool pool{MainQueue(clock)};
    for (const char* id : {"m1", "m2", "m3"}) pool.prerenderMessage(id, "<div style='height: 120px'>x</div>", true);
    EXPECT_EQ(pool.madeViewCount(), 0u);
    EXPECT_EQ(pool.warmViewCount(), 0u);
    EXPECT_TRUE(pool.isPrerenderInFlight("m1"));
    EXPECT_TRUE(pool.isWarmingUp());

    std::size_t made = 0;
    bool atMostOnePerTurn = true;
    test::runMainLoopUntil([&] {
        atMostOnePerTurn = atMostOnePerTurn && pool.madeViewCount() <= made + 1;
        made = pool.madeViewCount();
        return !pool.isWarmingUp() && !pool.isPrerenderInFlight("m1") && !pool.isPrerenderInFlight("m2") &&
               !pool.isPrerenderInFlight("m3");
    });
    EXPECT_TRUE(atMostOnePerTurn);
    for (const char* id : {"m1", "m2", "m3"}) EXPECT_TRUE(pool.hasPrerendered(id)) << id;
    // Three views hold the pre-renders and five more are warm for the next conversation.
    EXPECT_EQ(pool.madeViewCount(), 8u);
    EXPECT_EQ(pool.warmViewCount(), 5u);

    // A conversation takes two: they are made up again, one per turn, none on the spot.
    test::LogCapture log;
    auto first = pool.dequeueWebView();
    auto second = pool.dequeueWebView();
    EXPECT_EQ(pool.madeViewCount(), 8u);
    EXPECT_TRUE(pool.isWarmingUp());
    test::runMainLoopUntil([&] {
        atMostOnePerTurn = atMostOnePerTurn && pool.madeViewCount() <= made + 1;
        made = pool.madeViewCount();
        return !pool.isWarmingUp();
    });
    EXPECT_TRUE(atMostOnePerTurn);
    EXPECT_EQ(pool.madeViewCount(), 10u);
    EXPECT_EQ(pool.warmViewCount(), 5u);
    EXPECT_EQ(log.lines("WebViewPool").back(), "WebViewPool/info: Pre-warmed 2 WebViews (total: 5)");

    // Closed, the conversation gives both back to a full pool: letting a view go holds the
    // main loop too, so they go one per turn, and not in the turn that closed it.
    std::weak_ptr<ScrollTransparentWebView> views[] = {first, second};
    pool.recycleWebView(std::exchange(first, nullptr));
    pool.recycleWebView(std::exchange(second, nullptr));
    auto gone = [&] { return std::count_if(std::begin(views), std::end(views), [](auto& v) { return v.expired(); }); };
    EXPECT_EQ(gone(), 0);
    long seen = 0;
    bool atMostOneGonePerTurn = true;
    test::runMainLoopUntil([&] {
        atMostOneGonePerTurn = atMostOneGonePerTurn && gone() <= seen + 1;
        seen = gone();
        return seen == 2;
    });
    EXPECT_TRUE(atMostOneGonePerTurn);
    EXPECT_EQ(pool.warmViewCount(), 5u);
}

// A conversation takes the warm views there are for the bodies in sight, which makes none,
// and asks for the rest: each is handed over in a later turn, one a turn, before the pool's
// own work and in the order asked, warm when one has come back and made otherwise. A request
// withdrawn is never served.
TEST_F(WebViewPoolTest, RequestedViewsComeOnePerTurnInTheOrderAsked) {
    WebViewPool pool;
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
    std::vector<std::shared_ptr<ScrollTransparentWebView>> warm;
    for (int i = 0; i < 5; ++i) warm.push_back(pool.takeWarmWebView());
    for (const auto& view : warm) EXPECT_TRUE(view);
    EXPECT_FALSE(pool.takeWarmWebView()) << "no warm view is left, and none is made";
    std::size_t made = pool.madeViewCount();
    EXPECT_EQ(made, 5u);

    std::vector<std::string> served;
    std::map<std::string, std::shared_ptr<ScrollTransparentWebView>> views;
    auto ask = [&](const std::string& name) {
        return pool.requestWebView(MessageViewNetwork::images, [&, name](std::shared_ptr<ScrollTransparentWebView> view) {
            served.push_back(name);
            views[name] = std::move(view);
        });
    };
    auto a = ask("a"), b = ask("b"), c = ask("c");
    pool.recycleWebView(warm.back());  // one comes back warm meanwhile
    EXPECT_TRUE(served.empty()) << "nothing is handed over in the turn that asks";
    EXPECT_EQ(pool.madeViewCount(), made);
    b.reset();

    bool atMostOnePerTurn = true;
    std::size_t servedBefore = 0, madeBefore = made;
    test::runMainLoopUntil([&] {
        atMostOnePerTurn = atMostOnePerTurn && served.size() <= servedBefore + 1 && pool.madeViewCount() <= madeBefore + 1;
        servedBefore = served.size();
        madeBefore = pool.madeViewCount();
        return served.size() == 2;
    });
    EXPECT_TRUE(atMostOnePerTurn);
    EXPECT_EQ(served, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(views["a"], warm.back()) << "the warm one first";
    EXPECT_TRUE(views["c"]);
    EXPECT_EQ(pool.madeViewCount(), made + 1);
    // The views handed out are made up again afterwards.
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
    EXPECT_EQ(pool.warmViewCount(), 5u);
    views["c"]->loadBody("<p id='ok'>x</p>", true);
    test::waitForDocument(*views["c"], "ok");
}

// A long conversation scrolled through gives a far body's view back to a full pool and
// takes a view for the body coming near: the view given back stands in for the one taken,
// where the pool would otherwise make a view and let the other go, both holding the main loop.
TEST_F(WebViewPoolTest, AViewGivenBackToAFullPoolStandsInForTheNextOneMade) {
    WebViewPool pool;
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
    auto far = pool.takeWarmWebView();
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
    std::size_t made = pool.madeViewCount();
    far->loadBody("<p id='far'>far body</p>", true);
    test::waitForDocument(*far, "far");
    far->setMagnification(2.0);

    struct Step {
        const char* what;
        std::function<std::shared_ptr<ScrollTransparentWebView>()> take;
    };
    std::shared_ptr<void> ticket;
    std::shared_ptr<ScrollTransparentWebView> requested;
    for (const auto& step : std::vector<Step>{
             {"a warm view taken", [&] { return pool.takeWarmWebView(); }},
             {"a view asked for", [&] {
                  ticket = pool.requestWebView(MessageViewNetwork::images,
                                               [&](std::shared_ptr<ScrollTransparentWebView> v) { requested = std::move(v); });
                  return std::shared_ptr<ScrollTransparentWebView>();
              }}}) {
        std::weak_ptr<ScrollTransparentWebView> given = far;
        pool.recycleWebView(std::exchange(far, nullptr));
        far = step.take();
        test::runMainLoopUntil([&] { return !pool.isWarmingUp() && (far || requested); });
        test::drainMainLoop();
        if (!far) far = std::exchange(requested, nullptr);
        EXPECT_EQ(pool.madeViewCount(), made) << step.what;
        EXPECT_EQ(pool.warmViewCount(), 5u) << step.what;
        auto kept = given.lock();
        ASSERT_TRUE(kept) << step.what << ": let go";
        // Handed out again, it shows its next page unmagnified.
        std::vector<std::shared_ptr<ScrollTransparentWebView>> warm;
        while (auto view = pool.takeWarmWebView()) warm.push_back(view);
        EXPECT_TRUE(kept == far || std::find(warm.begin(), warm.end(), kept) != warm.end()) << step.what;
        for (auto& view : warm) pool.recycleWebView(view);
        test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
        EXPECT_EQ(kept->magnification(), 1.0) << step.what;
        kept.reset();
        made = pool.madeViewCount();
    }
    far->loadBody("<p id='next'>next body</p>", true);
    test::waitForDocument(*far, "next");
}

TEST_F(WebViewPoolTest, PrerendersAreMeasuredCachedTakenOnceAndEvictedAfterTen) {
    test::LogCapture log;
    FakeClock clock;  // no deadline passes while a loaded machine lays the pages out
    WebViewPool pool{MainQueue(clock)};
    auto html = [](int i) { return "<div style='height: " + std::to_string(100 + i) + "px'>x</div>"; };
    for (int i = 1; i <= 10; ++i) prerender(pool, "m" + std::to_string(i), html(i));
    std::size_t made = pool.madeViewCount();
    // The eleventh takes the view of the first, the oldest: no view is made for it, and none
    // is let go.
    prerender(pool, "m11", html(11));
    EXPECT_EQ(pool.madeViewCount(), made);
    EXPECT_FALSE(pool.hasPrerendered("m1"));
    for (int i = 2; i <= 11; ++i) EXPECT_TRUE(pool.hasPrerendered("m" + std::to_string(i))) << i;
    EXPECT_EQ(pool.cachedHeight("m1"), 101);  // evicted, the height stays
    EXPECT_EQ(pool.cachedHeight("m11"), 111);
    EXPECT_EQ(pool.warmViewCount(), 5u);      // made up again after each of the first ten
    auto lines = log.lines("WebViewPool");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WebViewPool/debug: Pre-rendered message <private> (height: 111.000000, cached: 10)"),
              lines.end());

    log.clear();
    pool.prerenderMessage("m5", "<p>again</p>", false);  // cached: nothing, not even a log line
    EXPECT_TRUE(log.lines("WebViewPool").empty());
    EXPECT_FALSE(pool.takePrerendered("unknown"));
    EXPECT_TRUE(log.lines("WebViewPool").empty());
    auto taken = pool.takePrerendered("m5");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->contentHeight, 105);
    EXPECT_EQ(taken->messageId, "m5");
    EXPECT_FALSE(pool.takePrerendered("m5"));
    EXPECT_EQ(pool.cachedHeight("m5"), 105);
}

// A view the user zoomed comes back to the pool unmagnified: the body it pre-renders next is
// measured at the reader's scale, as a view never zoomed measures it.
TEST_F(WebViewPoolTest, AZoomedViewComesBackUnmagnifiedAndMeasuresBodiesAtOne) {
    FakeClock clock;  // no deadline passes while a loaded machine lays the pages out
    WebViewPool pool{MainQueue(clock)};
    std::string words;
    for (int i = 0; i < 120; ++i) words += "wrapping words ";
    const std::string html = "<p style='font: 16px sans-serif; margin: 0'>" + words + "</p>";
    prerender(pool, "never-zoomed", html);
    ASSERT_TRUE(pool.cachedHeight("never-zoomed"));

    auto view = pool.dequeueWebView();
    view->loadBody("<p id='ok'>x</p>", true);
    test::waitForDocument(*view, "ok");
    view->setMagnification(1.7);
    auto room = pool.dequeueWebView();  // the pool is full again by now
    pool.recycleWebView(view);
    EXPECT_EQ(view->magnification(), 1.0);
    // A pre-render's view, zoomed in the reader and given back, serves the next pre-render.
    auto shown = pool.takePrerendered("never-zoomed");
    ASSERT_TRUE(shown);
    shown->webView->setMagnification(1.7);
    pool.recycleWebView(shown->webView);
    prerender(pool, "after-zoom", html);
    ASSERT_TRUE(pool.hasPrerendered("after-zoom"));
    auto again = pool.takePrerendered("after-zoom");
    EXPECT_EQ(again->webView, shown->webView);
    EXPECT_EQ(again->webView->magnification(), 1.0);
    EXPECT_EQ(pool.cachedHeight("after-zoom"), pool.cachedHeight("never-zoomed"));
}

TEST_F(WebViewPoolTest, AnEmptyBodyIsNeverPrerenderedAgainAndItsViewComesBack) {
    WebViewPool pool;
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
    prerender(pool, "empty", "");
    EXPECT_FALSE(pool.hasPrerendered("empty"));
    EXPECT_EQ(pool.warmViewCount(), 5u);
    pool.prerenderMessage("empty", "<p>now with text</p>", true);
    EXPECT_TRUE(pool.isPrerendering("empty"));
    EXPECT_FALSE(pool.isPrerenderInFlight("empty"));
    EXPECT_EQ(pool.warmViewCount(), 5u);
}

// A page whose image never arrives never finishes; after 10 s the pre-render gives up and
// lets its view go.
TEST_F(WebViewPoolTest, APrerenderThatNeverFinishesReleasesItsViewAfterTenSeconds) {
    test::CountingHTTPServer server;
    server.setStalling(true);
    FakeClock clock;
    WebViewPool pool{MainQueue(clock)};
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
    pool.prerenderMessage("slow", "<p>x</p><img src='" + server.origin() + "/img/slow.png'>", true);
    test::runMainLoopUntil([&] { return server.connections() > 0 && !pool.isWarmingUp(); });
    clock.advance(9s);
    test::drainMainLoop();
    EXPECT_TRUE(pool.isPrerenderInFlight("slow"));
    clock.advance(1s);
    test::runMainLoopUntil([&] { return !pool.isPrerenderInFlight("slow"); });
    EXPECT_FALSE(pool.hasPrerendered("slow"));
}

// Pre-renders share a process of their own, and nothing opened may be held by one: a pre-render
// is not taken while another loads in its process (the reader loads the message in its own), and
// no pre-render starts while one taken is shown, until it is given back.
TEST_F(WebViewPoolTest, NoPrerenderLoadsBesideAPageTakenFromThePrerenders) {
    auto server = std::make_unique<test::CountingHTTPServer>();
    server->setStalling(true);
    FakeClock clock;  // no pre-render deadline passes
    WebViewPool pool{MainQueue(clock)};
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
    prerender(pool, "done", "<p>done</p>");
    prerender(pool, "also done", "<p>also done</p>");
    ASSERT_TRUE(pool.hasPrerendered("done"));
    pool.prerenderMessage("stalled", "<img src='" + server->origin() + "/img/held.png'>", true);
    test::runMainLoopUntil([&] { return server->connections() > 0; });
    EXPECT_FALSE(pool.takePrerendered("done")) << "taken beside a pre-render loading in its process";
    EXPECT_FALSE(pool.hasPrerendered("done"));

    // The one loading gives its view back: the finished one is taken, and while it is shown no
    // other pre-render starts.
    clock.advance(20s);
    test::runMainLoopUntil([&] { return !pool.isPrerenderInFlight("stalled"); });
    auto taken = pool.takePrerendered("also done");
    ASSERT_TRUE(taken);
    pool.prerenderMessage("later", "<p>later</p>", true);
    for (int i = 0; i < 20; ++i) test::drainMainLoop();
    EXPECT_TRUE(pool.isPrerenderInFlight("later"));
    EXPECT_FALSE(pool.prerenderingView("later")) << "started while a pre-render taken is shown";
    pool.recycleWebView(taken->webView);
    test::runMainLoopUntil([&] { return pool.hasPrerendered("later"); }, nullptr, test::kPageWait);
}

// A conversation opened while the pool is still rendering its body ahead takes that page as
// it loads instead of loading it a second time beside it (in the same web process, fetching
// every picture twice); one asked for but not begun yet is not begun at all. The view shows
// the body once its page has finished, measured.
TEST_F(WebViewPoolTest, APrerenderUnderWayIsHandedToTheReaderAndNotLoadedTwice) {
    auto server = std::make_unique<test::CountingHTTPServer>();
    server->setStalling(true);
    FakeClock clock;
    WebViewPool pool{MainQueue(clock)};
    test::runMainLoopUntil([&] { return !pool.isWarmingUp(); });
    std::string html = "<div style='height: 300px'>x</div><img src='" + server->origin() + "/img/held.png'>";
    pool.prerenderMessage("loading", html, true);
    test::runMainLoopUntil([&] { return server->connections() > 0; });
    ASSERT_TRUE(pool.isPrerenderInFlight("loading"));

    auto taken = pool.takePrerendered("loading");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->messageId, "loading");
    EXPECT_TRUE(taken->webView->isLoading());
    EXPECT_FALSE(pool.isPrerenderInFlight("loading"));
    EXPECT_FALSE(pool.takePrerendered("loading"));

    pool.prerenderMessage("waiting", "<p>y</p>", true);
    EXPECT_FALSE(pool.takePrerendered("waiting"));
    EXPECT_FALSE(pool.isPrerenderInFlight("waiting"));

    test::ConversationWindow conversation;
    HTMLMessageViewInput input;
    input.html = html;
    input.messageId = "loading";
    input.prerenderedWebView = taken->webView;
    HTMLMessageView view(std::move(input), &pool);
    conversation.column.append(view);
    for (int i = 0; i < 20; ++i) test::drainMainLoop();
    EXPECT_FALSE(view.showsPicture());
    // The held picture fails: the page finishes.
    server.reset();
    test::runMainLoopUntil([&] { return view.showsPicture() && view.publishedHeight() >= 300; }, nullptr,
                           test::kPageWait);
    EXPECT_EQ(view.webView(), taken->webView);
    conversation.column.remove(view);
}

}  // namespace
}  // namespace quill
