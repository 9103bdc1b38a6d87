#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "Platform/Concurrency/Executor.hpp"
#include "ThreadDetail/MessagePage/HTMLMessageCoordinator.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

// A page that answers measuring scripts with the next queued measurement (or an error) and
// records every script and load.
class ScriptedPage : public MessagePage {
public:
    void evaluate(const std::string& script, std::function<void(ScriptResult)> done) override {
        scripts.push_back(script);
        ScriptResult result;
        if (script == MessagePageScripts::oneShotMetrics()) {
            ++measurements;
            if (measureError) result.error = "boom";
            else result.json = "{\"scale\": 1, \"rawHeight\": " + std::to_string(height) + "}";
        } else {
            result.json = findReply;
        }
        if (holdsAnswers) held.push_back([done, result] { done(result); });
        else mainActor().post([done, result] { done(result); });
    }
    // Answers the scripts held so far, as a page busy laying itself out does once it is done.
    void answerHeld() {
        auto answers = std::move(held);
        held.clear();
        for (auto& answer : answers) answer();
    }
    void loadBody(const std::string& body, bool) override { loads.push_back(body); }
    bool isLoading() const override { return loading; }
    double magnification() const override { return zoom; }
    void setMagnification(double value) override { zoom = value; }
    void prepareInlineImageCandidate(const std::string& f, const std::string&) override { prepared.push_back(f); }
    void clearInlineImageCandidate() override { ++cleared; }
    void showInlineImageContextMenu() override { ++imageMenus; }
    void showLinkContextMenu(const std::string& url, const std::optional<std::string>&,
                             const std::optional<std::string>&) override {
        linkMenus.push_back(url);
    }

    std::vector<std::string> scripts, loads, prepared, linkMenus;
    int measurements = 0, cleared = 0, imageMenus = 0;
    double height = 0, zoom = 1;
    bool loading = false, measureError = false;
    bool holdsAnswers = false;
    std::deque<std::function<void()>> held;
    std::string findReply = R"({"matchCount": 2, "activeY": null, "activeHeight": 0})";
};

class CoordinatorTest : public testing::Test {
protected:
    CoordinatorTest() : coordinator(std::make_shared<HTMLMessageCoordinator>("m1", heights, MainQueue(clock))) {
        page = std::make_shared<ScriptedPage>();
        coordinator->configure(page);
        coordinator->onHeightChanged = [this](double h) { published.push_back(h); };
        coordinator->onTransitionChanged = [this](bool t) { transitions.push_back(t); };
        coordinator->onFindResultChanged = [this](const MessageBodyFindResult& r) { findResults.push_back(r); };
    }
    // Blocks the coordinator queued still run after the test (in a later test's main loop):
    // they must find no callback into this fixture.
    ~CoordinatorTest() override {
        test::drainMainLoop();
        coordinator->onHeightChanged = nullptr;
        coordinator->onTransitionChanged = nullptr;
        coordinator->onFindResultChanged = nullptr;
    }
    void advance(std::chrono::duration<double> by) {
        test::drainMainLoop();
        clock.advance(std::chrono::duration_cast<Clock::Duration>(by));
        test::drainMainLoop();
    }

    FakeClock clock;
    MessageHeightCache heights;
    std::shared_ptr<ScriptedPage> page;
    std::shared_ptr<HTMLMessageCoordinator> coordinator;
    std::vector<double> published;
    std::vector<bool> transitions;
    std::vector<MessageBodyFindResult> findResults;
};

TEST_F(CoordinatorTest, ALoadShowsTheFloorUntilAMeasurementExceedsIt) {
    coordinator->update("<p>hi</p>", true, false);
    ASSERT_EQ(page->loads.size(), 1u);
    advance(10ms);
    EXPECT_TRUE(published.empty());
    advance(10ms);
    EXPECT_EQ(published, std::vector<double>{44});
    coordinator->applyMeasurement(30, 0, 1);
    advance(20ms);
    EXPECT_EQ(published, std::vector<double>{44});
    coordinator->applyMeasurement(300, 0, 1);
    coordinator->applyMeasurement(300.4, 0, 1);
    advance(20ms);
    EXPECT_EQ(published, (std::vector<double>{44, 300.4}));
    EXPECT_EQ(heights.height("m1"), 300.4);
    coordinator->applyMeasurement(300.8, 0, 1);  // within half a point of what was published
    advance(20ms);
    EXPECT_EQ(published.size(), 2u);
}

TEST_F(CoordinatorTest, TinyMeasurementsWhileUnmeasuredChangeNothing) {
    coordinator->update("<p>hi</p>", true, false);
    advance(20ms);
    coordinator->applyMeasurement(1, 0, 1);
    coordinator->handleMetricsMessage(R"({"scale": "x", "rawHeight": -5})");
    coordinator->handleMetricsMessage("not json");
    advance(20ms);
    EXPECT_EQ(published, std::vector<double>{44});
    EXPECT_FALSE(heights.height("m1"));
}

// While a page loads, what is measured may be the page the view showed before: it is
// published, marked provisional, but neither cached for the message nor told as measured;
// the measurements of the loaded page are. A one-shot measurement begun while loading stays
// provisional when its answer comes after the load.
TEST_F(CoordinatorTest, MeasurementsTakenWhileLoadingAreProvisional) {
    int measured = 0;
    coordinator->onMeasured = [&] { ++measured; };
    coordinator->update("<p>hi</p>", true, false);
    page->loading = true;
    coordinator->handleMetricsMessage(R"({"scale": 1, "rawHeight": 300})");
    advance(20ms);
    EXPECT_EQ(published, std::vector<double>{300});
    EXPECT_TRUE(coordinator->isHeightProvisional());
    EXPECT_FALSE(heights.height("m1"));
    EXPECT_EQ(measured, 0);

    page->height = 500;
    coordinator->updateMetrics();
    page->loading = false;
    advance(20ms);
    EXPECT_TRUE(coordinator->isHeightProvisional());
    EXPECT_FALSE(heights.height("m1"));
    EXPECT_EQ(measured, 0);

    coordinator->pageDidFinish();
    advance(20ms);
    EXPECT_FALSE(coordinator->isHeightProvisional());
    EXPECT_EQ(heights.height("m1"), 500);
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(published.back(), 500);
}

TEST_F(CoordinatorTest, ReloadsOnlyWhenHTMLOrImageChoiceChanges) {
    coordinator->update("a", true, false);
    coordinator->update("a", true, false);
    EXPECT_EQ(page->loads.size(), 1u);
    coordinator->update("a", false, false);
    EXPECT_EQ(page->loads.size(), 2u);
    coordinator->update("b", false, false);
    EXPECT_EQ(page->loads.size(), 3u);
}

TEST_F(CoordinatorTest, AnAdoptedPrerenderIsKeptUntilTheCreatorLetsGoOfIt) {
    page->height = 120;
    coordinator->update("a", true, true);
    coordinator->update("b", true, true);
    EXPECT_TRUE(page->loads.empty());
    advance(20ms);
    EXPECT_EQ(published, std::vector<double>{120});
    coordinator->update("b", true, false);
    EXPECT_TRUE(page->loads.empty());  // "b" was recorded at adoption
    coordinator->update("c", true, false);
    EXPECT_EQ(page->loads.size(), 1u);
}

TEST_F(CoordinatorTest, RetryChainMeasuresUntilAHeightIsKnownAtMostTwentyTimes) {
    coordinator->update("a", true, false);
    coordinator->pageDidFinish();
    for (int i = 0; i < 30; ++i) advance(150ms);
    EXPECT_EQ(page->measurements, 21);  // once at finish, then twenty re-measures
    page->measurements = 0;
    coordinator->update("b", true, false);
    coordinator->pageDidFinish();
    page->height = 200;
    for (int i = 0; i < 10; ++i) advance(150ms);
    // The first re-measure finds the height; the chain ends at the next one it issues.
    EXPECT_EQ(page->measurements, 3);
}

// A page that takes long to answer (a large body being laid out) is measured once at a time:
// the retries and width changes meanwhile ask for no measurement of their own, and one asked
// for meanwhile runs once after the answer.
TEST_F(CoordinatorTest, OneMeasurementAtATimeWhileThePageIsSlowToAnswer) {
    coordinator->update("a", true, false);
    page->holdsAnswers = true;
    page->height = 900;
    coordinator->pageDidFinish();
    coordinator->handleWidthChange(600);
    for (int i = 0; i < 30; ++i) advance(150ms);
    EXPECT_EQ(page->measurements, 1);
    page->answerHeld();
    advance(20ms);
    EXPECT_EQ(published.back(), 900);
    // The width change's measurement, asked for meanwhile, follows once.
    EXPECT_EQ(page->measurements, 2);
    // Then the retries end, each chain with the one measurement that finds the height known.
    for (int i = 0; i < 30; ++i) {
        page->answerHeld();
        advance(150ms);
    }
    EXPECT_LE(page->measurements, 4);
    EXPECT_EQ(published.back(), 900);
}

TEST_F(CoordinatorTest, WidthChangesAreDebounced) {
    coordinator->update("a", true, false);
    page->height = 100;
    coordinator->handleWidthChange(0.5);
    advance(200ms);
    EXPECT_EQ(page->measurements, 0);
    coordinator->handleWidthChange(400);
    advance(100ms);
    coordinator->handleWidthChange(500);
    advance(100ms);
    EXPECT_EQ(page->measurements, 0);
    advance(50ms);
    EXPECT_EQ(page->measurements, 1);
}

TEST_F(CoordinatorTest, AFailingMeasurementIsLoggedAndLeavesTheHeight) {
    test::LogCapture log;
    coordinator->update("a", true, false);
    page->height = 150;
    coordinator->updateMetrics();
    advance(20ms);
    page->measureError = true;
    coordinator->updateMetrics();
    advance(20ms);
    EXPECT_EQ(published, std::vector<double>{150});
    auto lines = log.lines("HTMLMessageView");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("HTMLMessageView/debug: Failed to measure HTML message ", 0), 0u);
}

TEST_F(CoordinatorTest, PinchKeepsTheLockedHeightAndCommitsBackToOne) {
    coordinator->update("a", true, false);
    coordinator->applyMeasurement(200, 0, 1);
    advance(20ms);
    coordinator->handleMagnifyEvent(MagnifyPhase::began);
    EXPECT_EQ(coordinator->lockedBaseHeight(), 200);
    page->zoom = 1.5;
    coordinator->applyMeasurement(300, 0, 1.5);  // a magnified page never becomes the base
    EXPECT_EQ(coordinator->baseContentHeight(), 200);
    EXPECT_EQ(heights.height("m1"), 200);
    coordinator->handleMagnifyEvent(MagnifyPhase::ended);
    advance(0ms);  // the commit
    advance(0ms);  // the transition end it schedules
    EXPECT_EQ(page->zoom, 1.5);  // stays magnified
    EXPECT_EQ(coordinator->lockedBaseHeight(), 200);
    EXPECT_EQ(transitions.back(), false);
    EXPECT_TRUE(std::find(transitions.begin(), transitions.end(), true) != transitions.end());

    // A second pinch keeps the first one's lock; it ends near 1 and snaps back.
    coordinator->handleMagnifyEvent(MagnifyPhase::began);
    page->zoom = 1.005;
    page->height = 210;
    int before = page->measurements;
    coordinator->handleMagnifyEvent(MagnifyPhase::ended);
    advance(0ms);
    EXPECT_EQ(page->zoom, 1.0);
    EXPECT_FALSE(coordinator->lockedBaseHeight());
    EXPECT_GT(page->measurements, before);
    EXPECT_EQ(coordinator->handleMagnifyEvent(MagnifyPhase::stationary), false);
}

// The engine's zoom leaves the page's own scale at 1: a body measured while it stays magnified
// (after a width change, say) keeps its locked height and never caches a magnified one.
TEST_F(CoordinatorTest, AMagnifiedBodyMeasuredAgainKeepsItsHeightOutOfTheCache) {
    coordinator->update("a", true, false);
    coordinator->applyMeasurement(200, 0, 1);
    advance(20ms);
    coordinator->handleMagnifyEvent(MagnifyPhase::began);
    page->zoom = 1.5;
    coordinator->handleMagnifyEvent(MagnifyPhase::ended);
    advance(0ms);
    advance(0ms);
    ASSERT_EQ(page->zoom, 1.5);
    page->height = 340;  // the page laid out narrower at 1.5, in its own pixels
    coordinator->handleWidthChange(500);
    advance(200ms);  // the debounced re-measure
    advance(200ms);  // and the next of its chain
    EXPECT_GE(page->measurements, 2);
    EXPECT_EQ(coordinator->baseContentHeight(), 200);
    EXPECT_EQ(heights.height("m1"), 200);
    EXPECT_EQ(published.back(), 200);
}

TEST_F(CoordinatorTest, APinchBeforeAnyHeightLocksNothing) {
    coordinator->update("a", true, false);
    coordinator->handleMagnifyEvent(MagnifyPhase::began);
    coordinator->applyMeasurement(200, 0, 1);
    coordinator->handleMagnifyEvent(MagnifyPhase::changed);
    EXPECT_FALSE(coordinator->lockedBaseHeight());
}

TEST_F(CoordinatorTest, FindRunsOncePerRequestAndWaitsForTheLoad) {
    coordinator->update("a", true, false);
    MessageBodyFindRequest request{"word", 1, std::nullopt};
    coordinator->applyFindRequest(request);
    coordinator->applyFindRequest(request);
    advance(0ms);
    auto findScripts = [&] {
        return std::count_if(page->scripts.begin(), page->scripts.end(),
                             [](const std::string& s) { return s.find("const query") != std::string::npos; });
    };
    EXPECT_EQ(findScripts(), 1);
    ASSERT_EQ(findResults.size(), 1u);
    EXPECT_EQ(findResults[0], (MessageBodyFindResult{"m1", 2, std::nullopt, 0}));
    request.token = 2;
    coordinator->applyFindRequest(request);
    advance(0ms);
    EXPECT_EQ(findScripts(), 2);

    page->loading = true;
    request.token = 3;
    coordinator->applyFindRequest(request);
    advance(0ms);
    EXPECT_EQ(findScripts(), 2);
    page->loading = false;
    coordinator->pageDidFinish();
    advance(0ms);
    EXPECT_EQ(findScripts(), 3);

    coordinator->applyFindRequest(MessageBodyFindRequest{" \n ", 4, 0});
    EXPECT_EQ(findResults.back(), (MessageBodyFindResult{"m1", 0, std::nullopt, 0}));
    EXPECT_EQ(findScripts(), 3);
    coordinator->applyFindRequest(std::nullopt);
    EXPECT_EQ(findResults.back(), (MessageBodyFindResult{"m1", 0, std::nullopt, 0}));
}

TEST_F(CoordinatorTest, AnAnswerToARequestSinceReplacedIsNotReported) {
    coordinator->update("a", true, false);
    page->findReply = R"({"matchCount": 2, "activeY": 400, "activeHeight": 16})";
    coordinator->applyFindRequest(MessageBodyFindRequest{"word", 1, 1});
    // The current match moves to another body before the page has answered.
    page->findReply = R"({"matchCount": 2, "activeY": null, "activeHeight": 0})";
    coordinator->applyFindRequest(MessageBodyFindRequest{"word", 2, std::nullopt});
    advance(0ms);
    ASSERT_EQ(findResults.size(), 1u);
    EXPECT_EQ(findResults[0], (MessageBodyFindResult{"m1", 2, std::nullopt, 0}));
}

TEST_F(CoordinatorTest, PageMessagesReachTheWebView) {
    coordinator->handleInlineImageMessage(R"({"action": "prepare", "filename": "a.png", "source": "data:image/png;base64,aGk="})");
    coordinator->handleInlineImageMessage(R"({"action": "contextMenu", "filename": "b.png", "source": "data:x"})");
    coordinator->handleInlineImageMessage(R"({"action": "linkContextMenu", "url": "mailto:a@example.com"})");
    coordinator->handleInlineImageMessage(R"({"action": "linkContextMenu", "url": "https://example.com/"})");
    coordinator->handleInlineImageMessage(R"({"action": "prepare", "filename": "c.png"})");
    coordinator->handleInlineImageMessage(R"({"action": "clear"})");
    advance(0ms);
    EXPECT_EQ(page->prepared, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(page->imageMenus, 1);
    EXPECT_EQ(page->linkMenus, std::vector<std::string>{"https://example.com/"});
    EXPECT_EQ(page->cleared, 2);
}

TEST_F(CoordinatorTest, TeardownReportsTheTransitionOver) {
    coordinator->teardown();
    advance(0ms);
    EXPECT_EQ(transitions, std::vector<bool>{false});
}

}  // namespace
}  // namespace quill
