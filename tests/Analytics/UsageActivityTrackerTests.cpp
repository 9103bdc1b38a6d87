#include <gtest/gtest.h>

#include "Analytics/UsageActivityTracker.hpp"
#include "FakeCollector.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using namespace std::chrono_literals;

namespace {

struct FakeActivity final : ApplicationActivity {
    bool active = true;
    bool isActive() const override { return active; }
};

struct Call {
    bool isAppActive;
    Date at;
};

// A recorder that only counts.
UsageActivityTracker::Recorder counting(std::vector<Call>& calls) {
    return [&calls](bool isAppActive, Date at) -> Task<void> {
        calls.push_back({isAppActive, at});
        co_return;
    };
}

}  // namespace

TEST(UsageActivityTracker, CallsWhenShownOnEachActivationAndEveryMinute) {
    FakeClock clock;
    FakeActivity activity;
    Date now = std::chrono::system_clock::from_time_t(1'800'000'000);
    std::vector<Call> calls;
    UsageActivityTracker tracker(counting(calls), activity, true, clock, [&] { return now; });

    tracker.start();
    test::drainMainLoop();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].isAppActive);

    // In the background: the minute ticks still call, with the inactive state.
    activity.active = false;
    clock.advance(59s);
    test::drainMainLoop();
    EXPECT_EQ(calls.size(), 1u);
    now += 60s;
    clock.advance(1s);
    test::drainMainLoop();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[1].isAppActive);
    EXPECT_EQ(calls[1].at, now);

    activity.active = true;
    activity.didBecomeActive.emit();
    test::drainMainLoop();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[2].isAppActive);

    // Closed while the minute task sleeps: no further call, no timer left behind.
    tracker.stop();
    test::drainMainLoop();
    activity.didBecomeActive.emit();
    clock.advance(10min);
    test::drainMainLoop();
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(UsageActivityTracker, OutsideReleaseRunsNothingRuns) {
    FakeClock clock;
    FakeActivity activity;
    std::vector<Call> calls;
    UsageActivityTracker tracker(counting(calls), activity, false, clock);
    tracker.start();
    activity.didBecomeActive.emit();
    test::drainMainLoop();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_EQ(activity.didBecomeActive.size(), 0u);
}

// Three windows and one return to the application: three calls, one event.
TEST(UsageActivityTracker, ThreeWindowsAndOneActivationRecordAtMostOnce) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    FakeClock clock;
    auto collector = std::make_shared<test::FakeCollector>();
    collector->status = 500;
    UsageAnalytics analytics(defaults, UsageAnalytics::Configuration::make("phc_abc", "https://us.i.posthog.com"),
                             collector, true, AppInfo(), clock);
    FakeActivity activity;
    Date now = std::chrono::system_clock::from_time_t(1'800'000'000);
    int calls = 0;
    auto record = [&](bool active, Date at) -> Task<void> {
        ++calls;
        co_await analytics.recordActivity(active, at);
    };
    std::vector<std::unique_ptr<UsageActivityTracker>> windows;
    for (int i = 0; i < 3; ++i) {
        windows.push_back(std::make_unique<UsageActivityTracker>(record, activity, true, clock, [&] { return now; }));
        windows.back()->start();
    }
    test::drainMainLoop();
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(analytics.pendingEvents().size(), 1u);
    // A configuration without a version: "unknown".
    EXPECT_EQ(analytics.pendingEvents()[0].appVersion, "unknown");

    // The next day the user comes back to the application.
    now += 24h;
    activity.didBecomeActive.emit();
    test::drainMainLoop();
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(analytics.pendingEvents().size(), 2u);
    EXPECT_EQ(collector->requests.size(), 1u);  // the back-off holds the rest
}

// The window closes while its call waits for an upload: the upload belongs to the recorder
// and runs to its end, so the collector's answer is heard and the sent events leave the list.
TEST(UsageActivityTracker, AnUploadOutlivesTheWindowThatStartedIt) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.ini");
    FakeClock clock;
    auto collector = std::make_shared<test::FakeCollector>();
    collector->hold = true;
    UsageAnalytics analytics(defaults, UsageAnalytics::Configuration::make("phc_abc", "https://us.i.posthog.com"),
                             collector, true, AppInfo(), clock);
    FakeActivity activity;
    Date now = std::chrono::system_clock::from_time_t(1'800'000'000);
    auto window = std::make_unique<UsageActivityTracker>(UsageActivityTracker::recorderFor(analytics), activity, true,
                                                         clock, [&] { return now; });
    window->start();
    test::runMainLoopUntil([&] { return collector->requests.size() == 1; });
    ASSERT_EQ(analytics.pendingEvents().size(), 1u);

    window.reset();
    test::drainMainLoop();
    EXPECT_TRUE(analytics.isUploading());
    collector->release();
    test::runMainLoopUntil([&] { return !analytics.isUploading(); });
    EXPECT_TRUE(analytics.pendingEvents().empty());
    EXPECT_FALSE(defaults.data(UsageAnalytics::pendingEventsKey));
    EXPECT_EQ(collector->requests.size(), 1u);
}
